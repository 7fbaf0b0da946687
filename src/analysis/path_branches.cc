#include "analysis/path_branches.h"

#include <algorithm>
#include <optional>

#include "analysis/units.h"
#include "binary/dwarf.h"
#include "core/fmt.h"

namespace qelt {

namespace {

bool in_unit(const unit& u, uint32_t b) {
  return std::binary_search(u.blocks.begin(), u.blocks.end(), b);
}

// Whether block `b` branches to two blocks of the unit.
bool branches_in_unit(const func& f, const unit& u, uint32_t b) {
  const block& bl = f.blocks[b];
  return bl.taken && bl.fallthrough && *bl.taken != *bl.fallthrough && in_unit(u, *bl.taken) &&
         in_unit(u, *bl.fallthrough);
}

// The source line at instruction `i`, empty without one.
std::string line_at(const func& f, uint32_t i) {
  if (i >= f.insns.size()) return "";
  std::optional<source_line> src = source_frames(f, f.insns[i].address);
  return src ? qelt::format("{}:{}", src->file, src->line) : "";
}

// The first instruction of block `b` that is not padding.
uint32_t first_real(const func& f, uint32_t b) {
  const block& bl = f.blocks[b];
  for (uint32_t i = bl.first; i <= bl.last && i < f.insns.size(); ++i)
    if (!f.insns[i].has(insn_flag::nop)) return i;
  return bl.first;
}

// The branch choices of every path, with `mark` naming a branch (from its
// block) and a target block.
template <typename mark_fn>
std::vector<path_signature> choices(const func& f, const unit& u, mark_fn mark) {
  std::vector<path_signature> out(u.paths.size());
  for (size_t p = 0; p < u.paths.size(); ++p) {
    const std::vector<uint32_t>& blocks = u.paths[p].blocks;
    for (size_t k = 0; k + 1 < blocks.size(); ++k)
      if (blocks[k] < f.blocks.size() && blocks[k + 1] < f.blocks.size() &&
          branches_in_unit(f, u, blocks[k]))
        out[p].push_back(mark(blocks[k], blocks[k + 1]));
  }
  return out;
}

}  // namespace

std::vector<path_signature> path_signatures(const func& f, const unit& u) {
  bool any_line = false;
  std::vector<path_signature> out = choices(f, u, [&](uint32_t from, uint32_t to) {
    const std::string branch = line_at(f, f.blocks[from].last);
    const std::string target = line_at(f, first_real(f, to));
    any_line = any_line || !branch.empty() || !target.empty();
    return branch + ">" + target;
  });
  if (any_line) return out;
  // No debug information: blocks are numbered in address order.
  auto rank = [&](uint32_t b) {
    return std::lower_bound(u.blocks.begin(), u.blocks.end(), b) - u.blocks.begin();
  };
  return choices(f, u, [&](uint32_t from, uint32_t to) {
    return qelt::format("#{}>#{}", rank(from), rank(to));
  });
}

std::vector<std::pair<uint64_t, uint64_t>> match_same_branches(std::span<const path_signature> a,
                                                               std::span<const path_signature> b) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  std::vector<bool> used(b.size(), false);
  for (uint64_t p = 0; p < a.size(); ++p)
    for (uint64_t q = 0; q < b.size(); ++q)
      if (!used[q] && a[p] == b[q]) {
        used[q] = true;
        out.emplace_back(p, q);
        break;
      }
  return out;
}

}  // namespace qelt
