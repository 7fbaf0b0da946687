// Values of the JSON documents, written straight to LLVM's JSON writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "llvm/Support/JSON.h"

namespace qelt {

// `text` as a JSON key (or a text kept to be written as one): text that is
// not valid UTF-8 (names and paths come from untrusted files) has each bad
// sequence replaced by U+FFFD.
std::string json_key(std::string_view text);

// `text` as a JSON string value, bad UTF-8 replaced as by json_key; the
// second form writes it as the member `key`.
void json_string(llvm::json::OStream& json, std::string_view text);
void json_string(llvm::json::OStream& json, llvm::StringRef key, std::string_view text);

// A double as a JSON number, or null when it is NaN or infinite: LLVM's
// writer would print those as bare words, which no JSON parser accepts.
void json_number(llvm::json::OStream& json, double v);
void json_number(llvm::json::OStream& json, llvm::StringRef key, double v);

// The quotient num/den as a JSON number (null for a zero denominator).
void json_ratio(llvm::json::OStream& json, int64_t num, int64_t den);
void json_ratio(llvm::json::OStream& json, llvm::StringRef key, int64_t num, int64_t den);

}  // namespace qelt
