// The control flow of a stretch of code, decoded once from its start: where
// its instructions begin, and each instruction that is not a plain step to
// the next one (returns, traps, calls, jumps, the byte that fails to decode,
// the end). A walk over the code that asks the same questions again and
// again reads them here instead of decoding the bytes each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "binary/machine/target.h"
#include "binary/object/symbol.h"

namespace llvm {
class MCDisassembler;
}  // namespace llvm

namespace qelt {

enum class flow_kind : uint8_t {
  plain,         // goes on to the next instruction
  ret,           // a return
  fail,          // bytes that do not decode (or decode to nothing)
  bad_jump,      // a jump without a known target
  trap,          // ends its path
  call,          // a call without a known target
  direct_call,   // a call whose target field reads `raw`
  jump,          // a jump to `raw` that may fall through
  jump_barrier,  // a jump to `raw` that does not
  end,           // the end of the code
};

// One instruction as a walk sees it.
struct flow_step {
  flow_kind kind = flow_kind::plain;
  uint64_t at = 0;
  uint64_t size = 0;
  uint64_t raw = 0;  // the target field of a direct call or jump
};

// The instruction at `at` of `sec`, its bytes read no further than `hi`
// (`at` < `hi`, both within the section's bytes).
flow_step decode_flow_step(const target& t, const llvm::MCDisassembler& dis, const section& sec,
                           uint64_t at, uint64_t hi);

// A step of a skeleton in eight bytes.
struct packed_step {
  uint32_t bits = 0;  // offset from the start (17 bits), size (4 bits), kind (4 bits)
  int32_t rel = 0;    // raw less the end of the instruction
};

// The skeleton of [lo, hi), its parts stored by whoever keeps it.
struct code_skeleton {
  uint64_t lo = 0;
  uint64_t hi = 0;
  // Bit i: an instruction of the decode from `lo` begins at lo + i.
  std::span<const uint64_t> starts;
  // The steps other than plain ones, by address; the last is a fail or the
  // end (at `hi`).
  std::span<const packed_step> steps;

  bool is_start(uint64_t at) const {
    const uint64_t i = at - lo;
    return at >= lo && at < hi && (starts[i >> 6] >> (i & 63) & 1) != 0;
  }
  // The index of the first step at or after `at`, an instruction start.
  size_t step_from(uint64_t at) const;
  flow_step step(size_t index) const;
  // Some instruction of the decode from `lo` is a return, or a byte there
  // does not decode.
  bool holds_return() const;
};

// A skeleton's parts as they are decoded.
struct skeleton_parts {
  std::vector<uint64_t> starts;
  std::vector<packed_step> steps;
};

// Decodes [lo, hi) of `sec` (within its bytes, at most 1 << 16 bytes) from
// `lo` into the parts of its skeleton; false where a target lies too far
// from its jump to be kept compactly.
bool build_code_skeleton(const target& t, const llvm::MCDisassembler& dis, const section& sec,
                         uint64_t lo, uint64_t hi, skeleton_parts& out);

}  // namespace qelt
