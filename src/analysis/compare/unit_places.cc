#include "analysis/compare/unit_places.h"

#include <algorithm>
#include <string_view>

#include "analysis/region_analysis.h"
#include "binary/dwarf/dwarf.h"

namespace qelt {

namespace {

// An instruction's inlining frames, outermost first.
std::vector<source_line> outer_frames(const dwarf_reader* dw, const func& f, uint64_t address) {
  if (dw == nullptr) return {};
  std::vector<source_line> frames = inline_frames(*dw, f, address);
  std::reverse(frames.begin(), frames.end());
  return frames;
}

// How many outer frames two instructions share: the same functions, each
// inlined at the same call site in the frame outside it.
size_t shared_depth(const std::vector<source_line>& x, const std::vector<source_line>& y) {
  size_t d = 0;
  while (d < x.size() && d < y.size() && x[d].function == y[d].function &&
         (d == 0 || (x[d - 1].line == y[d - 1].line && x[d - 1].file == y[d - 1].file)))
    ++d;
  return d;
}

bool in_loop(const loop& l, uint32_t blk) {
  return std::find(l.blocks.begin(), l.blocks.end(), blk) != l.blocks.end();
}

// The last instruction of each block of the loop that branches back to its
// head (`back`) or out of the loop (not `back`).
std::vector<uint32_t> edge_insns(const func& f, const loop& l, bool back) {
  std::vector<uint32_t> out;
  for (uint32_t blk : l.blocks) {
    if (blk >= f.blocks.size()) continue;
    const block& bb = f.blocks[blk];
    const bool hit = back ? std::find(bb.succs.begin(), bb.succs.end(), l.head) != bb.succs.end()
                          : std::any_of(bb.succs.begin(), bb.succs.end(),
                                        [&](uint32_t s) { return !in_loop(l, s); });
    if (hit && bb.last < f.insns.size()) out.push_back(bb.last);
  }
  return out;
}

void widen(line_span& s, uint32_t line) {
  s.lo = std::min(s.lo, line);
  s.hi = std::max(s.hi, line);
}

// Whether two loops span much the same lines: their common lines at least
// half of all the lines either spans. A loop and one nested in its body (an
// outer loop whose inner one the other build keeps) span very different
// lines.
bool same_lines_spanned(const line_span& a, const line_span& b) {
  const uint64_t lo = std::max(a.lo, b.lo), hi = std::min(a.hi, b.hi);
  if (lo > hi) return false;
  const uint64_t common = hi - lo + 1;
  const uint64_t all = uint64_t{std::max(a.hi, b.hi)} - std::min(a.lo, b.lo) + 1;
  return 2 * common >= all;
}

}  // namespace

std::string source_file_key(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..")
      parts.pop_back();
    else
      parts.push_back(part);
  }
  std::string key;
  for (size_t k = parts.size() > 2 ? parts.size() - 2 : 0; k < parts.size(); ++k) {
    if (!key.empty()) key += '/';
    key += parts[k];
  }
  return key;
}

std::string_view isa_free_name(std::string_view name) {
  // Longest first, so that "_avx512f" is not read as "_avx512" and "f".
  static constexpr std::string_view suffixes[] = {
      "_avx512bw", "_avx512vl", "_avx512f", "_avx512", "_avx2", "_avx", "_sse42", "_sse41",
      "_ssse3",    "_sse3",     "_sse2",    "_neon",   "_sve"};
  for (std::string_view s : suffixes)
    if (name.size() > s.size() && name.ends_with(s)) return name.substr(0, name.size() - s.size());
  return name;
}

std::optional<source_place> loop_place(const dwarf_reader* dw, const func& f, const loop& l) {
  if (l.head >= f.blocks.size() || f.blocks[l.head].first >= f.insns.size()) return std::nullopt;
  // The head instruction's frames cut to those its back edges share, so that
  // a helper inlined at the head (a load) gives the line of its call in the
  // loop's function, not a line of the helper.
  std::vector<source_line> own = outer_frames(dw, f, f.insns[f.blocks[l.head].first].address);
  for (uint32_t k : edge_insns(f, l, /*back=*/true)) {
    std::vector<source_line> edge = outer_frames(dw, f, f.insns[k].address);
    if (edge.empty()) continue;
    if (own.empty()) {
      own = std::move(edge);
      continue;
    }
    const size_t depth = shared_depth(own, edge);
    // No shared frame: the debug information says nothing coherent.
    if (depth == 0) return std::nullopt;
    own.resize(depth);
  }
  if (own.empty()) return std::nullopt;
  source_place p;
  p.own_function = own.back().function;
  for (const source_line& s : own) {
    p.frames.push_back({std::string(isa_free_name(s.function)), source_file_key(s.file), s.line});
    p.spans.push_back({s.line, s.line});
    p.paths.push_back(s.file);
  }
  // The loop's instructions in each frame.
  p.insns_within.assign(own.size(), 0);
  for (uint32_t k : l.insns) {
    if (k >= f.insns.size()) continue;
    const size_t depth = shared_depth(outer_frames(dw, f, f.insns[k].address), own);
    for (size_t d = 0; d < depth; ++d) ++p.insns_within[d];
  }
  // The lines the back edges and exits have in each frame they share.
  std::vector<uint32_t> ends = edge_insns(f, l, true);
  for (uint32_t k : edge_insns(f, l, false)) ends.push_back(k);
  for (uint32_t k : ends) {
    const std::vector<source_line> at = outer_frames(dw, f, f.insns[k].address);
    for (size_t d = 0; d < shared_depth(at, own); ++d) widen(p.spans[d], at[d].line);
  }
  return p;
}

place_match compare_places(const source_place& a, const source_place& b) {
  place_match m;
  const size_t d = std::min(a.frames.size(), b.frames.size());
  if (d == 0) return m;
  for (size_t k = 0; k < d; ++k)
    if (a.frames[k].function != b.frames[k].function || a.frames[k].file != b.frames[k].file)
      return m;
  m.same_sites = true;
  for (size_t k = 0; k + 1 < d; ++k) {
    const uint32_t x = a.frames[k].line, y = b.frames[k].line;
    m.site_distance += x > y ? x - y : y - x;
    m.same_sites = m.same_sites && x == y;
  }
  // A place cut short keeps a quarter of its loop outside the frames cut.
  for (const source_place* p : {&a, &b})
    if (p->frames.size() > d && p->insns_within.size() > d &&
        4 * (uint64_t{p->insns_within[d - 1]} - p->insns_within[d]) < p->insns_within[d - 1])
      return m;
  const uint32_t ha = a.frames[d - 1].line, hb = b.frames[d - 1].line;
  m.same_head = ha == hb;
  // Loops of two ISA variants of one function: each at its own template's
  // lines.
  const bool own_depth = a.frames.size() == d && b.frames.size() == d;
  if (own_depth && !a.own_function.empty() && !b.own_function.empty() &&
      a.own_function != b.own_function) {
    m.agree = true;
    return m;
  }
  const uint32_t gap = ha > hb ? ha - hb : hb - ha;
  const line_span& sa = a.spans[d - 1];
  const line_span& sb = b.spans[d - 1];
  m.agree = gap <= max_head_line_distance ||
            (a.frames.size() == b.frames.size() && same_lines_spanned(sa, sb) &&
             (sa.holds(hb) || sb.holds(ha)));
  return m;
}

std::string chain_key(const source_place& p) {
  std::string key;
  for (const place_frame& f : p.frames) key += f.function + "@" + f.file + ">";
  return key;
}

}  // namespace qelt
