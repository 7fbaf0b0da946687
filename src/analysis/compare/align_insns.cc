#include "analysis/compare/align_insns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "absl/container/btree_map.h"
#include "analysis/compare/myers.h"
#include "analysis/compare/operations.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"

namespace qelt {

namespace {

// The region's instructions, in address order; none without a function.
struct insn_list {
  const func* f = nullptr;
  std::span<const uint32_t> idx;

  explicit insn_list(const region_analysis& r) {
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

// What the byte comparison reads of one instruction, gathered once so that
// the alignment's many comparisons stay cheap.
struct code_facts {
  uint8_t length = 0;
  bool readable = false;  // `bytes` holds all `length` bytes
  uint32_t opcode = 0;
  const uint8_t* bytes = nullptr;
  std::string_view ref;
};

std::vector<code_facts> facts_of(const insn_list& l) {
  std::vector<code_facts> out;
  out.reserve(l.idx.size());
  for (uint32_t i : l.idx) {
    const insn& in = l.f->insns[i];
    const llvm::ArrayRef<uint8_t> b = bytes_of(*l.f, in);
    out.push_back({in.length, b.size() == in.length, in.inst.getOpcode(), b.data(), in.ref()});
  }
  return out;
}

// Same length and either no bytes, the same bytes, or the same opcode with
// the same symbolic target (a call or jump whose displacement changed only
// because code moved).
bool same_code(const code_facts& a, const code_facts& b) {
  if (a.length != b.length) return false;
  if (a.length == 0) return true;
  if (a.readable && b.readable && std::memcmp(a.bytes, b.bytes, a.length) == 0) return true;
  return !a.ref.empty() && a.ref == b.ref && a.opcode == b.opcode;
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

byte_diff compare_bytes(const region_analysis& a, const region_analysis& b) {
  const insn_list xa(a), xb(b);
  byte_diff out;
  out.size_delta = byte_size(xb) - byte_size(xa);
  const std::optional<int32_t> n = xa.length(), m = xb.length();
  std::optional<int32_t> edits;
  if (n && m) {
    const std::vector<code_facts> fa = facts_of(xa), fb = facts_of(xb);
    edits = myers_edits(
        *n, *m,
        [&](int32_t i, int32_t j) {
          return same_code(fa[static_cast<size_t>(i)], fb[static_cast<size_t>(j)]);
        },
        align_limit);
  }
  if (!edits) {
    const size_t longer = std::max(xa.idx.size(), xb.idx.size());
    out.insns_differ = static_cast<uint32_t>(std::min<size_t>(longer, UINT32_MAX));
    return out;
  }
  // Each side's aligned instructions are the same ones, (n + m - edits) / 2;
  // a replaced instruction counts once.
  const int64_t aligned = (int64_t{*n} + *m - *edits) / 2;
  out.insns_differ = static_cast<uint32_t>(std::max(*n, *m) - aligned);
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
