// Values of the JSON documents, written straight to LLVM's JSON writer.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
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

// A number as the shortest decimal that reads back to the value in its own
// type, so a 32-bit float keeps only the digits a float has (4.24, not the
// 4.2399997711181641 of its widened double). A fraction held in a double
// that is exactly a float's value, as figures made from the measured floats
// are, is written as that float, unless a decimal of at most 15 digits is its
// exact value (such a decimal reads back exactly in both types). Whole
// numbers have no point and no exponent below 1e17. NaN and infinities are
// null: LLVM's writer would print those as bare words, which no JSON parser
// accepts.
void json_number(llvm::json::OStream& json, double v);
void json_number(llvm::json::OStream& json, float v);
void json_number(llvm::json::OStream& json, llvm::StringRef key, double v);
void json_number(llvm::json::OStream& json, llvm::StringRef key, float v);

// The quotient num/den as a JSON number (null for a zero denominator).
void json_ratio(llvm::json::OStream& json, int64_t num, int64_t den);
void json_ratio(llvm::json::OStream& json, llvm::StringRef key, int64_t num, int64_t den);

// An integer as a JSON number, written as LLVM's writer writes integers but
// without making a JSON value of it first: the addresses and counts of every
// instruction go through here.
template <std::integral T>
  requires(!std::is_same_v<T, bool>)
void json_integer(llvm::json::OStream& json, T v) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
  json.rawValue(llvm::StringRef(digits, static_cast<size_t>(r.ptr - digits)));
}

template <std::integral T>
  requires(!std::is_same_v<T, bool>)
void json_integer(llvm::json::OStream& json, llvm::StringRef key, T v) {
  json.attributeBegin(key);
  json_integer(json, v);
  json.attributeEnd();
}

}  // namespace qelt
