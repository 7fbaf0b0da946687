#include "binary/decode/decode.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/string_view.h"
#include "binary/object/binary.h"
#include "binary/object/demangle.h"
#include "binary/decode/insn_facts.h"
#include "binary/decode/insn_name.h"
#include "binary/decode/insn_shape.h"
#include "binary/object/labels.h"
#include "binary/decode/noreturn.h"
#include "binary/machine/target.h"
#include "core/fmt.h"
#include "core/huge_pages.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/MC/MCDisassembler/MCDisassembler.h"
#include "llvm/MC/MCInstPrinter.h"
#include "llvm/MC/MCInstrInfo.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {
namespace {

// Prints `inst` (ending at `end`, where x86 branch displacements count from)
// into `out` as one line: tabs become blanks, no leading or trailing blanks.
void print_line(llvm::MCInstPrinter& printer, const target& t, const llvm::MCInst& inst,
                uint64_t end, llvm::SmallVectorImpl<char>& buf, std::string& out) {
  buf.clear();
  llvm::raw_svector_ostream os(buf);
  printer.printInst(&inst, end, "", *t.sti, os);
  // Tabs become blanks, so trimming ASCII whitespace afterwards is the same
  // as trimming it here.
  size_t b = 0, e = buf.size();
  while (b < e && absl::ascii_isspace(static_cast<unsigned char>(buf[b]))) ++b;
  while (e > b && absl::ascii_isspace(static_cast<unsigned char>(buf[e - 1]))) --e;
  out.assign(buf.data() + b, e - b);
  std::replace(out.begin(), out.end(), '\t', ' ');
}

unsigned lock_prefix_opcode(const target& t) {
  static const unsigned op = [&] {
    for (unsigned k = 0; k < t.mii->getNumOpcodes(); ++k)
      if (t.mii->getName(k) == "LOCK_PREFIX") return k;
    return ~0u;
  }();
  return op;
}

// A printer made for one decoding call, set up like the target's printers:
// nothing in it is shared with other threads.
std::unique_ptr<llvm::MCInstPrinter> make_printer(const target& t, unsigned variant) {
  std::unique_ptr<llvm::MCInstPrinter> p(
      t.llvm_target->createMCInstPrinter(t.triple, variant, *t.mai, *t.mii, *t.mri));
  if (p) {
    p->setPrintImmHex(true);
    p->setPrintBranchImmAsAddress(true);
  }
  return p;
}

bool decoded(llvm::MCDisassembler& dis, llvm::MCInst& inst, uint64_t& size,
             llvm::ArrayRef<uint8_t> bytes, uint64_t address) {
  size = 0;
  auto status = dis.getInstruction(inst, size, bytes, address, llvm::nulls());
  return status == llvm::MCDisassembler::Success && size != 0;
}

// Where the texts of one instruction lie in the scratch characters while its
// function is decoded (the characters move as they grow).
struct text_span {
  size_t text = 0;
  size_t ref = 0;
  uint32_t text_size = 0;      // 0 when the text is not kept
  uint32_t mnemonic_size = 0;  // the mnemonic's characters start where the text would
  uint32_t ref_size = 0;
};

// What one thread decodes into before the function gets its exact copies:
// kept from call to call, so that its pages are already in memory and its
// growth is paid once per thread.
struct decode_scratch {
  std::vector<insn> insns;
  std::vector<text_span> spans;
  std::string chars;
  std::vector<uint32_t> numbers;  // the instructions' shape numbers, when numbered
};

// Past this many instructions the scratch is given back after the call: a
// rare huge function must not keep its room on every thread.
constexpr size_t scratch_keep = size_t{1} << 11;

decode_scratch& thread_scratch() {
  thread_local decode_scratch s;
  return s;
}

// Room for the instructions of n code bytes. x86 code averages a little under
// four bytes an instruction, so n / 3 rarely needs a second, doubled buffer;
// pages of the slack that are never written cost no memory. The up-front
// room is capped so that a huge range (a whole large section) does not ask
// for more address space than the machine has; past the cap the vector grows
// as usual.
uint64_t insn_estimate(uint64_t n) {
  constexpr uint64_t max_upfront = uint64_t{1} << 20;
  return std::min(n / 3 + 8, max_upfront);
}

void reserve_insns(std::vector<insn>& v, uint64_t n) {
  const size_t want = insn_estimate(n);
  if (v.capacity() >= want) return;
  v.reserve(want);
  advise_huge_pages(v.data(), v.capacity() * sizeof(insn));
}

uint32_t text_size(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

// The mnemonic of a decoded instruction's text: its first word ("lock" and
// "rep" included). The keep test of a search reads it before the record has
// its views, so both take it from here.
std::string_view mnemonic_of(std::string_view text) { return text.substr(0, text.find(' ')); }

// What the printed texts of the instructions of one shape (binary/decode/insn_shape.h)
// show apart from their register names and numbers: the mnemonic (the first
// word, "lock" or "rep" included) of each syntax, and the access size that
// the Intel text's size phrase gives. Printed once per shape on each thread.
struct printed_form {
  std::string intel_mnemonic;
  std::string att_mnemonic;  // when decoding in AT&T syntax
  uint8_t access_size = 0;
  // The mnemonic of each syntax is a prefix word (is_prefix_word).
  bool intel_prefixed = false;
  bool att_prefixed = false;
};

struct printers {
  llvm::MCInstPrinter& intel;
  llvm::MCInstPrinter* att;  // null unless decoding in AT&T syntax
  llvm::SmallVectorImpl<char>& buf;
};

struct printed_forms {
  std::vector<printed_form> by_shape;  // by the thread's shape number
  std::vector<uint8_t> known;          // the same way: by_shape holds the form
  printed_form unshaped;  // the last instruction without a shape, printed on its own
};

// Appends the one-line text of `inst` to `out`, with the lock prefix that
// decoding folded into it.
void append_text(llvm::MCInstPrinter& printer, const target& t, const llvm::MCInst& inst,
                 bool locked, uint64_t end, llvm::SmallVectorImpl<char>& buf, std::string& out) {
  thread_local std::string line;
  print_line(printer, t, inst, end, buf, line);
  if (locked) out += "lock ";
  out += line;
}

printed_form print_form(const target& t, const llvm::MCInst& inst, bool locked, uint64_t end,
                        const printers& pr) {
  printed_form pf;
  std::string text;
  append_text(pr.intel, t, inst, locked, end, pr.buf, text);
  pf.intel_mnemonic = mnemonic_of(text);
  pf.intel_prefixed = is_prefix_word(pf.intel_mnemonic);
  pf.access_size = mem_size_from_text(text);
  if (pr.att) {
    text.clear();
    append_text(*pr.att, t, inst, locked, end, pr.buf, text);
    pf.att_mnemonic = mnemonic_of(text);
    pf.att_prefixed = is_prefix_word(pf.att_mnemonic);
  }
  return pf;
}

// The calling thread's number of the shape of `inst` (not yet marked locked)
// as it is kept, its lock bit set; no_shape_number when no shape describes it.
uint32_t kept_shape_number(const target& t, const llvm::MCInst& inst, bool locked) {
  insn_shape shape;
  if (!shape_of(t, inst, shape)) return no_shape_number;
  if (locked) shape.flags |= lock_prefix_flag;
  return thread_shape_number(shape);
}

// The printed form of `inst` (not yet marked locked), from the thread's
// forms when its shape is known there.
// `number` is the shape's number on this thread; the shape is that of the
// instruction as it is kept, its lock bit set.
const printed_form& printed_form_of(const target& t, const llvm::MCInst& inst, bool locked,
                                   uint64_t end, const printers& pr, uint32_t& number) {
  thread_local printed_forms forms;
  number = kept_shape_number(t, inst, locked);
  if (number == no_shape_number) {
    forms.unshaped = print_form(t, inst, locked, end, pr);
    return forms.unshaped;
  }
  const uint32_t k = number;
  if (k >= forms.by_shape.size()) {
    forms.by_shape.resize(k + 1);
    forms.known.resize(k + 1, 0);
  }
  printed_form& pf = forms.by_shape[k];
  // A form printed for Intel syntax only gets its AT&T mnemonic when first
  // asked for it.
  if (!forms.known[k] || (pr.att && pf.att_mnemonic.empty())) {
    pf = print_form(t, inst, locked, end, pr);
    forms.known[k] = 1;
  }
  return pf;
}

// Copies the scratch characters into one block of exactly their size, which
// `f` keeps, and points the views of `f`'s instructions there.
void place_texts(const decode_scratch& sc, func& f) {
  if (f.insns.empty()) return;
  std::shared_ptr<char[]> chars(new char[sc.chars.size()]);
  std::copy(sc.chars.begin(), sc.chars.end(), chars.get());
  const char* base = chars.get();
  for (size_t k = 0; k < f.insns.size(); ++k) {
    insn& i = f.insns[k];
    const text_span& sp = sc.spans[k];
    // The reference name follows the text (or the mnemonic) directly.
    i.chars = base + sp.text;
    i.text_size = uint16_t(std::min<uint32_t>(sp.text_size, UINT16_MAX));
    i.mnemonic_size = uint8_t(std::min<uint32_t>(sp.mnemonic_size, UINT8_MAX));
    i.ref_size = sp.ref_size;
  }
  f.texts = std::move(chars);
}

// Forgets the instruction just decoded: its record, its span and its text.
void drop_last(std::vector<insn>& insns, decode_scratch& sc) {
  sc.chars.resize(sc.spans.back().text);
  sc.spans.pop_back();
  insns.pop_back();
}

// Moves the scratch instructions into `f`, with exactly the room they need.
void move_exactly(std::vector<insn>& from, func& f) {
  f.insns.reserve(from.size());
  advise_huge_pages(f.insns.data(), from.size() * sizeof(insn));
  for (insn& i : from) f.insns.push_back(std::move(i));
  from.clear();
}

void set_probe_bits(const binary& bin, func& f, uint64_t end) {
  auto key_less = [](const symbol& s, std::pair<uint32_t, uint64_t> k) {
    return std::pair(s.section, s.address) < k;
  };
  auto first = std::lower_bound(bin.symbols.begin(), bin.symbols.end(),
                                std::pair(f.section, f.lo), key_less);
  auto last = std::lower_bound(first, bin.symbols.end(), std::pair(f.section, end), key_less);
  for (auto it = first; it != last; ++it) {
    if (it->is_function) continue;
    const std::optional<uint32_t> at = insn_at(f, it->address);
    if (!at) continue;
    insn& probe = f.insns[*at];
    std::string_view n = it->name;
    if (n.size() >= 12 && n.starts_with("qelt.opaque.")) probe.flags |= insn_flag::opaque;
    if (n.size() >= 8 && n.starts_with("qelt.ec.")) probe.flags |= insn_flag::early_clobber;
  }
}

// A func named for decoding, covering nothing yet.
std::unique_ptr<func> named_func(const binary& bin, uint32_t section, uint64_t lo,
                                 std::string_view name, const std::string_view* demangled) {
  auto f = std::make_unique<func>();
  f->binary = &bin;
  f->section = section;
  f->name = std::string(name);
  f->demangled = demangled != nullptr ? std::string(*demangled) : demangle_bounded(f->name);
  f->lo = f->hi = lo;
  return f;
}

// [lo, hi) clamped to the contents of `s`; empty when it lies outside them.
struct code_range {
  uint64_t start = 0;
  uint64_t end = 0;
};

code_range clamp_to_contents(const section& s, uint64_t lo, uint64_t hi) {
  // The end of the contents, saturated: a hostile address near 2^64 must not
  // wrap around.
  const uint64_t contents_end = s.address + s.contents.size() < s.address
                                    ? UINT64_MAX
                                    : s.address + s.contents.size();
  return {std::max(lo, s.address), std::min(hi, contents_end)};
}

// The disassembler and printers made for one call: nothing in them is
// shared with other threads.
struct decode_tools {
  std::unique_ptr<llvm::MCDisassembler> dis;
  std::unique_ptr<llvm::MCInstPrinter> intel;
  std::unique_ptr<llvm::MCInstPrinter> att;  // only when decoding in AT&T syntax
};

std::optional<decode_tools> make_tools(const target& t, bool att) {
  decode_tools tools;
  tools.dis.reset(t.llvm_target->createMCDisassembler(*t.sti, *t.ctx));
  tools.intel = make_printer(t, 1);
  if (att) tools.att = make_printer(t, 0);
  if (!tools.dis || !tools.intel || (att && !tools.att)) return std::nullopt;
  return tools;
}

struct decoded_ahead;

// What one decoding call works with while it walks its range.
struct decode_pass {
  const binary& bin;
  const target& t;
  uint32_t section;
  code_range range;
  llvm::ArrayRef<uint8_t> bytes;  // those of the range
  bool att;
  bool texts;
  bool labels;
  // Every instruction is numbered by its shape (no_shape_number where that
  // is not known).
  bool numbered;
  llvm::function_ref<bool(std::string_view)> keep;
  llvm::MCDisassembler& dis;
  printers pr;
  llvm::MCInstPrinter& shown;  // the printer of the kept texts
  unsigned lock_op;
  decode_scratch& sc;
  std::vector<insn>& insns;  // the scratch's, or the func's own
  func& f;
  llvm::MCInst next;  // the instruction after a lock prefix
  // The instructions decoded ahead of their records, in a ring of
  // ahead_ring: `filled` of them from index `head` on, the first at the
  // offset the next decode_one records.
  decoded_ahead* ahead;
  unsigned head = 0;
  unsigned filled = 0;
};

// How many instructions are decoded before the record of the first of them
// is made, that one included, where texts are looked up; and the room the
// ring holds them in (one more, so that none of them is overwritten while
// the first is recorded).
constexpr unsigned ahead_depth = 3;
constexpr unsigned ahead_ring = 4;

// The scratch emptied, and room for the instructions of n code bytes in
// `insns`.
void start_scratch(decode_scratch& sc, std::vector<insn>& insns, uint64_t n) {
  sc.insns.clear();
  sc.spans.clear();
  sc.chars.clear();
  sc.numbers.clear();
  reserve_insns(insns, n);
  sc.spans.reserve(insns.capacity());
}

// A byte that does not decode: a one-byte ".byte 0x.." instruction, whose
// mnemonic is its whole text.
void record_undecodable(decode_pass& p, insn& i, text_span& sp, const llvm::MCInst& mi,
                        uint8_t byte) {
  i.inst = mi;
  i.length = 1;
  i.flags = insn_flag::undecodable;
  if (p.numbered) p.sc.numbers.push_back(no_shape_number);
  format_to(std::back_inserter(p.sc.chars), ".byte {:#04x}", byte);
  sp.mnemonic_size = text_size(p.sc.chars.size() - sp.text);
  sp.text_size = p.texts || p.keep ? sp.mnemonic_size : 0;
  if (p.keep && !p.keep(std::string_view(p.sc.chars).substr(sp.text))) drop_last(p.insns, p.sc);
}

// A LOCK prefix comes back as an instruction of its own: folds it into the
// instruction it locks, which then covers both (`size` grows) and reads
// "lock ...". Whether it did.
// `next` is scratch for the instruction after the prefix.
bool fold_lock_prefix(llvm::MCDisassembler& dis, unsigned lock_op, llvm::MCInst& next,
                      llvm::MCInst& mi, uint64_t& size, llvm::ArrayRef<uint8_t> rest,
                      uint64_t address) {
  if (mi.getOpcode() != lock_op || size >= rest.size()) return false;
  uint64_t next_size = 0;
  if (!decoded(dis, next, next_size, rest.drop_front(size), address + size) ||
      next.getOpcode() == lock_op || size + next_size > 255)
    return false;
  mi = next;
  size += next_size;
  return true;
}

// The access size of an opcode's memory operand. The printer spells it in
// the operand's size phrase, which the opcode's operand class decides alone
// (LLVM's instruction tables do not carry it), so each thread reads it from
// the first text of each opcode and knows it from then on.
std::vector<uint8_t>& known_access_sizes() {
  thread_local std::vector<uint8_t> known;  // size + 1 by opcode; 0 not yet read
  return known;
}

uint8_t opcode_access_size(unsigned opcode, std::string_view intel_text) {
  std::vector<uint8_t>& known = known_access_sizes();
  if (opcode >= known.size()) known.resize(size_t(opcode) + 1, 0);
  if (known[opcode] == 0) known[opcode] = uint8_t(mem_size_from_text(intel_text) + 1);
  return uint8_t(known[opcode] - 1);
}

// The access size of the opcode, when this thread read it before.
std::optional<uint8_t> known_access_size(unsigned opcode) {
  const std::vector<uint8_t>& known = known_access_sizes();
  if (opcode >= known.size() || known[opcode] == 0) return std::nullopt;
  return uint8_t(known[opcode] - 1);
}

// What the printer reads of an instruction, as a fixed record of words:
// its opcode and flags, the lock prefix folded into it, each operand's kind,
// then the register numbers four to a word and the immediates a word each.
// The kinds say how many of each there are, so two instructions share a key
// only when the printer is given the same things. A branch target's
// displacement is left out of the key (its kind stays): the text shows the
// target it leads to, which the key's text leaves a hole for. Operands that
// are expressions or instructions, a second branch target, and instructions
// with more operands than the record holds get no key (false).
constexpr size_t text_key_words = 8;
constexpr size_t text_key_operands = 16;  // three bits of kind each in word 1

struct text_key {
  uint64_t w[text_key_words];
};

// What a key leaves to the instruction itself.
struct text_key_rest {
  bool jumps = false;  // a branch, a call or a target: the text may show the address
  bool has_target = false;  // one operand is a branch target
  uint8_t target_at = 0;     // which one
  int64_t displacement = 0;  // that operand, from the instruction's end
};

bool make_text_key(const target& t, const llvm::MCInst& mi, bool locked, text_key& key,
                   text_key_rest& rest) {
  const unsigned opcode = mi.getOpcode();
  const unsigned n = mi.getNumOperands();
  if (opcode >= t.mii->getNumOpcodes() || n > text_key_operands) return false;
  const llvm::MCInstrDesc& desc = t.mii->get(opcode);
  rest = {};
  rest.jumps = desc.isBranch() || desc.isCall();
  const llvm::ArrayRef<llvm::MCOperandInfo> infos = desc.operands();
  // Registers go into words 2.. as they come, immediates aside until the
  // registers' words are known.
  uint64_t imms[text_key_words - 2];
  size_t reg_at = 0, imm_count = 0;
  std::fill(std::begin(key.w), std::end(key.w), 0);
  key.w[0] = uint64_t(opcode) | uint64_t(mi.getFlags()) << 32;
  uint64_t kinds = uint64_t(locked) | uint64_t(n) << 1;
  for (unsigned k = 0; k < n; ++k) {
    const llvm::MCOperand& op = mi.getOperand(k);
    uint64_t kind = 0;
    if (k < infos.size() && infos[k].OperandType == llvm::MCOI::OPERAND_PCREL) {
      if (!op.isImm() || rest.has_target) return false;
      rest.has_target = true;
      rest.target_at = uint8_t(k);
      rest.displacement = op.getImm();
      kind = 5;
    } else if (op.isReg()) {
      const unsigned r = op.getReg().id();
      if (r > 0xffff) return false;
      key.w[2 + reg_at / 4] |= uint64_t(r) << (16 * (reg_at % 4));
      ++reg_at;
      kind = 1;
    } else if (op.isImm() || op.isSFPImm() || op.isDFPImm()) {
      if (imm_count >= text_key_words - 2) return false;
      imms[imm_count++] = op.isImm()      ? uint64_t(op.getImm())
                          : op.isSFPImm() ? uint64_t(op.getSFPImm())
                                          : op.getDFPImm();
      kind = op.isImm() ? 2 : op.isSFPImm() ? 3 : 4;
    } else if (op.isValid()) {
      return false;
    }
    kinds |= kind << (6 + 3 * k);
  }
  const size_t reg_words = (reg_at + 3) / 4;
  if (2 + reg_words + imm_count > text_key_words) return false;
  for (size_t k = 0; k < imm_count; ++k) key.w[2 + reg_words + k] = imms[k];
  // A target operand the instruction's description names past its operands.
  for (size_t k = n; k < infos.size(); ++k)
    if (infos[k].OperandType == llvm::MCOI::OPERAND_PCREL) return false;
  rest.jumps |= rest.has_target;
  key.w[1] = kinds;
  return true;
}

uint64_t text_key_hash(const text_key& key) {
  uint64_t h = 0;
  for (uint64_t w : key.w) h = (h ^ w) * 0x9e3779b97f4a7c15u + (h >> 29);
  return h ^ (h >> 32);
}

// The tag of a key: its hash, and in the low four bits how many of its words
// count (the rest are zero), which is all a record keeps of it.
uint64_t text_key_tag(const text_key& key) {
  size_t words = text_key_words;
  while (words > 0 && key.w[words - 1] == 0) --words;
  return text_key_hash(key) << 4 | words;
}

// The address a branch target operand leads to, as the printer computes it
// from the instruction's end.
uint64_t branch_target_of(const target& t, uint64_t end, int64_t displacement) {
  uint64_t to = end + uint64_t(displacement);
  if (t.mai->getCodePointerSize() == 4) to &= 0xffffffffu;
  return to;
}

// "0x" and the lowercase hex digits of `v`, as the printer spells a target.
void append_target_hex(std::string& out, uint64_t v) {
  char digits[18];
  char* at = digits + sizeof digits;
  do {
    *--at = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  *--at = 'x';
  *--at = '0';
  out.append(at, size_t(digits + sizeof digits - at));
}

// Past this many texts a thread's texts start again: a huge binary must not
// keep one for every distinct instruction. Fewer than a large binary holds:
// the table and its records then span few enough pages that a lookup rarely
// misses the TLB as well, which costs more than printing the rare text that
// was dropped (measured on a binary of 129k functions).
constexpr size_t text_cache_limit = size_t{1} << 15;

// Gives a table of a megabyte or more whole 2 MiB pages of its own, asked to
// be huge pages: each lookup in such a table lands on a page of its own,
// and with small pages nearly every one misses the TLB as well as the
// caches. Smaller tables come from the heap as usual.
template <typename T>
struct big_table_allocator {
  using value_type = T;
  static constexpr size_t huge = size_t{2} << 20;
  static constexpr size_t big = size_t{1} << 20;

  big_table_allocator() = default;
  template <typename U>
  big_table_allocator(const big_table_allocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < big) return std::allocator<T>().allocate(n);
    const size_t whole = (bytes + huge - 1) & ~(huge - 1);
    void* at = std::aligned_alloc(huge, whole);
    if (at == nullptr) throw std::bad_alloc();
    madvise(at, whole, MADV_HUGEPAGE);
    return static_cast<T*>(at);
  }
  void deallocate(T* at, size_t n) {
    if (n * sizeof(T) < big)
      std::allocator<T>().deallocate(at, n);
    else
      std::free(at);
  }
  bool operator==(const big_table_allocator&) const { return true; }
};

// The texts a thread printed, and the target triple they were printed for:
// a binary for another system may print through other assembler settings.
// An open-addressed table of small slots, four to a cache line, each naming
// a record in one character store: the key's words, a branch's
// displacement, the shape number and the text, one after the other. It
// doubles as it fills, staying at most half full. With a large binary the
// table and the store are far bigger than the caches: a hit then reads one
// slot and one stretch of the store, where a slot holding the whole key
// spanned two lines and the text lay elsewhere.
// Each text is kept after the thread's number of its instruction's shape
// (kept_shape_number), which the key decides but for a branch target's
// displacement: the instructions that take the text are numbered for the cost
// tables with no shape found again. A branch's text is kept after its
// displacement and number: another branch of its key has that shape when its
// displacement gives the shape the same code (a call, a jump far away), which
// a short jump's rarely does. The numbers are the thread's for its whole
// life, so they hold after the texts start again.
struct thread_texts {
  // Where a record's text takes the target's address: nowhere (the text is
  // whole), or nowhere because the key's texts are printed each time (the
  // printer showed the address some other way).
  static constexpr uint16_t whole = 0xffff;
  static constexpr uint16_t printed = 0xfffe;
  struct record {
    uint64_t tag = 0;   // the key's tag (text_key_tag)
    uint32_t at = 0;    // where the record's key starts in `chars`
    uint16_t size = 0;  // the text's length; 0 marks an empty slot (no text is empty)
    uint16_t hole = whole;  // or the place of the target's address
  };
  std::string triple;
  std::vector<record, big_table_allocator<record>> slots;
  std::vector<char, big_table_allocator<char>> chars;
  size_t count = 0;

  // Starts again, keeping the table's room: a thread that filled it once
  // fills it again, and growing it anew would fault in fresh pages each time.
  void clear() {
    if (slots.empty())
      slots.assign(1024, record{});
    else
      std::fill(slots.begin(), slots.end(), record{});
    chars.clear();
    count = 0;
  }

  size_t index_of(uint64_t tag) const { return size_t(tag >> 4) & (slots.size() - 1); }

  // Asks for the slot that find(key, tag) reads first, so that work done in
  // the meantime hides its fetch.
  void prefetch(uint64_t tag) const {
    if (slots.empty()) return;
    __builtin_prefetch(slots.data() + index_of(tag));
  }

  // Asks for the record that the slot find(key, tag) reads first names,
  // once that slot is at hand (prefetch asked for it well before).
  void prefetch_record(uint64_t tag) const {
    if (slots.empty()) return;
    const record& s = slots[index_of(tag)];
    if (s.size == 0) return;
    const char* at = chars.data() + s.at;
    __builtin_prefetch(at);
    __builtin_prefetch(at + 64);
  }

  // The slot of `key`, tagged `tag`: the one holding it, or the empty one it
  // would take.
  record& find(const text_key& key, uint64_t tag) {
    const size_t mask = slots.size() - 1;
    const size_t words = tag & 15;
    for (size_t k = index_of(tag);; k = (k + 1) & mask) {
      record& s = slots[k];
      if (s.size == 0) return s;
      if (s.tag == tag && same_words(chars.data() + s.at, key, words)) return s;
    }
  }

  // The first `words` words of `key` are those kept at `at`. Word by word,
  // without a library call: most probes meet their key.
  static bool same_words(const char* at, const text_key& key, size_t words) {
    uint64_t d = 0;
    for (size_t k = 0; k < words; ++k) {
      uint64_t w;
      std::memcpy(&w, at + k * sizeof w, sizeof w);
      d |= w ^ key.w[k];
    }
    return d == 0;
  }

  void grow() {
    std::vector<record, big_table_allocator<record>> old(slots.size() * 2);
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    // The keys are distinct: each takes the first empty slot of its probe.
    for (const record& s : old) {
      if (s.size == 0) continue;
      size_t k = index_of(s.tag);
      while (slots[k].size != 0) k = (k + 1) & mask;
      slots[k] = s;
    }
  }

  void append(const void* data, size_t n) {
    const char* c = static_cast<const char*>(data);
    chars.insert(chars.end(), c, c + n);
  }

  // Keeps `key`, tagged `tag`, with `text` (the target's address cut out at
  // `hole`) and the shape number `shape`, in the empty slot `s`; a branch's
  // `displacement` as well, when `rest` has a target.
  void add(record& s, const text_key& key, uint64_t tag, const text_key_rest& rest,
           std::string_view text, uint16_t hole, uint32_t shape) {
    const size_t words = tag & 15;
    const size_t need =
        words * sizeof(uint64_t) + sizeof(int64_t) + sizeof shape + text.size();
    if (text.empty() || text.size() >= printed || chars.size() + need > UINT32_MAX) return;
    s.tag = tag;
    s.at = uint32_t(chars.size());
    s.size = uint16_t(text.size());
    s.hole = hole;
    append(key.w, words * sizeof(uint64_t));
    if (rest.has_target) append(&rest.displacement, sizeof rest.displacement);
    append(&shape, sizeof shape);
    append(text.data(), text.size());
    if (++count * 2 > slots.size()) grow();
  }

  // Where the shape number of `s`, which holds a record, starts; `target`:
  // its key has a branch target, whose displacement comes before.
  const char* shape_at(const record& s, bool target) const {
    return chars.data() + s.at + (s.tag & 15) * sizeof(uint64_t) +
           (target ? sizeof(int64_t) : 0);
  }

  uint32_t shape_of_record(const record& s, bool target) const {
    uint32_t shape;
    std::memcpy(&shape, shape_at(s, target), sizeof shape);
    return shape;
  }

  // The displacement kept with `s`, whose key has a target.
  int64_t displacement_of_record(const record& s) const {
    int64_t d;
    std::memcpy(&d, shape_at(s, true) - sizeof d, sizeof d);
    return d;
  }

  const char* text_of_record(const record& s, bool target) const {
    return shape_at(s, target) + sizeof(uint32_t);
  }
};

thread_texts& texts_of_thread() {
  thread_local thread_texts t;
  return t;
}

// Called once per decoding call, before its first text.
void prepare_thread_texts(const target& t) {
  thread_texts& tt = texts_of_thread();
  if (!tt.slots.empty() && tt.triple == t.triple.str()) return;
  tt.clear();
  tt.triple = t.triple.str();
}

// Where the text of a branch or call, printed as `text` with its end at
// `end`, takes the target's address: found by printing it again at another
// address and checking that only that address changed.
// thread_texts::printed when the text cannot be made that way.
uint16_t target_hole(decode_pass& p, const llvm::MCInst& mi, bool locked, uint64_t end,
                     const text_key_rest& rest, std::string_view text) {
  // Far enough away that every digit of a nearby target changes.
  const uint64_t other_end = end + 0x1111111111u;
  thread_local std::string again, want;
  again.clear();
  append_text(p.pr.intel, p.t, mi, locked, other_end, p.pr.buf, again);
  if (!rest.has_target) return again == text ? thread_texts::whole : thread_texts::printed;
  want.clear();
  append_target_hex(want, branch_target_of(p.t, end, rest.displacement));
  const size_t at = text.rfind(want);
  if (at == std::string_view::npos || at >= thread_texts::printed) return thread_texts::printed;
  const size_t cut = want.size();
  want.assign(text.substr(0, at));
  append_target_hex(want, branch_target_of(p.t, other_end, rest.displacement));
  want.append(text.substr(at + cut));
  return again == want ? uint16_t(at) : thread_texts::printed;
}

// Appends the one-line Intel text of `mi` to the scratch characters. Most
// instructions of a binary repeat one printed before (a push, a register
// move, a stack load, a jump of one kind elsewhere): those take the text this
// thread printed then, which the printer would print again.
// The key of an instruction's text, made before the text is wanted.
struct keyed_text {
  bool keyed = false;  // the instruction has a key
  text_key key;
  text_key_rest rest;
  uint64_t tag = 0;
};

// Makes the key of `mi`'s text and starts fetching where the thread's texts
// keep it.
void key_text(const target& t, const llvm::MCInst& mi, bool locked, keyed_text& k) {
  k.keyed = make_text_key(t, mi, locked, k.key, k.rest);
  if (!k.keyed) return;
  k.tag = text_key_tag(k.key);
  texts_of_thread().prefetch(k.tag);
}

// `number` is the instruction's kept_shape_number (no_shape_number when no
// shape describes it). The text's record gives it, but for a branch whose
// target's displacement, which the key leaves out, gives the shape another
// code than the record's (most short jumps): that one is numbered here, since
// the cost tables would otherwise find its shape again from the whole
// instruction.
void append_intel_text(decode_pass& p, const llvm::MCInst& mi, bool locked, uint64_t end,
                       const keyed_text& k, uint32_t& number) {
  thread_texts& texts = texts_of_thread();
  number = no_shape_number;
  if (!k.keyed) {
    append_text(p.pr.intel, p.t, mi, locked, end, p.pr.buf, p.sc.chars);
    return;
  }
  const text_key& key = k.key;
  const text_key_rest& rest = k.rest;
  const uint64_t tag = k.tag;
  thread_texts::record* s = &texts.find(key, tag);
  if (s->size != 0) {
    number = texts.shape_of_record(*s, rest.has_target);
    if (rest.has_target && number != no_shape_number &&
        !same_shape_with_immediate(p.t, mi, rest.target_at, texts.displacement_of_record(*s)))
      number = kept_shape_number(p.t, mi, locked);
  }
  if (s->size != 0 && s->hole != thread_texts::printed) {
    const char* text = texts.text_of_record(*s, rest.has_target);
    if (s->hole == thread_texts::whole) {
      p.sc.chars.append(text, s->size);
    } else {
      p.sc.chars.append(text, s->hole);
      append_target_hex(p.sc.chars, branch_target_of(p.t, end, rest.displacement));
      p.sc.chars.append(text + s->hole, s->size - s->hole);
    }
    return;
  }
  const size_t at = p.sc.chars.size();
  append_text(p.pr.intel, p.t, mi, locked, end, p.pr.buf, p.sc.chars);
  if (s->size != 0) return;  // printed every time
  std::string_view text = std::string_view(p.sc.chars).substr(at);
  uint16_t hole = thread_texts::whole;
  thread_local std::string cut;
  if (rest.jumps) {
    hole = target_hole(p, mi, locked, end, rest, text);
    if (hole == thread_texts::printed) {
      // Kept as a mark that this key's texts are printed.
      text = text.substr(0, 1);
    } else if (hole != thread_texts::whole) {
      cut.assign(text.substr(0, hole));
      // The target's digits: all that the branch_target_of hex spells.
      std::string hex;
      append_target_hex(hex, branch_target_of(p.t, end, rest.displacement));
      cut.append(text.substr(hole + hex.size()));
      text = cut;
    }
  }
  if (texts.count >= text_cache_limit) {
    texts.clear();
    s = &texts.find(key, tag);
  }
  const uint32_t shape = kept_shape_number(p.t, mi, locked);
  texts.add(*s, key, tag, rest, text, hole, shape);
  number = shape;
}

// The full Intel text printed anyway: its first word is the mnemonic, and
// the access size is its opcode's, as the printed form of its shape would
// give it.
// `k` is the key of the text, made by key_text when the instruction was
// decoded ahead (decode_further). `number` as append_intel_text gives it.
void print_text_and_facts(decode_pass& p, insn& i, text_span& sp, const llvm::MCInst& mi,
                          bool locked, llvm::ArrayRef<uint8_t> rest, const keyed_text& k,
                          uint32_t& number) {
  const std::optional<uint8_t> size = known_access_size(mi.getOpcode());
  if (size) insn_facts(p.t, i, mi, rest.take_front(i.length), *size);
  append_intel_text(p, mi, locked, i.address + i.length, k, number);
  const std::string_view text = std::string_view(p.sc.chars).substr(sp.text);
  sp.text_size = text_size(text.size());
  sp.mnemonic_size = text_size(mnemonic_of(text).size());
  if (!size)
    insn_facts(p.t, i, mi, rest.take_front(i.length), opcode_access_size(mi.getOpcode(), text));
}

// The facts from the printed form of the instruction's shape, and the text
// only where it is wanted.
void form_facts_and_text(decode_pass& p, insn& i, text_span& sp, const llvm::MCInst& mi,
                         bool locked, llvm::ArrayRef<uint8_t> rest, const printed_form& form) {
  const std::string& mnemonic = p.att ? form.att_mnemonic : form.intel_mnemonic;
  insn_facts(p.t, i, mi, rest.take_front(i.length), form.access_size);
  // A prefix word is no instruction's name: the text says which one it
  // stands before (insn_name), so it is kept even without texts.
  if (p.texts || (p.att ? form.att_prefixed : form.intel_prefixed)) {
    append_text(p.shown, p.t, mi, locked, i.address + i.length, p.pr.buf, p.sc.chars);
    sp.text_size = text_size(p.sc.chars.size() - sp.text);
  } else {
    p.sc.chars += mnemonic;
  }
  sp.mnemonic_size = text_size(mnemonic.size());
}

// A search keeps only the instructions whose mnemonic it accepts, with their
// text and nothing else; the others are forgotten.
void keep_if_searched(decode_pass& p, insn& i, text_span& sp, llvm::MCInst& mi, bool locked,
                      const printed_form& form) {
  const std::string& mnemonic = p.att ? form.att_mnemonic : form.intel_mnemonic;
  if (!p.keep(mnemonic)) {
    drop_last(p.insns, p.sc);
    return;
  }
  append_text(p.shown, p.t, mi, locked, i.address + i.length, p.pr.buf, p.sc.chars);
  sp.text_size = text_size(p.sc.chars.size() - sp.text);
  sp.mnemonic_size = text_size(mnemonic.size());
  sp.ref = p.sc.chars.size();
  if (locked) mi.setFlags(mi.getFlags() | lock_prefix_flag);
  i.inst = mi;
}

// The reference name after the text: a relocation's label, or the label of
// a branch target outside the range; and whether the call never returns.
void set_reference(decode_pass& p, insn& i, text_span& sp) {
  const uint64_t end_addr = i.address + i.length;
  sp.ref = p.sc.chars.size();
  const auto* rel = relocation_within(p.bin, p.section, i.address, end_addr);
  if (rel) {
    p.sc.chars += relocation_label(p.bin, *rel, end_addr);
  } else if (p.labels && i.branch_target &&
             (*i.branch_target < p.range.start || *i.branch_target >= p.range.end)) {
    append_address_label(p.sc.chars, p.bin, p.section, *i.branch_target);
  }
  if (call_never_returns(p.bin, p.section, i, rel)) i.flags |= insn_flag::noreturn;
  sp.ref_size = text_size(p.sc.chars.size() - sp.ref);
}

// An instruction decoded, with its lock prefix folded in, before its record
// is made; with the key of its text when the pass looks texts up.
struct decoded_ahead {
  uint64_t offset = UINT64_MAX;  // where it starts in the range; UINT64_MAX: none
  bool ok = false;               // it decoded
  bool locked = false;
  uint64_t size = 0;  // at most 255
  // Decoded into a whole MCInst, kept packed once the facts are read.
  llvm::MCInst mi;
  keyed_text k;
};

// The pass looks each instruction's text up in the thread's texts.
bool looks_texts_up(const decode_pass& p) { return p.texts && !p.att && !p.keep; }

void decode_ahead(decode_pass& p, uint64_t offset, decoded_ahead& d) {
  d.offset = offset;
  // As a fresh MCInst: a byte that does not decode keeps what the decoder
  // left in it.
  d.mi.clear();
  d.mi.setOpcode(0);
  d.mi.setFlags(0);
  d.mi.setLoc(llvm::SMLoc());
  const uint64_t address = p.range.start + offset;
  const llvm::ArrayRef<uint8_t> rest = p.bytes.drop_front(offset);
  d.ok = decoded(p.dis, d.mi, d.size, rest, address);
  if (!d.ok) return;
  d.locked = d.mi.getOpcode() == p.lock_op &&
             fold_lock_prefix(p.dis, p.lock_op, p.next, d.mi, d.size, rest, address);
  if (d.size > 255) d.size = 255;  // x86 instructions are at most 15 bytes
  if (looks_texts_up(p)) key_text(p.t, d.mi, d.locked, d.k);
}

// Where texts are looked up, decodes and keys the instructions that follow
// the first of the ring up to ahead_depth in all, and asks for the record of
// the second, whose slot was asked for when it was decoded: the thread's
// texts are far larger than the caches, and each lookup then finds its slot
// and its record fetched during the work on the instructions before it.
void decode_further(decode_pass& p) {
  while (p.filled < ahead_depth) {
    const decoded_ahead& last = p.ahead[(p.head + p.filled - 1) % ahead_ring];
    if (!last.ok || last.offset + last.size >= p.bytes.size()) break;
    decode_ahead(p, last.offset + last.size, p.ahead[(p.head + p.filled) % ahead_ring]);
    ++p.filled;
  }
  if (p.filled < 2) return;
  const decoded_ahead& second = p.ahead[(p.head + 1) % ahead_ring];
  if (second.ok && second.k.keyed) texts_of_thread().prefetch_record(second.k.tag);
}

// Decodes the instruction at `offset` into the range; the bytes it covers.
uint64_t decode_one(decode_pass& p, uint64_t offset) {
  insn& i = p.insns.emplace_back();
  text_span& sp = p.sc.spans.emplace_back();
  sp.text = p.sc.chars.size();
  i.address = p.range.start + offset;
  llvm::ArrayRef<uint8_t> rest = p.bytes.drop_front(offset);
  if (p.filled == 0 || p.ahead[p.head].offset != offset) {
    p.filled = 1;
    decode_ahead(p, offset, p.ahead[p.head]);
  }
  if (looks_texts_up(p)) decode_further(p);
  // Taken off the ring; the ring's room keeps it until this call returns.
  decoded_ahead& cur = p.ahead[p.head];
  p.head = (p.head + 1) % ahead_ring;
  --p.filled;
  llvm::MCInst& mi = cur.mi;
  if (!cur.ok) {
    record_undecodable(p, i, sp, mi, rest[0]);
    return 1;
  }
  const bool locked = cur.locked;
  i.length = uint8_t(cur.size);
  // The texts are printed before the lock bit is set: they spell the
  // prefix themselves.
  if (looks_texts_up(p)) {
    uint32_t number = no_shape_number;
    print_text_and_facts(p, i, sp, mi, locked, rest, cur.k, number);
    if (p.numbered) p.sc.numbers.push_back(number);
  } else {
    uint32_t number = no_shape_number;
    const printed_form& form =
        printed_form_of(p.t, mi, locked, i.address + i.length, p.pr, number);
    if (p.numbered) p.sc.numbers.push_back(number);
    if (p.keep) {
      // Only the kept text is printed, and only what it shows is kept.
      const uint64_t length = i.length;
      keep_if_searched(p, i, sp, mi, locked, form);
      return length;
    }
    form_facts_and_text(p, i, sp, mi, locked, rest, form);
  }
  if (locked) mi.setFlags(mi.getFlags() | lock_prefix_flag);
  i.inst = mi;
  set_reference(p, i, sp);
  return i.length;
}

// Hands the decoded instructions and their texts to `f`, and gives back the
// scratch of a huge function.
void finish_func(decode_scratch& sc, bool direct, func& f) {
  if (!direct) move_exactly(sc.insns, f);
  place_texts(sc, f);
  // In exactly their room: every function of a binary may keep them.
  if (f.shape_thread != 0 && sc.numbers.size() == f.insns.size())
    f.shape_numbers.assign(sc.numbers.begin(), sc.numbers.end());
  else
    f.shape_thread = 0;
  if (sc.insns.capacity() > scratch_keep || sc.spans.capacity() > scratch_keep) {
    sc.insns = {};
    sc.spans = {};
    sc.chars = {};
    sc.numbers = {};
  }
}

}  // namespace

const reg_model& regs_of_func(const func& f) {
  static const reg_model no_model;
  return f.binary && f.binary->target ? f.binary->target->regs : no_model;
}

std::unique_ptr<func> decode_func(const binary& bin, uint32_t section, uint64_t lo, uint64_t hi,
                                  std::string_view name, bool att,
                                  llvm::function_ref<bool(std::string_view)> keep, bool texts,
                                  const std::string_view* demangled, bool labels) {
  std::unique_ptr<func> f = named_func(bin, section, lo, name, demangled);
  const target* tp = bin.target.get();
  if (!tp || section >= bin.sections.size()) return f;
  const target& t = *tp;
  const struct section& s = bin.sections[section];

  const code_range range = clamp_to_contents(s, lo, hi);
  f->lo = range.start;
  f->hi = range.end < range.start ? range.start : range.end;
  if (range.start >= range.end) return f;

  std::optional<decode_tools> tools = make_tools(t, att);
  if (!tools) return f;

  const uint64_t n = range.end - range.start;
  decode_scratch& sc = thread_scratch();
  // A large function is decoded straight into its own vector: a copy from
  // the scratch would hold it twice at once. The slack of that vector lies in
  // pages that are never written.
  const bool direct = insn_estimate(n) > scratch_keep;
  std::vector<insn>& insns = direct ? f->insns : sc.insns;
  start_scratch(sc, insns, n);

  llvm::SmallString<128> buf;
  decoded_ahead ahead[ahead_ring];
  decode_pass p{bin,
                t,
                section,
                range,
                llvm::ArrayRef<uint8_t>(s.contents).slice(range.start - s.address, n),
                att,
                texts,
                labels,
                // Every instruction but a search's is numbered by its shape
                // (where printing its text gave the number); the cost tables
                // look their forms up by the same numbers on this thread.
                !keep,
                keep,
                *tools->dis,
                printers{*tools->intel, tools->att.get(), buf},
                att ? *tools->att : *tools->intel,
                lock_prefix_opcode(t),
                sc,
                insns,
                *f,
                llvm::MCInst(),
                ahead};
  if (p.numbered) f->shape_thread = shape_thread_token();
  if (texts && !att && !keep) prepare_thread_texts(t);
  for (uint64_t offset = 0; offset < n;) offset += decode_one(p, offset);
  finish_func(sc, direct, *f);
  set_probe_bits(bin, *f, range.end);
  return f;
}

std::pair<uint64_t, uint64_t> decoded_range(const binary& bin, uint32_t section, uint64_t lo,
                                            uint64_t hi) {
  if (section >= bin.sections.size()) return {lo, lo};
  const code_range range = clamp_to_contents(bin.sections[section], lo, hi);
  return {range.start, range.end < range.start ? range.start : range.end};
}

void decode_facts(const binary& bin, uint32_t section, uint64_t lo, uint64_t hi,
                  llvm::function_ref<bool(const insn&)> visit) {
  const target* tp = bin.target.get();
  if (!tp || section >= bin.sections.size()) return;
  const target& t = *tp;
  const struct section& s = bin.sections[section];
  const code_range range = clamp_to_contents(s, lo, hi);
  if (range.start >= range.end) return;
  const std::unique_ptr<llvm::MCDisassembler> dis(
      t.llvm_target->createMCDisassembler(*t.sti, *t.ctx));
  if (!dis) return;
  const uint64_t n = range.end - range.start;
  const llvm::ArrayRef<uint8_t> bytes =
      llvm::ArrayRef<uint8_t>(s.contents).slice(range.start - s.address, n);
  const unsigned lock_op = lock_prefix_opcode(t);
  llvm::MCInst next;
  for (uint64_t offset = 0; offset < n;) {
    insn i;
    i.address = range.start + offset;
    const llvm::ArrayRef<uint8_t> rest = bytes.drop_front(offset);
    uint64_t size = 0;
    llvm::MCInst mi;
    if (!decoded(*dis, mi, size, rest, i.address)) {
      i.inst = mi;
      i.length = 1;
      i.flags = insn_flag::undecodable;
    } else {
      const bool locked = fold_lock_prefix(*dis, lock_op, next, mi, size, rest, i.address);
      i.length = uint8_t(std::min<uint64_t>(size, 255));
      // No instruction's results depend on the access size its text names.
      insn_facts(t, i, mi, rest.take_front(i.length), 0);
      if (locked) mi.setFlags(mi.getFlags() | lock_prefix_flag);
      i.inst = mi;
      const auto* rel = relocation_within(bin, section, i.address, i.address + i.length);
      if (call_never_returns(bin, section, i, rel)) i.flags |= insn_flag::noreturn;
    }
    if (!visit(i)) return;
    offset += i.length;
  }
}

std::string reference_name(const func& f, const insn& in) {
  if (!in.ref().empty() || !in.branch_target || f.binary == nullptr ||
      (*in.branch_target >= f.lo && *in.branch_target < f.hi))
    return std::string(in.ref());
  // A relocation's label is made with or without labels.
  if (relocation_within(*f.binary, f.section, in.address, in.address + in.length) != nullptr)
    return std::string(in.ref());
  return address_label(*f.binary, f.section, *in.branch_target);
}

std::unique_ptr<func> decode_symbol_facts(const binary& bin, const symbol& s, uint64_t max_bytes) {
  if (s.size == 0 || s.size > max_bytes) return nullptr;
  // A size past the top of the address space reads to the top.
  const uint64_t hi = s.size > UINT64_MAX - s.address ? UINT64_MAX : s.address + s.size;
  std::unique_ptr<func> f =
      decode_func(bin, s.section, s.address, hi, s.name, /*att=*/false, {}, /*texts=*/false);
  if (!f || f->insns.empty()) return nullptr;
  return f;
}

}  // namespace qelt
