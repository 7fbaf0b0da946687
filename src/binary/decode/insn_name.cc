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

// A word of the length and first letter of some prefix word.
constexpr bool may_be_prefix_word(std::string_view w) {
  return w.size() >= 3 && w.size() <= 8 &&
         std::string_view("abdlnrx").find(w.front()) != std::string_view::npos;
}
static_assert(std::all_of(prefix_words.begin(), prefix_words.end(), may_be_prefix_word));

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
  // Every instruction's name asks this of its mnemonic, which is seldom a
  // prefix word: a mnemonic of no prefix word's length or first letter is
  // none without a look at the list.
  if (!may_be_prefix_word(w)) return false;
  return std::find(prefix_words.begin(), prefix_words.end(), w) != prefix_words.end();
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
