// A decoded instruction's LLVM form kept in 48 bytes instead of an
// llvm::MCInst's 128: there is one per instruction of every decoded
// function. It holds the opcode, the flag bits and up to eight register or
// immediate operands (immediates in 32 bits, one of them in 64); anything
// else (more operands, a second wide immediate, other operand kinds, flag
// bits above 16) keeps a whole MCInst on the heap. It reads like the MCInst
// it came from, except that operands are handed out by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "llvm/MC/MCInst.h"

namespace qelt {

class packed_inst {
 public:
  static constexpr unsigned inline_operands = 8;

  packed_inst() = default;
  explicit packed_inst(const llvm::MCInst& mi) { pack(mi); }
  packed_inst(const packed_inst& o) { copy_from(o); }
  packed_inst(packed_inst&& o) noexcept { steal(o); }
  packed_inst& operator=(const packed_inst& o) {
    if (this != &o) {
      release();
      copy_from(o);
    }
    return *this;
  }
  packed_inst& operator=(packed_inst&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  packed_inst& operator=(const llvm::MCInst& mi) {
    release();
    pack(mi);
    return *this;
  }
  ~packed_inst() { release(); }

  unsigned getOpcode() const { return on_heap() ? heap_->getOpcode() : opcode_; }
  unsigned getFlags() const { return on_heap() ? heap_->getFlags() : flags_; }
  unsigned getNumOperands() const { return on_heap() ? heap_->getNumOperands() : count_; }
  llvm::MCOperand getOperand(unsigned k) const;

  struct iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = llvm::MCOperand;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = llvm::MCOperand;
    const packed_inst* in = nullptr;
    unsigned k = 0;
    llvm::MCOperand operator*() const { return in->getOperand(k); }
    iterator& operator++() {
      ++k;
      return *this;
    }
    bool operator==(const iterator& o) const { return k == o.k; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, getNumOperands()}; }

  // The instruction as LLVM's interfaces (printers, scheduling-class
  // resolution) take it.
  llvm::MCInst mcinst() const;

 private:
  static constexpr uint8_t heap_count = 0xff;
  static constexpr uint8_t no_wide = 0xff;

  bool on_heap() const { return count_ == heap_count; }
  void pack(const llvm::MCInst& mi);
  void release();
  void copy_fields(const packed_inst& o);  // all but the wide value or heap copy
  void copy_from(const packed_inst& o);
  void steal(packed_inst& o);

  uint16_t opcode_ = 0;
  uint16_t flags_ = 0;
  uint8_t count_ = 0;
  uint8_t wide_at_ = no_wide;  // the operand whose value is in wide_
  uint16_t imm_mask_ = 0;      // bit k: operand k is an immediate
  int32_t cells_[inline_operands] = {};
  union {
    int64_t wide_ = 0;
    llvm::MCInst* heap_;  // when count_ is heap_count
  };
};

static_assert(sizeof(packed_inst) == 48);

}  // namespace qelt
