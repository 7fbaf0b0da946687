#include "analysis/compare/align_insns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "analysis/compare/myers.h"
#include "analysis/compare/operations.h"
#include "analysis/analysis_caches.h"
#include "analysis/region_analysis.h"
#include "binary/object/addressed.h"
#include "binary/object/binary.h"
#include "binary/decode/func.h"
#include "llvm/MC/MCRegisterInfo.h"

namespace qelt {

namespace {

// The region's instructions, in address order; none without a function.
struct insn_list {
  const func* f = nullptr;
  std::span<const uint32_t> idx;
  const analysis_caches* caches = nullptr;

  explicit insn_list(const region_analysis& r) : caches(r.caches) {
    if (r.func) {
      f = r.func.get();
      idx = r.insns;
    }
  }
  const insn& operator[](int32_t pos) const { return f->insns[idx[static_cast<size_t>(pos)]]; }
  // Sequence length for the alignment; a list beyond 32 bits cannot align.
  std::optional<int32_t> length() const {
    if (idx.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    return static_cast<int32_t>(idx.size());
  }
};

// The instruction's bytes from its function's section; empty when they lie
// outside the section's contents.
llvm::ArrayRef<uint8_t> bytes_of(const func& f, const insn& in) {
  if (!f.binary || f.section >= f.binary->sections.size()) return {};
  const section& sec = f.binary->sections[f.section];
  if (in.address < sec.address) return {};
  const uint64_t off = in.address - sec.address;
  if (off > sec.contents.size() || sec.contents.size() - off < in.length) return {};
  return sec.contents.slice(off, in.length);
}

// What the code comparison reads of one instruction, gathered once so that
// the alignment's many comparisons stay cheap.
struct code_facts {
  const insn* in = nullptr;
  uint8_t length = 0;
  bool readable = false;  // `bytes` holds all `length` bytes
  uint32_t opcode = 0;
  uint32_t operation = 0;
  const uint8_t* bytes = nullptr;
  std::string_view ref;
  // What a RIP-relative operand or a branch out of the region addresses in a
  // linked file (addressed_place).
  std::optional<addressed> place;
  // A direct branch to an instruction of the region: the compared position
  // of its target (the first one at or after it that is compared).
  std::optional<int32_t> branch_to;
  // The operand that holds a RIP-relative displacement.
  std::optional<unsigned> displacement;
  // Read-only data that reads as a jump table of the function (32-bit
  // entries counted from the table, each reaching into the function): its
  // first entries' targets as offsets from the function's start. A table
  // moves with the data and its entries with the code, but these do not.
  std::vector<uint64_t> table;
};

// The region's instructions as the code comparison sees them: every one but
// the padding (nops), whose length follows the layout.
struct compared_list {
  std::vector<int32_t> positions;  // positions in the region's list
  std::vector<code_facts> facts;   // one per compared position
};

// The operand index of the displacement of a RIP-relative memory operand.
std::optional<unsigned> rip_displacement_operand(const func& f, const insn& in) {
  if (!in.has_memory || !in.rip_relative || !f.binary || !f.binary->target) return std::nullopt;
  const llvm::MCRegisterInfo& mri = *f.binary->target->mri;
  const unsigned n = in.inst.getNumOperands();
  for (unsigned k = 0; k + 3 < n; ++k) {
    const llvm::MCOperand base = in.inst.getOperand(k);
    if (base.isReg() && base.getReg() && std::string_view(mri.getName(base.getReg())) == "RIP")
      return k + 3;
  }
  return std::nullopt;
}

std::vector<uint64_t> jump_table(const func& f, uint64_t table, const addressed& place) {
  std::vector<uint64_t> out;
  const std::string& bytes = place.constant;
  for (size_t k = 0; k + 4 <= bytes.size(); k += 4) {
    int32_t entry = 0;
    std::memcpy(&entry, bytes.data() + k, 4);  // little-endian x86-64 data
    const uint64_t to = table + static_cast<uint64_t>(int64_t{entry});
    if (to < f.lo || to >= f.hi) return {};
    out.push_back(to - f.lo);
  }
  return out;
}

compared_list compared_of(const insn_list& l) {
  compared_list out;
  if (!l.f) return out;
  const func& f = *l.f;
  // The compared position of each region position; nops take the next one.
  std::vector<int32_t> at(l.idx.size() + 1);
  int32_t next = 0;
  for (size_t p = 0; p < l.idx.size(); ++p) {
    at[p] = next;
    if (!f.insns[l.idx[p]].has(insn_flag::nop)) {
      out.positions.push_back(static_cast<int32_t>(p));
      ++next;
    }
  }
  at[l.idx.size()] = next;
  // The region's instruction addresses, ascending, for branch targets.
  std::vector<uint64_t> addresses;
  addresses.reserve(l.idx.size());
  for (uint32_t i : l.idx) addresses.push_back(f.insns[i].address);
  const bool linked = f.binary && !f.binary->relocatable;
  // The places a linked file's code addresses are named through the run's
  // caches of its binary; a record without them names none.
  const addressed_index* index =
      linked && l.caches != nullptr ? &addressed_of(l.caches->loaded) : nullptr;

  out.facts.reserve(out.positions.size());
  for (int32_t p : out.positions) {
    const insn& in = f.insns[l.idx[static_cast<size_t>(p)]];
    const llvm::ArrayRef<uint8_t> b = bytes_of(f, in);
    code_facts c;
    c.in = &in;
    c.length = in.length;
    c.readable = b.size() == in.length;
    c.opcode = in.inst.getOpcode();
    c.operation = operation_of(f, in);
    c.bytes = b.data();
    c.ref = in.ref();
    // A branch whose field a relocation fills (an object) is named by its
    // symbolic target, whatever its field holds.
    if (in.branch_target && !in.has(insn_flag::indirect) && (linked || c.ref.empty())) {
      const uint64_t t = *in.branch_target;
      auto it = std::lower_bound(addresses.begin(), addresses.end(), t);
      if (it != addresses.end() && *it == t)
        c.branch_to = at[static_cast<size_t>(it - addresses.begin())];
      else if (index != nullptr)
        c.place = addressed_place(*index, *f.binary, t, 0);
    } else if (linked && c.ref.empty() &&
               (c.displacement = rip_displacement_operand(f, in)) && index != nullptr) {
      const uint64_t t = in.address + in.length + static_cast<uint64_t>(in.displacement);
      c.place = addressed_place(*index, *f.binary, t, in.access_size);
      c.table = jump_table(f, t, *c.place);
    }
    out.facts.push_back(std::move(c));
  }
  return out;
}

// Every operand alike but the one at `skip`.
bool same_operands(const insn& a, const insn& b, std::optional<unsigned> skip) {
  const unsigned n = a.inst.getNumOperands();
  if (n != b.inst.getNumOperands()) return false;
  for (unsigned k = 0; k < n; ++k) {
    if (skip && k == *skip) continue;
    const llvm::MCOperand x = a.inst.getOperand(k), y = b.inst.getOperand(k);
    if (x.isReg() != y.isReg() || x.isImm() != y.isImm()) return false;
    if (x.isReg() && x.getReg() != y.getReg()) return false;
    if (x.isImm() && x.getImm() != y.getImm()) return false;
    if (!x.isReg() && !x.isImm()) return false;
  }
  return true;
}

// The same bytes, as the file holds them.
bool same_bytes(const code_facts& a, const code_facts& b) {
  if (a.length != b.length) return false;
  return a.length == 0 ||
         (a.readable && b.readable && std::memcmp(a.bytes, b.bytes, a.length) == 0);
}

// The same code, whatever the layout: the same bytes, or the same opcode
// with the same symbolic target, or (in a linked file) the same instruction
// addressing the same place; branches inside the region are alike here and
// their targets are compared once aligned (target_map).
bool same_code(const code_facts& a, const code_facts& b) {
  if (a.branch_to || b.branch_to)
    return a.branch_to && b.branch_to && a.operation == b.operation &&
           a.in->mnemonic() == b.in->mnemonic();
  // Places compare where both sides name them (a linked file each); an
  // object against a linked build compares by bytes and symbolic targets.
  if (a.place && b.place) {
    if (!same_place(*a.place, *b.place) && (a.table.empty() || a.table != b.table)) return false;
    // A branch keeps its condition; a short and a near form are one.
    if (a.in->branch_target)
      return b.in->branch_target && a.operation == b.operation &&
             a.in->mnemonic() == b.in->mnemonic();
    return a.opcode == b.opcode && a.displacement == b.displacement &&
           same_operands(*a.in, *b.in, a.displacement);
  }
  if (same_bytes(a, b)) return true;
  return a.length == b.length && !a.ref.empty() && a.ref == b.ref && a.opcode == b.opcode;
}

std::vector<uint32_t> operations_of(const insn_list& l) {
  std::vector<uint32_t> out;
  out.reserve(l.idx.size());
  for (uint32_t i : l.idx) out.push_back(operation_of(*l.f, l.f->insns[i]));
  return out;
}

int64_t byte_size(const insn_list& l) {
  int64_t sum = 0;
  for (uint32_t i : l.idx) sum += l.f->insns[i].length;
  return sum;
}

}  // namespace

std::optional<std::vector<align_op>> align_insns(const region_analysis& a,
                                                 const region_analysis& b) {
  const insn_list xa(a), xb(b);
  const std::optional<int32_t> n = xa.length(), m = xb.length();
  if (!n || !m) return std::nullopt;
  const std::vector<uint32_t> oa = operations_of(xa), ob = operations_of(xb);
  return myers_align(
      *n, *m,
      [&](int32_t i, int32_t j) {
        return oa[static_cast<size_t>(i)] == ob[static_cast<size_t>(j)];
      },
      align_limit);
}

namespace {

// Past this many edits the branches of the aligned code are not followed to
// their targets: the alignment would keep a trace of (edits + 1)^2 values,
// and code changed that much is counted as changed anyway.
constexpr int32_t max_followed_edits = 512;

// Which positions of two sequences an alignment makes counterparts, for the
// targets of branches: aligned positions, and positions the same number of
// steps before one aligned pair (an instruction replaced at a branch
// target). The ends of the two sequences are counterparts.
class target_map {
 public:
  target_map(std::span<const align_op> ops, int32_t n, int32_t m)
      : partner_(static_cast<size_t>(n) + 1, -1), next_a_(partner_.size()),
        next_b_(static_cast<size_t>(m) + 1) {
    std::vector<bool> aligned_b(next_b_.size(), false);
    for (const align_op& op : ops)
      if (op.op == '=' && op.a && op.b && *op.a < n && *op.b < m) {
        partner_[static_cast<size_t>(*op.a)] = *op.b;
        aligned_b[static_cast<size_t>(*op.b)] = true;
      }
    partner_[static_cast<size_t>(n)] = m;
    aligned_b[static_cast<size_t>(m)] = true;
    for (int32_t i = n, next = n; i >= 0; --i) {
      if (partner_[static_cast<size_t>(i)] >= 0) next = i;
      next_a_[static_cast<size_t>(i)] = next;
    }
    for (int32_t j = m, next = m; j >= 0; --j) {
      if (aligned_b[static_cast<size_t>(j)]) next = j;
      next_b_[static_cast<size_t>(j)] = next;
    }
  }
  // Positions outside the sequences are counterparts of nothing.
  bool counterparts(int32_t a, int32_t b) const {
    if (a < 0 || b < 0 || static_cast<size_t>(a) >= next_a_.size() ||
        static_cast<size_t>(b) >= next_b_.size())
      return false;
    const int32_t ka = next_a_[static_cast<size_t>(a)], kb = next_b_[static_cast<size_t>(b)];
    return partner_[static_cast<size_t>(ka)] == kb && ka - a == kb - b;
  }

