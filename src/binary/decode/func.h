// Decoded functions and their instructions. Decoding fills the instruction
// facts; the function analysis and the trip analysis add their results to
// the same record, which is then shared read-only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binary/decode/cfg.h"
#include "binary/decode/spill_slot.h"
#include "binary/decode/trip_records.h"
#include "binary/machine/target.h"
#include "core/compact_optional.h"
#include "binary/decode/packed_inst.h"
#include "llvm/MC/MCInst.h"

namespace qelt {

struct binary;

// Bits of insn::flags. The first seventeen have display names (see
// insn_flag_names); the others are for the analyses only.
namespace insn_flag {
inline constexpr uint32_t branch = 0x1;
inline constexpr uint32_t cond = 0x2;
inline constexpr uint32_t call = 0x4;
inline constexpr uint32_t ret = 0x8;
inline constexpr uint32_t indirect = 0x10;
inline constexpr uint32_t load = 0x20;
inline constexpr uint32_t store = 0x40;
inline constexpr uint32_t zero_idiom = 0x80;
inline constexpr uint32_t vex = 0x100;
inline constexpr uint32_t evex = 0x200;
inline constexpr uint32_t sse = 0x400;
inline constexpr uint32_t partial_write = 0x800;
inline constexpr uint32_t cross_class = 0x1000;  // unnamed
inline constexpr uint32_t lea = 0x2000;
inline constexpr uint32_t trap = 0x4000;
inline constexpr uint32_t undecodable = 0x8000;
inline constexpr uint32_t vzeroupper = 0x10000;
inline constexpr uint32_t fusible = 0x20000;    // unnamed
inline constexpr uint32_t push_pop = 0x40000;   // unnamed
inline constexpr uint32_t nop = 0x80000;        // unnamed
inline constexpr uint32_t dead = 0x100000;
inline constexpr uint32_t opaque = 0x200000;         // unnamed
inline constexpr uint32_t early_clobber = 0x400000;  // unnamed
// A call to a function that never returns (binary/decode/noreturn.h).
inline constexpr uint32_t noreturn = 0x800000;  // unnamed
// No path from the function's entry reaches the instruction (padding after a
// return, bytes after a call that never returns); set by the function
// analysis.
inline constexpr uint32_t unreached = 0x1000000;  // unnamed
}  // namespace insn_flag

struct insn_flag_name {
  uint32_t bit;
  const char* name;
};

// The named flag bits in the order flag lists are printed.
inline constexpr std::array<insn_flag_name, 17> insn_flag_names{{
    {insn_flag::branch, "branch"},
    {insn_flag::cond, "cond"},
    {insn_flag::call, "call"},
    {insn_flag::ret, "ret"},
    {insn_flag::indirect, "indirect"},
    {insn_flag::load, "load"},
    {insn_flag::store, "store"},
    {insn_flag::zero_idiom, "zero-idiom"},
    {insn_flag::vex, "vex"},
    {insn_flag::evex, "evex"},
    {insn_flag::sse, "sse"},
    {insn_flag::partial_write, "partial-write"},
    {insn_flag::lea, "lea"},
    {insn_flag::trap, "trap"},
    {insn_flag::undecodable, "undecodable"},
    {insn_flag::vzeroupper, "vzeroupper"},
    {insn_flag::dead, "dead"},
}};

// How a compiler's lowering produced an instruction, as far as its opcode
// tells.
enum class lowering_class : uint8_t {
  none = 0,
  move = 1,
  extract_insert = 2,
  const_materialize = 3,
  narrowing = 4,
  mask_convert = 5,
  gather_setup = 6,
};

inline constexpr std::array<const char*, 7> lowering_class_names{
    "-", "move", "extract_insert", "const_materialize", "narrowing", "mask_convert",
    "gather_setup"};

inline const char* lowering_class_name(lowering_class c) {
  auto i = static_cast<size_t>(c);
  return i < lowering_class_names.size() ? lowering_class_names[i] : "-";
}

// One decoded instruction. The function analysis fills live_after, block,
// innermost_loop, live_gpr, live_vec and live_mask, sets the dead flag and
// may reset lowering; decoding fills every other field. The memory fields
// (displacement, base, index, scale, access_size, rip_relative and
// segment_override) mean something only when has_memory is set. There is one
// record per instruction of every decoded function, so the fields are laid
// out without padding: the wide ones first, the optional numbers in compact
// form, the bytes last. The texts lie in the function's `texts`, one after
// the other from `chars`: the text (or, decoded without texts, the mnemonic
// alone), then the reference name; the record keeps their lengths.
struct insn {
  uint64_t address = 0;
  packed_inst inst;
  const char* chars = nullptr;
  reg_set uses;
  reg_set defs;
  reg_set live_after;
  int64_t displacement = 0;
  uint32_t flags = 0;  // insn_flag bits
  uint32_t block = 0;
  uint32_t ref_size = 0;
  int16_t base = -1;  // unit; -1 for none and for RIP
  int16_t index = -1;
  int16_t copy_source = -1;
  int16_t merge_dest = -1;
  index_optional<uint32_t> innermost_loop;
  uint16_t text_size = 0;
  packed_optional<uint64_t> branch_target;  // direct branches and calls
  uint8_t mnemonic_size = 0;
  uint8_t scale = 1;
  uint8_t access_size = 0;  // bytes; 0 unknown, always 0 for LEA
  bool rip_relative = false;
  bool segment_override = false;
  bool has_memory = false;  // an LEA counts
  uint8_t length = 0;
  uint8_t vector_width = 0;  // bytes of the widest explicit vector register
  lowering_class lowering = lowering_class::none;
  uint8_t live_gpr = 0;
  uint8_t live_vec = 0;
  uint8_t live_mask = 0;

