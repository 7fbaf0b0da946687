#include "report/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "absl/container/flat_hash_map.h"

#include "core/fmt.h"
#include "llvm/ADT/StringRef.h"

namespace qelt {

void write_coloured_lines(llvm::raw_ostream& out, llvm::raw_ostream::Colors colour, bool bold,
                          std::string_view text) {
  // Each line is reset before its newline: output cut after a line (`| head`,
  // a closed pager) must not leave the terminal coloured.
  for (bool first = true;; first = false) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (!line.empty() || (first && nl == std::string_view::npos)) {
      out.changeColor(colour, bold);
      out << llvm::StringRef(line.data(), line.size());
      out.resetColor();
    }
    if (nl == std::string_view::npos) return;
    out << '\n';
    text.remove_prefix(nl + 1);
  }
}

llvm::raw_ostream::Colors severity_colour(severity s) {
  switch (s) {
    case severity::info: return llvm::raw_ostream::CYAN;
    case severity::warn: return llvm::raw_ostream::YELLOW;
    case severity::error: return llvm::raw_ostream::RED;
  }
  return llvm::raw_ostream::CYAN;
}

void write_title(llvm::raw_ostream& out, std::string_view rule, std::string_view text) {
  write_coloured(out, llvm::raw_ostream::BLUE, true, rule);
  write_coloured(out, llvm::raw_ostream::WHITE, true, text);
}

void append_fixed(fmt::memory_buffer& buf, double value, int decimals) {
  // Parts of a unit that `decimals` digits write exactly: powers of two, so
  // that scaling by them is exact.
  static constexpr unsigned parts[] = {1, 2, 4};
  if (decimals >= 0 && decimals <= 2 && value >= 0 && !std::signbit(value) && value < 1e12) {
    const unsigned n = parts[decimals];
    const double scaled = value * n;
    // Below 2^53 and not negative, the truncated value is the scaled one
    // exactly when that is whole.
    const uint64_t k = uint64_t(scaled);
    if (double(k) == scaled) {
      append_digits(buf, k / n, 10);
      static constexpr std::string_view halves[] = {".0", ".5"};
      static constexpr std::string_view quarters[] = {".00", ".25", ".50", ".75"};
      if (decimals == 1) append(buf, halves[k % n]);
      if (decimals == 2) append(buf, quarters[k % n]);
      return;
    }
  }
  if (decimals < 0 || decimals > 2) {
    fmt::format_to(fmt::appender(buf), "{:.{}f}", value, decimals);
    return;
  }
  // Other figures repeat too (a path's bound on every CPU, the same cycle
  // counts across functions): each thread formats one once and copies it
  // after. Past this many figures a thread's figures start again.
  constexpr size_t limit = size_t{1} << 12;
  thread_local absl::flat_hash_map<std::pair<uint64_t, int>, std::string> made;
  const auto [it, fresh] = made.try_emplace(std::pair(std::bit_cast<uint64_t>(value), decimals));
  if (fresh) {
    switch (decimals) {
      case 0: it->second = qelt::format("{:.0f}", value); break;
      case 1: it->second = qelt::format("{:.1f}", value); break;
      default: it->second = qelt::format("{:.2f}", value); break;
    }
  }
  append(buf, it->second);
  if (made.size() > limit) made.clear();
}

void append_digits(fmt::memory_buffer& buf, uint64_t v, unsigned base) {
  if (v < 10) {  // most counts of a listing
    buf.push_back(char('0' + v));
    return;
  }
  char digits[20];
  char* at = digits + sizeof digits;
  if (base == 16) {
    do {
      *--at = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
  } else if (base == 10) {  // by a constant: no division instruction
    do {
      *--at = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
  } else {
    do {
      *--at = char('0' + v % base);
      v /= base;
    } while (v != 0);
  }
  append(buf, std::string_view(at, size_t(digits + sizeof digits - at)));
}

void append_blanks(fmt::memory_buffer& buf, size_t n) {
  const size_t at = buf.size();
  if (n <= 64) {
    // The padding of a listing's cells: one fixed piece, then cut back.
    static constexpr char blanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    buf.resize(at + 64);
    std::memcpy(buf.data() + at, blanks, 64);
    buf.resize(at + n);
    return;
  }
  buf.resize(at + n);
  std::memset(buf.data() + at, ' ', n);
}

std::string_view address_cell(fmt::memory_buffer& buf, uint64_t address) {
  buf.clear();
  append_address_cell(buf, address);
  return view(buf);
}

void append_address_cell(fmt::memory_buffer& buf, uint64_t address) {
  // Written in place, two digits at a time: it is written for every listed
  // instruction.
  static constexpr auto pairs = [] {
    std::array<char, 512> out{};
    for (size_t v = 0; v < 256; ++v) {
      out[2 * v] = "0123456789abcdef"[v >> 4];
      out[2 * v + 1] = "0123456789abcdef"[v & 15];
    }
    return out;
  }();
  const size_t digits = address == 0 ? 1 : size_t(std::bit_width(address) + 3) / 4;
  const size_t size = std::max<size_t>(digits + 4, 12);
  const size_t start = buf.size();
  buf.resize(start + size);
  char* const cell = buf.data() + start;
  std::memcpy(cell, "        ", 8);  // the blanks of any address of at most 8 digits
  char* at = cell + size - 2;
  std::memcpy(at, "  ", 2);
  for (size_t left = digits; left >= 2; left -= 2) {
    at -= 2;
    std::memcpy(at, &pairs[2 * (address & 0xff)], 2);
    address >>= 8;
  }
  if (digits % 2) *--at = pairs[2 * (address & 15) + 1];
  *--at = 'x';
  *--at = '0';
}

std::string elide(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width == 0) return "~";
  return std::string(text.substr(0, width - 1)) + "~";
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
size_t utf8_sequence(std::string_view s, uint32_t& code) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t n = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3f);
  }
  if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000) || code > 0x10ffff ||
      (code >= 0xd800 && code <= 0xdfff))
    return 0;
  return n;
}

