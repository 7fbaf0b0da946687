// The counters that describe a piece of code: a region, a loop, any sorted
// list of instructions of one function. The overview, the region sections,
// the JSON metrics and the "spills" finding all read these.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "binary/decode/func.h"

namespace qelt {

// Three counts by register class: general-purpose, vector, mask.
struct class_counts {
  uint32_t gpr = 0;
  uint32_t vec = 0;
  uint32_t mask = 0;

  friend bool operator==(const class_counts&, const class_counts&) = default;
};

struct region_summary {
  uint32_t insns = 0;
  uint32_t bytes = 0;
  uint32_t uops = 0;   // first CPU model
  uint32_t loops = 0;  // loops of the function wholly in the list
  uint32_t irreducible = 0;  // cycles that are no loop, wholly in the list
  uint32_t calls = 0;
  uint32_t branches = 0;
  uint32_t cond_branches = 0;
  uint32_t cond_branches_in_loops = 0;
  uint32_t stack_refs = 0;
  uint32_t stack_refs_in_loops = 0;
  uint32_t dead_defs = 0;
  uint32_t probes = 0;
  uint32_t spill_stores = 0;
  uint32_t spill_reloads = 0;
  uint32_t spill_folded = 0;
  uint32_t spill_in_loops = 0;
  uint32_t spill_in_registers = 0;
  uint32_t spill_stack_bytes = 0;
  uint32_t invariant_loads_in_loops = 0;
  uint32_t callee_saved_saves = 0;
  uint32_t callee_saved_restores = 0;
  class_counts regs_used;
  class_counts peak_live;
  uint32_t xmm = 0;
  uint32_t ymm = 0;
  uint32_t zmm = 0;
  std::array<uint32_t, lowering_class_names.size()> classes{};  // by lowering_class
  uint32_t warnings = 0;  // first CPU model: "warn" and "error"
  uint32_t infos = 0;     // first CPU model: "info"
  int64_t frame_bytes = 0;
};

// The entries of a function's spill slots, invariant loads and callee-saved
// saves and restores by instruction: counted through it, many short lists
// (one per loop) cost their own lengths rather than all entries each.
struct insn_entries {
  enum kind : uint8_t { store, reload, folded, invariant_load, save, restore };
  struct entry {
    uint32_t slot;  // into f.spill_slots, for the first three kinds
    kind what;
  };
  std::vector<uint32_t> first;  // per instruction index, into `entries`
  std::vector<entry> entries;
};
insn_entries index_insn_entries(const func& f);

// The counters of `list` (indices into f.insns, ascending, no duplicates)
// that need no CPU results; uops, loops, irreducible, warnings, infos and frame_bytes
// stay 0. With `entries` (the function's own) the entries are found by
// instruction.
region_summary insn_stats(const func& f, std::span<const uint32_t> list,
                          const insn_entries* entries = nullptr);

// Whether every instruction of `sub` is in `list` (both ascending).
bool insns_within(std::span<const uint32_t> sub, std::span<const uint32_t> list);

}  // namespace qelt
