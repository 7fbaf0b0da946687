#include "binary/machine/bundle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Compression.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/ErrorHandling.h"

namespace qelt {

namespace {

// Splits at every `sep`, keeping empty pieces.
llvm::SmallVector<std::string_view, 8> split_keep(std::string_view s, char sep) {
  llvm::SmallVector<std::string_view, 8> out;
  for (;;) {
    size_t p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

// Calls f on each non-empty piece between `sep`s.
template <class F>
void for_each_token(std::string_view s, char sep, F&& f) {
  while (!s.empty()) {
    size_t p = s.find(sep);
    std::string_view tok = s.substr(0, p);
    if (!tok.empty()) f(tok);
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
}

// A non-empty run of decimal digits whose value is at most `max`.
bool parse_digits(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Splits at `sep` into exactly N pieces, keeping empty ones; false when the
// text has another number of pieces.
template <size_t N>
bool split_exactly(std::string_view s, char sep, std::array<std::string_view, N>& out) {
  for (size_t k = 0; k + 1 < N; ++k) {
    const size_t p = s.find(sep);
    if (p == std::string_view::npos) return false;
    out[k] = s.substr(0, p);
    s.remove_prefix(p + 1);
  }
  if (s.find(sep) != std::string_view::npos) return false;
  out[N - 1] = s;
  return true;
}

// A number that is wholly a finite, non-negative float; else 0, so that no
// later conversion to an integer meets a NaN, an infinity or a negative count.
float parse_number(std::string_view s) {
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return 0;
  return v;
}

[[noreturn]] void fatal(const llvm::Twine& text) { llvm::reportFatalInternalError(text); }

}  // namespace

bundle_index read_bundle_index(std::string_view bundle) {
  const size_t pair = bundle.find("\n\n");
  if (pair == std::string_view::npos) fatal("data/tavlo.bin: not a tavlo bundle");
  bundle_index index;
  index.data_start = pair + 2;
  const uint64_t data_size = bundle.size() - index.data_start;

  auto lines = split_keep(bundle.substr(0, pair), '\n');
  for (size_t i = 1; i < lines.size(); ++i) {
    auto fields = split_keep(lines[i], ' ');
    uint64_t offset = 0, csize = 0, usize = 0;
    // Each bound is checked on its own so that no sum can wrap.
    if (fields.size() != 4 || !parse_digits(fields[1], UINT64_MAX, offset) ||
        !parse_digits(fields[2], UINT64_MAX, csize) ||
        !parse_digits(fields[3], UINT64_MAX, usize) || offset > data_size ||
        csize > data_size - offset || usize > max_block_size)
      fatal("data/tavlo.bin: bad index line");
    arch_entry& e = index.entries.emplace_back();
    e.code = fields[0];
    e.offset = offset;
    e.csize = csize;
    e.usize = usize;
    e.frame = bundle.substr(index.data_start + offset, csize);
  }
  return index;
}

bundle_index read_bundle_index() { return read_bundle_index(embedded_bundle()); }

measurement parse_measurement(std::string_view text) {
  measurement m;
  auto pieces = split_keep(text, ' ');
  if (pieces.size() != 5) return m;
  m.uops = parse_number(pieces[0]);
  m.slots = parse_number(pieces[1]);
  m.tp = parse_number(pieces[2]);
  m.div_cycles = parse_number(pieces[3]);
  std::string_view ports = pieces[4];
  if (ports.empty() || ports == "-") return m;
  const size_t terms = size_t(std::count(ports.begin(), ports.end(), '+')) + 1;
  if (terms > 4) m.ports.reserve(terms);
  for (std::string_view piece : split_keep(ports, '+')) {
    const size_t star = piece.find('*');
    uint64_t count = 0;
    if (!parse_digits(piece.substr(0, star), 255, count)) continue;
    std::string_view name = star == std::string_view::npos ? std::string_view() : piece.substr(star + 1);
    m.ports.push_back(port_term{uint8_t(count), std::string(name)});
  }
  return m;
}

namespace {

// Lower-case LLVM register name to its unit; the first register of a name
// wins.
using reg_names = absl::flat_hash_map<std::string, int16_t>;

reg_names register_names(const target& t) {
  reg_names names;
  if (!t.mri) return names;
  for (unsigned r = 1; r < t.mri->getNumRegs(); ++r)
    names.try_emplace(absl::AsciiStrToLower(t.mri->getName(r)), t.regs.unit_of(r));
  return names;
}

form_operand parse_operand(std::string_view tok, const reg_names& names) {
  form_operand op;
  size_t i = 0;
  if (i < tok.size() && tok[i] == '*') {
    op.implicit = true;
    ++i;
  }
  if (i == tok.size()) return op;
  static constexpr std::string_view kinds = "RMFIAB";
  const size_t k = kinds.find(tok[i++]);
  op.kind = k == std::string_view::npos ? operand_kind::reg : operand_kind(k);
  if (i < tok.size() && tok[i] == 'r') {
    op.read = true;
    ++i;
  }
  if (i < tok.size() && tok[i] == 'w') ++i;
  if (i < tok.size() && tok[i] == '=') {
    auto it = names.find(absl::AsciiStrToLower(absl::string_view(tok.data() + i + 1, tok.size() - i - 1)));
    if (it != names.end()) op.fixed_unit = it->second;
  }
  return op;
}

bool parse_latency(std::string_view tok, size_t operands, form_latency& out) {
  static constexpr std::string_view kinds = "rmai";
  const size_t k = tok.find_first_of(kinds);
  if (k == std::string_view::npos || k == 0) return false;
  const size_t eq = tok.find('=', k + 1);
  if (eq == std::string_view::npos) return false;
  const size_t dend = tok[eq - 1] == '<' && eq - 1 > k ? eq - 1 : eq;
  uint64_t src = 0, dst = 0;
  if (!parse_digits(tok.substr(0, k), 255, src) ||
      !parse_digits(tok.substr(k + 1, dend - k - 1), 255, dst))
    return false;
  if (src >= operands || dst >= operands) return false;
  out.cycles = parse_number(tok.substr(eq + 1));
  out.src = uint8_t(src);
  out.dst = uint8_t(dst);
  out.kind = latency_kind(kinds.find(tok[k]));
  out.at_most = dend != eq;
  return true;
}

// The record of one line of five fields.
form_record parse_form_line(std::string_view line, const reg_names& names) {
  form_record r;
  std::array<std::string_view, 5> f;
  if (!split_exactly(line, '\t', f)) return r;  // the index keeps only such lines
  r.plain = parse_measurement(f[1]);
  if (!f[2].empty()) r.indexed = parse_measurement(f[2]);
  for_each_token(f[3], ' ', [&](std::string_view tok) { r.operands.push_back(parse_operand(tok, names)); });
  for_each_token(f[4], ' ', [&](std::string_view tok) {
    form_latency l;
    if (parse_latency(tok, r.operands.size(), l)) r.latencies.push_back(l);
  });
  return r;
}

// The index of a block's lines: the first line of five fields of each key.
std::shared_ptr<const form_lines> index_lines(std::string text, const target& t) {
  auto b = std::make_shared<form_lines>();
  b->text = std::move(text);
  // The lines of five fields first, then their keys, the map sized once.
  std::vector<std::pair<std::string_view, std::string_view>> keyed;  // key, line
  for_each_token(b->text, '\n', [&](std::string_view line) {
    std::array<std::string_view, 5> f;
    if (split_exactly(line, '\t', f)) keyed.emplace_back(f[0], line);
  });
  b->lines.reserve(keyed.size());
  b->line_of.reserve(keyed.size());
  for (const auto& [key, line] : keyed)
    // The first line of a key wins.
    if (b->line_of.try_emplace(key, uint32_t(b->lines.size())).second) b->lines.push_back(line);
  b->units = register_names(t);
  b->parsed.reset(new std::once_flag[b->lines.size()]);
  b->records.reset(new std::unique_ptr<const form_record>[b->lines.size()]);
  return b;
}

// Decompresses the entry's block and makes its table: the index of its form
// lines, each parsed on the first lookup of its key. A frame that does not
// decompress to its announced size is a fatal error.
void parse_arch_block(arch_entry& e, const target& t) {
  std::string text(size_t(e.usize), '\0');
  size_t size = text.size();
  if (llvm::Error err = llvm::compression::zstd::decompress(
          llvm::ArrayRef<uint8_t>(reinterpret_cast<const uint8_t*>(e.frame.data()), e.frame.size()),
          reinterpret_cast<uint8_t*>(text.data()), size))
    llvm::reportFatalInternalError(std::move(err));
  if (size != e.usize)
    fatal(llvm::Twine("data/tavlo.bin: block ") + llvm::StringRef(e.code.data(), e.code.size()) +
          " decompresses to " + llvm::Twine(uint64_t(size)) + " bytes, not " +
          llvm::Twine(e.usize));
  text.resize(size);
  auto table = std::make_unique<form_table>();
  table->lines = index_lines(std::move(text), t);
  e.table = std::move(table);
}

}  // namespace

const form_record* find_form(const form_table& table, std::string_view key) {
  if (!table.given.empty())
    if (auto it = table.given.find(absl::string_view(key.data(), key.size()));
        it != table.given.end())
      return &it->second;
  if (!table.lines) return nullptr;
  const form_lines& b = *table.lines;
  const auto it = b.line_of.find(key);
  if (it == b.line_of.end()) return nullptr;
  const uint32_t k = it->second;
  std::call_once(b.parsed[k], [&] {
    b.records[k] = std::make_unique<const form_record>(parse_form_line(b.lines[k], b.units));
  });
  return b.records[k].get();
}

size_t form_count(const form_table& table) {
  return table.given.size() + (table.lines ? table.lines->lines.size() : 0);
}

const form_table* form_table_for(bundle_index& index, const target& t, std::string_view code) {
  for (arch_entry& e : index.entries) {
    if (e.code != code) continue;
    std::call_once(e.once, [&] { parse_arch_block(e, t); });
    return e.table.get();
  }
  return nullptr;
}

namespace {

// The embedded bundle's tables handed out so far, by entry; a table's slot is
// set once, after its parse.
constexpr size_t embedded_slots = 64;
std::array<std::atomic<const form_table*>, embedded_slots> embedded_tables{};

bundle_index& embedded_index() {
  static bundle_index* const index = new bundle_index(read_bundle_index());
  return *index;
}

}  // namespace

bool uops_measured(std::string_view code) { return code != "EMR" && code != "ZEN5"; }

bool embedded_bundle_has(std::string_view code) {
  for (const arch_entry& e : embedded_index().entries)
    if (e.code == code) return true;
  return false;
}

const form_table* form_table_for(const target& t, std::string_view code) {
  bundle_index* const index = &embedded_index();
  const form_table* table = form_table_for(*index, t, code);
  for (size_t k = 0; k < index->entries.size() && k < embedded_slots; ++k)
    if (index->entries[k].code == code) {
      embedded_tables[k].store(table, std::memory_order_release);
      break;
    }
  return table;
}

bool is_embedded_table(const form_table* table) {
  if (table == nullptr) return false;
  for (const auto& slot : embedded_tables)
    if (slot.load(std::memory_order_acquire) == table) return true;
  return false;
}

}  // namespace qelt
