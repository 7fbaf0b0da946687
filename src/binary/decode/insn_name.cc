#include "binary/decode/insn_name.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qelt {

namespace {

// Words that the printers write before the mnemonic of the instruction they
// modify.
constexpr std::array<std::string_view, 14> prefix_words = {
    "lock", "rep", "repe", "repz", "repne", "repnz", "notrack",
    "bnd", "data16", "data32", "addr16", "addr32", "xacquire", "xrelease"};

// The next blank-separated word of `rest`, which loses it.
std::string_view next_word(std::string_view& rest) {
  const size_t b = std::min(rest.find_first_not_of(' '), rest.size());
  rest.remove_prefix(b);
  const size_t e = std::min(rest.find(' '), rest.size());
  std::string_view w = rest.substr(0, e);
  rest.remove_prefix(e);
  return w;
}

}  // namespace

bool is_prefix_word(std::string_view w) {
  // Asked of every mnemonic a name is made of: the length and first letter
  // turn nearly all away before any comparison of the words.
  return std::any_of(prefix_words.begin(), prefix_words.end(), [&](std::string_view p) {
    return p.size() == w.size() && p.front() == w.front() && p == w;
  });
}

std::string insn_name(const insn& in) {
  const std::string_view m = in.mnemonic();
  std::string out(m);
  std::string_view text = in.text();
  if (!is_prefix_word(m) || !text.starts_with(m)) return out;
  text.remove_prefix(m.size());
  // "lock xacquire add" takes every prefix word up to the instruction.
  for (std::string_view w = next_word(text); !w.empty(); w = next_word(text)) {
    out += ' ';
    out += w;
    if (!is_prefix_word(w)) break;
  }
  return out;
}

}  // namespace qelt
