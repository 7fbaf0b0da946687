/*
 * Holds the flags' defaults and help texts, and teaches Abseil to read and print a spec_list.
 * Abseil finds the two hooks by argument-dependent lookup, so they stay in the namespace of
 * spec_list. The flags themselves are defined at global scope, where the header declares them.
 */
#include "main/flags.h"

#include "absl/flags/flag.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"

namespace qelt {

// Only ';' separates, so a comma stays inside its spec: "a,b;;c" gives the two items "a,b" and
// "c".
bool AbslParseFlag(absl::string_view text, spec_list* out, std::string* error) {
  // A later --region replaces the earlier list rather than adding to it.
  out->items = absl::StrSplit(text, ';', absl::SkipEmpty());
  return true;
}

std::string AbslUnparseFlag(const spec_list& list) { return absl::StrJoin(list.items, ";"); }

// __FILE__ expands where it is written, so this has to stay beside the ABSL_FLAG lines for the
// path to match theirs.
const char* flags_source_file() { return __FILE__; }

}  // namespace qelt

ABSL_FLAG(std::vector<std::string>, cpu, {},
          "comma-separated CPUs (default: host); the first drives listings/diffs");
ABSL_FLAG(std::vector<std::string>, find, {},
          "comma-separated mnemonic globs (vpermd,vpgather*): print matching instructions of the "
          "regions (default: every function) and counts; exit 1 when nothing matches");
ABSL_FLAG(bool, source, false, "interleave source lines and inlined-function boundaries");
ABSL_FLAG(bool, listing, true, "print instruction listings (--nolisting: summaries only)");
ABSL_FLAG(bool, json, false, "JSON document on stdout");
ABSL_FLAG(std::string, live, "",
          "live-after registers per instruction: gpr|vec|mask|all, or REG,REG for one lane each "
          "(| live, d def, u use); branches add taken{..} fall{..} live-ins");
ABSL_FLAG(bool, deps, false,
          "producer notes per instruction: <-ADDR(latency), * = previous iteration");
ABSL_FLAG(bool, att, false, "AT&T syntax");
// Abseil accepts any word here; flag_value_problem turns away an unknown one after parsing.
ABSL_FLAG(std::string, sort, "addr", "overview order: addr|size|spills|pressure|warn|name");
ABSL_FLAG(uint32_t, top, 50, "overview rows");
ABSL_FLAG(uint32_t, width, 110, "diff listing width");
ABSL_FLAG(std::string, color, "auto", "auto|always|never");
ABSL_FLAG(bool, list, false, "list functions (filtered by --region patterns)");
// Split at commas first: "n=1,rdx=0x10" gives two items, which parse_assumptions then reads one by
// one as NAME=VALUE.
ABSL_FLAG(std::vector<std::string>, assume, {},
          "comma-separated NAME=VALUE: an input's value at entry for trip counts, a parameter "
          "(n=1) or an entry register (rdx=1); default: large");
ABSL_FLAG(bool, cpus, false, "list CPU models, LLVM model sharing and quirk traits");
ABSL_FLAG(qelt::spec_list, region, {},
          "';'-separated regions to analyse (specs above); without it: whole-binary overview");
