// What the prologue of a function does to the stack, and how each
// instruction moves the stack and frame pointers.
#pragma once

#include <cstdint>

#include "binary/decode/func.h"
#include "llvm/ADT/ArrayRef.h"

namespace qelt {

struct target;

// Prologue facts; the same fields sit in `func`.
struct frame_facts {
  int64_t frame_size = 0;      // sum of the immediates subtracted from rsp
  uint32_t realign = 0;        // alignment of the last AND of rsp; 0 none
  uint32_t pushes = 0;         // push instructions (a two-register push counts once)
  bool frame_pointer = false;  // rbp is set from rsp

  friend bool operator==(const frame_facts&, const frame_facts&) = default;
};

// The value of one register relative to a reference point: anchor 0 is the
// canonical frame address (rsp before the call into the function); any other
// anchor is the address of an AND that realigned rsp (rsp just after it).
struct stack_offset {
  int64_t anchor = 0;
  int64_t offset = 0;
  bool known = false;  // anchor and offset are meaningful

  friend bool operator==(const stack_offset&, const stack_offset&) = default;
};

// What is known of rsp and rbp before or after an instruction. At entry: sp
// = {0, -8, known} (the return address), fp unknown.
struct stack_state {
  stack_offset sp;
  stack_offset fp;

  friend bool operator==(const stack_state&, const stack_state&) = default;
};

// Reads the start of a function (up to 48 instructions, stopping before the
// first branch or return) for its pushes, frame pointer, realignment and
// stack-pointer subtractions. `insns` is the whole function.
frame_facts scan_prologue(const target& t, llvm::ArrayRef<insn> insns);

// Moves `state` from before `i` to after it.
void stack_transfer(const target& t, const insn& i, stack_state& state);

}  // namespace qelt