  bool has(uint32_t flag_bits) const { return (flags & flag_bits) != 0; }
  // Intel or AT&T text; ".byte 0x06" when undecodable; empty when decoded
  // without texts.
  std::string_view text() const { return {chars, text_size}; }
  // The text up to its first blank (all of it when undecodable), also when
  // decoded without texts.
  std::string_view mnemonic() const { return {chars, mnemonic_size}; }
  // Relocation name, or label of an outside branch target; empty otherwise.
  std::string_view ref() const {
    return {chars ? chars + std::max<size_t>(text_size, mnemonic_size) : nullptr, ref_size};
  }
};

// One decoded function with everything the analyses add to it.
struct func {
  const ::qelt::binary* binary = nullptr;  // not owned
  std::string name;                        // raw symbol name
  std::string demangled;
  uint32_t section = 0;
  uint64_t lo = 0;  // first decoded address
  uint64_t hi = 0;  // end of the decoded range, exclusive
  std::vector<insn> insns;
  // The characters that the instructions' text, mnemonic and ref views point
  // into, in one block that stays put when the record moves; copies of the
  // record share it.
  std::shared_ptr<const char[]> texts;
  // Decoded for anything but a search: each instruction's shape number on the
  // decoding thread (binary/decode/insn_shape.h), which is shape_thread;
  // no_shape_number for an instruction without one, or one whose number
  // decoding did not find (a branch whose text was kept for a branch of
  // another shape: the text's record leaves the displacement out). Every
  // other thread numbers its shapes its own way and finds the shapes again.
  std::vector<uint32_t> shape_numbers;
  uint32_t shape_thread = 0;
  std::vector<block> blocks;
  std::vector<uint32_t> block_order;
  std::vector<loop> loops;
  std::vector<irreducible_cycle> irreducible;
  uint32_t gpr_avail = 0;
  uint32_t vec_avail = 0;
  uint32_t mask_avail = 0;
  int64_t frame_size = 0;
  uint32_t realign = 0;
  uint32_t pushes = 0;
  bool frame_pointer = false;
  std::vector<spill_slot> spill_slots;
  std::vector<uint32_t> callee_saved_saves;
  std::vector<uint32_t> callee_saved_restores;
  std::vector<uint32_t> invariant_loads;
  bool cfg_approximate = false;
  reg_set regs_touched;
  reg_set allocatable_touched;
  func_trips trips;
};

// The register model of the function's target; an empty model for a record
// without a binary or target.
const reg_model& regs_of_func(const func& f);

// Index of the instruction that starts exactly at `address`, if any (the
// instructions are in address order).
inline std::optional<uint32_t> insn_at(const func& f, uint64_t address) {
  auto it = std::lower_bound(f.insns.begin(), f.insns.end(), address,
                             [](const insn& i, uint64_t a) { return i.address < a; });
  if (it == f.insns.end() || it->address != address) return std::nullopt;
  return static_cast<uint32_t>(it - f.insns.begin());
}

}  // namespace qelt
