// Values of the JSON documents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "llvm/Support/JSON.h"

namespace qelt {

// `text` as a JSON string value or key: text that is not valid UTF-8 (names
// and paths come from untrusted files) has each bad sequence replaced by
// U+FFFD.
std::string json_text(std::string_view text);

// A double as a JSON number, or null when it is NaN or infinite: LLVM's
// writer would print those as bare words, which no JSON parser accepts.
llvm::json::Value json_number(double v);

// The quotient num/den as a JSON number (null for a zero denominator).
llvm::json::Value json_ratio(int64_t num, int64_t den);

}  // namespace qelt
