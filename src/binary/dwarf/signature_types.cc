/*
 * Classifies parameters from the text of a demangled signature alone. The argument list is cut out
 * by matching brackets backwards from the last ")", split at its top-level commas, and each piece
 * is judged mainly by how it ends once trailing qualifiers are gone. The helpers work on views
 * into the caller's text and keep no state. Spellings that match no rule become other, which makes
 * the later register pass stop there.
 */
#include "binary/dwarf/signature_types.h"

#include <array>
#include <cstddef>

namespace qelt {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_word_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trim_back(std::string_view t) {
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

std::string_view trim(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  return trim_back(t);
}

// Index of the character that opens the bracket group closed at `close`,
// counting only round and square brackets; npos when the text starts first.
size_t group_opener(std::string_view t, size_t close) {
  // Round and square brackets share one depth count and are not checked against each other. In
  // "int (&) [4]", closing at index 10 gives the opener at 8.
  int depth = 0;
  // Testing before the decrement lets the unsigned index reach 0 without wrapping round.
  for (size_t i = close + 1; i-- > 0;) {
    char c = t[i];
    if (c == ')' || c == ']') ++depth;
    else if (c == '(' || c == '[') --depth;
    if (depth == 0) return i;
  }
  return std::string_view::npos;
}

// The class of a declarator such as "*", "&" or "C::*" inside "T (...)".
param_class declarator_class(std::string_view inner, bool member_pointer_is_other) {
  // Qualifiers may follow the symbol: "* const" is reduced to "*" before its last character is
  // read.
  inner = strip_type_qualifiers(inner);
  if (inner.empty()) return param_class::other;
  // Set for function types only: in the Itanium ABI a pointer to a member function takes two
  // words, unlike a pointer to a data member, so it does not fit one register.
  if (member_pointer_is_other && has_member_pointer(inner)) return param_class::other;
  if (inner.back() == '*' || inner.back() == '&') return param_class::pointer;
  return param_class::other;
}

}  // namespace

std::string_view strip_type_qualifiers(std::string_view t) {
  static constexpr std::array<std::string_view, 4> words = {"const", "volatile", "__restrict",
                                                            "restrict"};
  // Repeats until no word comes off, since qualifiers stack: "char* const volatile" becomes "char*
  // const", then "char*".
  for (;;) {
    t = trim(t);
    bool removed = false;
    for (std::string_view w : words) {
      // The character before the word must not belong to an identifier, so a type called
      // "my_const" stays whole. Text that is nothing but the qualifier is kept too.
      if (t.size() > w.size() && t.ends_with(w) && !is_word_char(t[t.size() - w.size() - 1])) {
        t.remove_suffix(w.size());
        removed = true;
        break;
      }
    }
    if (!removed) return t;
  }
}

bool is_integral_name(std::string_view t) {
  static constexpr std::array<std::string_view, 16> names = {
      "int",           "bool",          "char",           "long",
      "short",         "wchar_t",       "char8_t",        "char16_t",
      "char32_t",      "long long",     "signed char",    "unsigned int",
      "unsigned char", "unsigned long", "unsigned short", "unsigned long long"};
  // Only whole spellings match; an enumeration shows up under its own name and is therefore not
  // recognised as an integer.
  for (std::string_view n : names)
    if (t == n) return true;
  return false;
}

bool has_member_pointer(std::string_view t) { return t.find("::*") != std::string_view::npos; }

// Repeated calls peel a type from the right: "void (*)(int)" first yields "int" and leaves "void
// (*)", then yields "*" and leaves "void".
std::optional<std::string_view> split_last_group(std::string_view& t) {
  if (t.empty() || t.back() != ')') return std::nullopt;
  size_t close = t.size() - 1;
  size_t open = group_opener(t, close);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inner = t.substr(open + 1, close - open - 1);
  t = trim_back(t.substr(0, open));
  return inner;
}

// The order of the tests matters. Vector spellings such as "float vector[4]" end in "]" and must
// be caught before the array rule, which would call them other.
param_class type_text_class(std::string_view piece) {
  std::string_view t = strip_type_qualifiers(piece);
  if (t.empty()) return param_class::other;

  static constexpr std::array<std::string_view, 14> floats = {
      "float",     "double",    "__bf16",    "__fp16",    "_Float16",   "_Float32",
      "_Float64",  "__float80", "_Float128", "_Float32x", "_Float64x",  "__float128",
      "long double", "std::bfloat16_t"};
  for (std::string_view n : floats)
    if (t == n) return param_class::floating;
  // Vector and complex spellings name a floating value only when the text is
  // not a pointer, a reference or a function type built on one: a
  // "__m512d const&" travels in an integer register.
  bool declarator = t.back() == '*' || t.back() == '&' || t.back() == ')';
  if (!declarator && t.size() >= 8 &&
      (t.find(" vector[") != std::string_view::npos || t.ends_with("__vector") ||
       t.ends_with(" complex")))
    return param_class::floating;
  // The digit separates "__m128d" from other names that merely begin with "__m", such as "__mask".
  if (!declarator && t.size() >= 4 && t.starts_with("__m") && t[3] >= '0' && t[3] <= '9')
    return param_class::floating;
  if (is_integral_name(t)) return param_class::integer;
  if (t == "unsigned __int128" || t == "__int128") return param_class::wide_integer;
  if (t.back() == '&' || t.back() == '*' || t == "std::nullptr_t") return param_class::pointer;

  if (t.back() == ']') {
    // Array types: cut every trailing bound, then see whether a declarator
    // such as "(&)" or "(*)" makes it a reference or pointer to the array.
    while (!t.empty() && t.back() == ']') {
      // Cuts one bound per round: "int (&) [2][3]" becomes "int (&) [2]", then "int (&)", whose
      // declarator "&" makes it a pointer.
      size_t open = group_opener(t, t.size() - 1);
      if (open == std::string_view::npos) return param_class::other;
      t = trim_back(t.substr(0, open));
    }
    if (t.empty()) return param_class::other;
    // No declarator is left, as in "int [4]", so this is the array itself.
    if (t.back() != ')') return param_class::other;
    std::optional<std::string_view> inner = split_last_group(t);
    if (!inner) return param_class::other;
    return declarator_class(*inner, false);
  }

  if (t.back() == ')') {
    // Function types: drop the function's own parameter list, then read the
    // declarator in front of it.
    if (!split_last_group(t)) return param_class::other;
    // A bare function type such as "void (int)" is down to "void" here and has no declarator to
    // read.
    if (t.empty() || t.back() != ')') return param_class::other;
    std::optional<std::string_view> inner = split_last_group(t);
    if (!inner) return param_class::other;
    return declarator_class(*inner, true);
  }
  return param_class::other;
}

std::vector<param> signature_params(std::string_view name, std::string_view demangled) {
  std::vector<param> out;
  // The K marks a const member function, which must have an object. A plain "_ZN" name may equally
  // be a static member or a namespace function, so no "this" is added for it.
  if (name.size() >= 4 && name.starts_with("_ZNK"))
    out.push_back(param{"this", param_class::pointer, -1});

  // Searching from the end skips a trailing "const" or "&" after the argument list. Without a
  // complete bracket group, the result holds at most "this".
  size_t close = demangled.rfind(')');
  if (close == std::string_view::npos) return out;
  size_t open = group_opener(demangled, close);
  if (open == std::string_view::npos) return out;

  std::string_view list = demangled.substr(open + 1, close - open - 1);
  auto add_piece = [&](std::string_view piece) {
    piece = trim(piece);
    // An empty list still yields one empty piece, dropped here; "void" on its own and "..." name
    // no parameter either.
    if (piece.empty() || piece == "..." || piece == "void") return;
    out.push_back(param{"", type_text_class(piece), -1});
  };
  // Commas count only at depth 0, so "int, std::map<int, char>" splits into two pieces, not three.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (c == '(' || c == '[' || c == '<' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '>' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      add_piece(list.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece has no comma after it and is added separately.
  add_piece(list.substr(start));
  return out;
}

}  // namespace qelt
