// Where rsp and rbp point before every instruction of a function (and of its
// split-off cold part), as offsets from the canonical frame address or from a
// realigning AND: a forward data-flow pass over the basic blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "binary/decode/frame.h"
#include "binary/decode/func.h"

namespace qelt {

struct target;

// The working states of one part (a func with its blocks).
struct part_stack_states {
  std::vector<stack_state> block_entry;  // per block
  std::vector<uint8_t> block_set;        // per block: block_entry holds a state
  std::vector<stack_state> insn_states;  // per instruction: the state before it
  std::vector<uint32_t> worklist;        // block indices, used as a stack
};

// The stack states of a function's hot and cold parts.
struct part_offsets {
  part_stack_states hot;   // empty without a hot part
  part_stack_states cold;  // empty without a cold part
  // The most frequent known states of rsp before rsp-based accesses and of
  // rbp before rbp-based accesses in the hot part; unknown when none.
  stack_offset dominant_sp;
  stack_offset dominant_fp;
};

// The hot part (may be null) starts from the entry state; blocks the entry
// does not reach, and every block of the cold part (may be null), start from
// the hot part's dominant states.
part_offsets compute_stack_offsets(const target& t, const func* hot, const func* cold);

// The same into `r`, whose lists keep the room of an earlier call: a
// caller that runs it for function after function spares their allocation.
// Whatever `r` held before is replaced.
void compute_stack_offsets(const target& t, const func* hot, const func* cold, part_offsets& r);

}  // namespace qelt
