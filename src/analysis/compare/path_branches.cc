#include "analysis/compare/path_branches.h"

#include <algorithm>
#include <optional>

#include "analysis/compare/unit_places.h"
#include "analysis/units.h"
#include "binary/dwarf/dwarf.h"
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

// The source line at instruction `i`, empty without one; the file as two
// builds of the program both name it.
std::string line_at(const dwarf_reader* dw, const func& f, uint32_t i) {
  if (dw == nullptr || i >= f.insns.size()) return "";
  std::optional<source_line> src = source_frames(*dw, f, f.insns[i].address);
  return src ? qelt::format("{}:{}", source_file_key(src->file), src->line) : "";
}

// An instruction that only passes control on: padding or a plain jump,
// which one layout has where another falls through.
bool passes_on(const insn& in) {
  if (in.has(insn_flag::nop)) return true;
  return in.has(insn_flag::branch) &&
         !in.has(insn_flag::cond | insn_flag::call | insn_flag::ret | insn_flag::indirect);
}

// The first instruction the path runs after its k-th block that does more
// than pass control on; a loop's path runs on into its head again.
std::optional<uint32_t> next_work(const func& f, const unit& u, const path& p, size_t k) {
  auto scan = [&](uint32_t b) -> std::optional<uint32_t> {
    if (b >= f.blocks.size()) return std::nullopt;
    const block& bl = f.blocks[b];
    for (uint32_t i = bl.first; i <= bl.last && i < f.insns.size(); ++i)
      if (std::binary_search(u.insns.begin(), u.insns.end(), i) && !passes_on(f.insns[i]))
        return i;
    return std::nullopt;
  };
  for (size_t j = k + 1; j < p.blocks.size(); ++j)
    if (std::optional<uint32_t> i = scan(p.blocks[j])) return i;
  if (u.is_loop() && !p.blocks.empty()) return scan(p.blocks.front());
  return std::nullopt;
}

// The branch choices of every path, with `mark` naming a branch (by its
// block) and where the path goes on (the instruction, if any).
template <typename mark_fn>
std::vector<path_signature> choices(const func& f, const unit& u, mark_fn mark) {
  std::vector<path_signature> out(u.paths.size());
  for (size_t p = 0; p < u.paths.size(); ++p) {
    const std::vector<uint32_t>& blocks = u.paths[p].blocks;
    for (size_t k = 0; k + 1 < blocks.size(); ++k)
      if (blocks[k] < f.blocks.size() && branches_in_unit(f, u, blocks[k]))
        out[p].push_back(mark(blocks[k], next_work(f, u, u.paths[p], k)));
  }
  return out;
}

}  // namespace

std::vector<path_signature> path_signatures(const dwarf_reader* dw, const func& f,
                                            const unit& u) {
  bool any_line = false;
  std::vector<path_signature> out =
      choices(f, u, [&](uint32_t from, std::optional<uint32_t> next) {
        const std::string branch = line_at(dw, f, f.blocks[from].last);
        const std::string target = next ? line_at(dw, f, *next) : "";
        any_line = any_line || !branch.empty() || !target.empty();
        return branch + ">" + target;
      });
  if (any_line) return out;
  // No debug information: blocks are numbered in address order.
  auto rank = [&](uint32_t b) {
    return std::lower_bound(u.blocks.begin(), u.blocks.end(), b) - u.blocks.begin();
  };
  return choices(f, u, [&](uint32_t from, std::optional<uint32_t> next) {
    return next ? qelt::format("#{}>#{}", rank(from), rank(f.insns[*next].block))
                : qelt::format("#{}>", rank(from));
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