 private:
  std::vector<int32_t> partner_;  // per position of A, its aligned B position or -1
  std::vector<int32_t> next_a_;   // the first aligned A position at or after each
  std::vector<int32_t> next_b_;
};

// The region position a compared position of `l` stands for; the end of
// the region past the last one.
int32_t region_position(const compared_list& l, int32_t compared, int32_t region_size) {
  return compared < static_cast<int32_t>(l.positions.size())
             ? l.positions[static_cast<size_t>(compared)]
             : region_size;
}

}  // namespace

byte_diff compare_bytes(const region_analysis& a, const region_analysis& b) {
  const insn_list xa(a), xb(b);
  byte_diff out;
  out.size_delta = byte_size(xb) - byte_size(xa);
  const compared_list ca = compared_of(xa), cb = compared_of(xb);
  const auto n = static_cast<int32_t>(std::min<size_t>(ca.facts.size(), INT32_MAX));
  const auto m = static_cast<int32_t>(std::min<size_t>(cb.facts.size(), INT32_MAX));
  auto eq = [&](int32_t i, int32_t j) {
    return same_code(ca.facts[static_cast<size_t>(i)], cb.facts[static_cast<size_t>(j)]);
  };
  std::optional<int32_t> edits;
  if (xa.length() && xb.length()) edits = myers_edits(n, m, eq, align_limit);
  if (!edits) {
    const size_t longer = std::max(ca.facts.size(), cb.facts.size());
    out.insns_differ = static_cast<uint32_t>(std::min<size_t>(longer, UINT32_MAX));
    return out;
  }
  // Each side's aligned instructions are the same ones, (n + m - edits) / 2;
  // a replaced instruction counts once.
  const int64_t aligned = (int64_t{n} + m - *edits) / 2;
  int64_t differ = std::max(n, m) - aligned;
  if (*edits <= max_followed_edits)
    if (const std::optional<std::vector<align_op>> ops = myers_align(n, m, eq, *edits)) {
      const target_map targets(*ops, n, m);
      for (const align_op& op : *ops) {
        if (op.op != '=') continue;
        const code_facts& x = ca.facts[static_cast<size_t>(*op.a)];
        const code_facts& y = cb.facts[static_cast<size_t>(*op.b)];
        if (x.branch_to && !targets.counterparts(*x.branch_to, *y.branch_to))
          ++differ;
        else if (!same_bytes(x, y))
          ++out.insns_moved;
      }
    }
  out.insns_differ = static_cast<uint32_t>(std::min<int64_t>(differ, UINT32_MAX));
  return out;
}

std::vector<bool> aligned_code_differs(const region_analysis& a, const region_analysis& b,
                                       std::span<const align_op> alignment) {
  std::vector<bool> out(alignment.size(), false);
  const insn_list xa(a), xb(b);
  if (!xa.f || !xb.f) return out;
  const compared_list ca = compared_of(xa), cb = compared_of(xb);
  const auto size_a = static_cast<int32_t>(xa.idx.size());
  const auto size_b = static_cast<int32_t>(xb.idx.size());
  // Per region position its compared index, -1 for padding.
  auto compared_index = [](const compared_list& l, size_t size) {
    std::vector<int32_t> at(size, -1);
    for (size_t k = 0; k < l.positions.size(); ++k)
      at[static_cast<size_t>(l.positions[k])] = static_cast<int32_t>(k);
    return at;
  };
  const std::vector<int32_t> ia = compared_index(ca, xa.idx.size());
  const std::vector<int32_t> ib = compared_index(cb, xb.idx.size());
  const target_map targets(alignment, size_a, size_b);
  for (size_t k = 0; k < alignment.size(); ++k) {
    const align_op& op = alignment[k];
    if (op.op != '=' || !op.a || !op.b || *op.a < 0 || *op.a >= size_a || *op.b < 0 ||
        *op.b >= size_b)
      continue;
    const int32_t x = ia[static_cast<size_t>(*op.a)], y = ib[static_cast<size_t>(*op.b)];
    // Padding aligned with padding is the same; with code it is not.
    if (x < 0 || y < 0) {
      out[k] = (x < 0) != (y < 0);
      continue;
    }
    const code_facts& fx = ca.facts[static_cast<size_t>(x)];
    const code_facts& fy = cb.facts[static_cast<size_t>(y)];
    if (!same_code(fx, fy)) {
      out[k] = true;
    } else if (fx.branch_to) {
      const int32_t ta = region_position(ca, *fx.branch_to, size_a);
      const int32_t tb = region_position(cb, *fy.branch_to, size_b);
      out[k] = !targets.counterparts(ta, tb);
    }
  }
  return out;
}

std::vector<opcode_delta> opcode_deltas(const region_analysis& a, const region_analysis& b) {
  absl::btree_map<std::string_view, std::pair<int32_t, int32_t>> counts;
  const insn_list xa(a), xb(b);
  for (uint32_t i : xa.idx) ++counts[xa.f->insns[i].mnemonic()].first;
  for (uint32_t i : xb.idx) ++counts[xb.f->insns[i].mnemonic()].second;
  std::vector<opcode_delta> out;
  for (const auto& [mnemonic, c] : counts) {
    if (c.first != c.second) out.push_back({std::string(mnemonic), c.first, c.second});
  }
  auto gap = [](const opcode_delta& d) {
    return static_cast<uint32_t>(std::abs(static_cast<int64_t>(d.a) - d.b));
  };
  // Equal changes keep their ascending mnemonic order.
  std::sort(out.begin(), out.end(), [&](const opcode_delta& x, const opcode_delta& y) {
    if (gap(x) != gap(y)) return gap(x) > gap(y);
    return x.mnemonic < y.mnemonic;
  });
  return out;
}

}  // namespace qelt
