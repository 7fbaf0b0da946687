// Decoding arbitrary bytes as code: every byte sequence must decode into
// instructions that cover the range exactly, and the frame scan must take
// whatever comes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/decode/frame.h"
#include "binary/machine/target.h"
#include "llvm/TargetParser/Triple.h"

namespace {

// Decodes the fuzzer's bytes as the contents of an x86-64 text section and aborts unless the
// instructions lie back to back over all of it, each with a text. One binary is built on first use
// and kept; each input replaces only its section's contents and size. The frame scan results go
// unchecked.
qelt::binary& code_binary() {
  static qelt::binary* bin = [] {
    auto* b = new qelt::binary();
    auto t = qelt::make_target(llvm::Triple("x86_64-unknown-linux-gnu"), qelt::abi::sysv);
    if (!t.ok()) std::abort();
    b->target = std::move(*t);
    b->sections.resize(2);
    b->sections[1].name = ".text";
    b->sections[1].address = 0x1000;
    b->sections[1].is_text = true;
    return b;
  }();
  return *bin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelt::binary& bin = code_binary();
  qelt::section& text = bin.sections[1];
  text.contents = llvm::ArrayRef<uint8_t>(data, size);
  text.size = size;
  // The first byte picks the syntax and is still decoded as code.
  const bool att = size > 0 && (data[0] & 1);
  // The open upper bound relies on decode_func clamping to the section's contents.
  auto f = qelt::decode_func(bin, 1, 0, UINT64_MAX, "fuzz", att);
  uint64_t at = text.address;
  for (const qelt::insn& i : f->insns) {
    if (i.address != at || i.length == 0 || i.text().empty()) std::abort();
    at += i.length;
  }
  // For empty input, hi must equal the section address, 0x1000.
  if (at != text.address + size || f->hi != at) std::abort();
  qelt::scan_prologue(*bin.target, f->insns);
  qelt::stack_state st;
  st.sp = {0, -8, true};
  for (const qelt::insn& i : f->insns) qelt::stack_transfer(*bin.target, i, st);
  return 0;
}
