// The command-line flags of qelt. They are defined in flags.cc, which is the
// one file the help output names "qelt".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

namespace qelt {

// The value of --region: region specs separated by ';' on the command line.
struct spec_list {
  std::vector<std::string> items;
};

// Replaces `out` by the ';'-separated pieces of `text`; empty pieces are
// dropped, nothing is trimmed. Never fails.
bool AbslParseFlag(absl::string_view text, spec_list* out, std::string* error);
// The items joined by ';'.
std::string AbslUnparseFlag(const spec_list& list);

// The source path of the file that defines the flags, exactly as the build
// recorded it: the help output maps it to "qelt".
const char* flags_source_file();

}  // namespace qelt

ABSL_DECLARE_FLAG(std::vector<std::string>, cpu);
ABSL_DECLARE_FLAG(std::vector<std::string>, find);
ABSL_DECLARE_FLAG(bool, source);
ABSL_DECLARE_FLAG(bool, listing);
ABSL_DECLARE_FLAG(bool, json);
ABSL_DECLARE_FLAG(std::string, live);
ABSL_DECLARE_FLAG(bool, deps);
ABSL_DECLARE_FLAG(bool, att);
ABSL_DECLARE_FLAG(std::string, sort);
ABSL_DECLARE_FLAG(uint32_t, top);
ABSL_DECLARE_FLAG(uint32_t, width);
ABSL_DECLARE_FLAG(std::string, color);
ABSL_DECLARE_FLAG(bool, list);
ABSL_DECLARE_FLAG(std::vector<std::string>, assume);
ABSL_DECLARE_FLAG(bool, cpus);
ABSL_DECLARE_FLAG(qelt::spec_list, region);
