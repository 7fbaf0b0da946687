/*
 * Packs an instruction into fixed cells when it fits, else clones it to the heap. One union word
 * holds either the wide immediate or the heap pointer, and count_ alone tells which, so it is
 * tested before that word is read. Packing, copying and stealing overwrite the word without
 * freeing it, so a live object must be released first.
 */
#include "binary/decode/packed_inst.h"

namespace qelt {

void packed_inst::pack(const llvm::MCInst& mi) {
  const unsigned n = mi.getNumOperands();
  bool fits = n <= inline_operands && mi.getOpcode() <= UINT16_MAX && mi.getFlags() <= UINT16_MAX;
  opcode_ = uint16_t(mi.getOpcode());
  flags_ = uint16_t(mi.getFlags());
  count_ = uint8_t(n);
  wide_at_ = no_wide;
  imm_mask_ = 0;
  wide_ = 0;
  for (unsigned k = 0; fits && k < n; ++k) {
    const llvm::MCOperand& op = mi.getOperand(k);
    if (op.isReg()) {
      cells_[k] = int32_t(op.getReg().id());
    } else if (op.isImm()) {
      imm_mask_ |= uint16_t(1u << k);
      const int64_t v = op.getImm();
      // The value must survive the round trip through 32 bits: -1 does, while 2147483648 comes
      // back negative and takes the wide slot.
      if (v == int64_t(int32_t(v))) {
        cells_[k] = int32_t(v);
      } else if (wide_at_ == no_wide) {
        wide_at_ = uint8_t(k);
        wide_ = v;
        cells_[k] = 0;
      } else {
        fits = false;
      }
    } else {
      fits = false;
    }
  }
  if (!fits) {
    count_ = heap_count;
    heap_ = new llvm::MCInst(mi);
  }
}

void packed_inst::release() {
  if (on_heap()) delete heap_;
  // Clearing the heap mark makes a second release free nothing.
  count_ = 0;
  wide_ = 0;
}

void packed_inst::copy_fields(const packed_inst& o) {
  opcode_ = o.opcode_;
  flags_ = o.flags_;
  count_ = o.count_;
  wide_at_ = o.wide_at_;
  imm_mask_ = o.imm_mask_;
  for (unsigned k = 0; k < inline_operands; ++k) cells_[k] = o.cells_[k];
}

void packed_inst::copy_from(const packed_inst& o) {
  copy_fields(o);
  if (o.on_heap())
    heap_ = new llvm::MCInst(*o.heap_);
  else
    wide_ = o.wide_;
}

void packed_inst::steal(packed_inst& o) {
  copy_fields(o);
  if (o.on_heap()) {
    heap_ = o.heap_;
    // The source becomes an inline instruction without operands, so its destructor leaves the
    // moved heap copy alone.
    o.count_ = 0;
    o.wide_ = 0;
  } else {
    wide_ = o.wide_;
  }
}

llvm::MCOperand packed_inst::getOperand(unsigned k) const {
  if (on_heap()) return heap_->getOperand(k);
  if (k >= count_) return llvm::MCOperand();
  if (imm_mask_ & (1u << k)) return llvm::MCOperand::createImm(k == wide_at_ ? wide_ : cells_[k]);
  return llvm::MCOperand::createReg(llvm::MCRegister(unsigned(cells_[k])));
}

llvm::MCInst packed_inst::mcinst() const {
  if (on_heap()) return *heap_;
  llvm::MCInst mi;
  mi.setOpcode(opcode_);
  mi.setFlags(flags_);
  for (unsigned k = 0; k < count_; ++k) mi.addOperand(getOperand(k));
  return mi;
}

}  // namespace qelt