void escape_bytes(std::string& out, std::string_view bytes) {
  for (char c : bytes) out += qelt::format("\\x{:02x}", static_cast<unsigned char>(c));
}

// Characters that reorder the text around them on a terminal that applies
// the bidirectional algorithm: the embeddings, overrides and their pop
// (U+202A to U+202E) and the isolates and their pop (U+2066 to U+2069).
bool bidi_control(uint32_t code) {
  return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

namespace {

// Whether any of the eight bytes of `w` needs an escape: below 0x20, 0x7f
// or above, or a backslash.
bool word_needs_escape(uint64_t w) {
  constexpr uint64_t ones = ~uint64_t{0} / 255, highs = ones * 0x80;
  const uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  const uint64_t del_or_above = ((w + ones) | w) & highs;
  const uint64_t b = w ^ (ones * uint64_t('\\'));
  const uint64_t backslash = (b - ones) & ~b & highs;
  return (below_space | del_or_above | backslash) != 0;
}

// The length of the start of `text` that needs no escape. Every cell of a
// listing passes here: eight plain bytes are taken at a time, and the bytes
// of the first word that holds one needing an escape are looked at alone.
size_t plain_prefix(std::string_view text) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the text has them: a byte needs an escape
  // when, read as signed, it is below 0x20 (so also every byte from 0x80 on),
  // or it is DEL or a backslash.
  if (text.size() >= 16) {
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7f),
                  backslash = _mm_set1_epi8('\\');
    auto escapes = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      const __m128i bad = _mm_or_si128(_mm_cmpgt_epi8(space, v),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, del),
                                                    _mm_cmpeq_epi8(v, backslash)));
      return unsigned(_mm_movemask_epi8(bad));
    };
    for (; i + 16 <= text.size(); i += 16)
      if (const unsigned m = escapes(i)) return i + size_t(std::countr_zero(m));
    if (i == text.size()) return i;
    // The bytes left, as the last sixteen of the text (which overlap those
    // already seen, all plain).
    const size_t at = text.size() - 16;
    const unsigned m = escapes(at);
    return m ? at + size_t(std::countr_zero(m)) : text.size();
  }
#endif
  for (uint64_t w; i + 8 <= text.size(); i += 8) {
    std::memcpy(&w, text.data() + i, 8);
    if (word_needs_escape(w)) break;
  }
  // When every whole word was plain, the bytes left are looked at as the
  // word that ends the text (it overlaps the last of those): when it is
  // plain, the whole text is.
  if (i + 8 > text.size() && i < text.size() && text.size() >= 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + text.size() - 8, 8);
    if (!word_needs_escape(w)) return text.size();
  }
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\') break;
    ++i;
  }
  return i;
}

}  // namespace

bool is_visible(std::string_view text) { return plain_prefix(text) == text.size(); }

std::string visible(std::string_view text) {
  size_t i = plain_prefix(text);  // fast path: nothing to escape
  if (i == text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The backslash itself is doubled, so that a name holding the four
    // characters \x1b cannot pass for an escaped ESC.
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {  // C0 controls and DEL
      escape_bytes(out, text.substr(i, 1));
      ++i;
      continue;
    }
    uint32_t code = 0;
    size_t n = utf8_sequence(text.substr(i), code);
    if (n == 0) {
      escape_bytes(out, text.substr(i, 1));
      ++i;
    } else {
      if ((code >= 0x80 && code <= 0x9f) || bidi_control(code))
        escape_bytes(out, text.substr(i, n));
      else
        out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string visible_elided(std::string_view text, size_t width) {
  return elide(visible(text), width);
}

std::string format_cell(std::string_view format, std::string_view text) {
  return fmt::format(fmt::runtime(format), text);
}

void delta_cell(llvm::raw_ostream& out, std::string_view format, uint32_t a, uint32_t b) {
  std::string cell = format_cell(format, qelt::format("{}→{}", a, b));
  auto colour = b < a   ? llvm::raw_ostream::GREEN
                : b > a ? llvm::raw_ostream::RED
                        : llvm::raw_ostream::WHITE;
  write_coloured(out, colour, false, cell);
}

}  // namespace qelt
