#include "report/json_region.h"

#include <algorithm>
#include <string>

#include "analysis/perf/path_latency.h"
#include "analysis/region_analysis.h"
#include "analysis/trips/trip_text.h"
#include "binary/object/binary.h"
#include "binary/dwarf/dwarf.h"
#include "report/json_estimate.h"
#include "report/json_members.h"
#include "report/json_values.h"
#include "report/spill_notes.h"

namespace qelt {

namespace {

std::string input_key(const func_trips& ft, uint32_t id) {
  return json_key(id < ft.inputs.size() ? ft.inputs[id].key : std::string("?"));
}

bool has_bounds(trip_kind k) { return k == trip_kind::scaling || k == trip_kind::bounded; }

// "inputs": the function's trip inputs, and the note of a trip walk that
// failed.
void json_inputs(llvm::json::OStream& json, const func_trips& ft) {
  json.attributeObject("inputs", [&] {
    if (!ft.note.empty()) json_string(json, "error", ft.note);
    json.attributeArray("leaves", [&] {
      for (const input_leaf& leaf : ft.inputs)
        json.object([&] {
          json_string(json, "key", leaf.key);
          json_string(json, "name", leaf.name);
        });
    });
  });
}

// `key`: {"terms": {input key: coefficient}, "min", "max"}.
void json_form(llvm::json::OStream& json, llvm::StringRef key, const func_trips& ft,
               const sym_form& form) {
  json.attributeObject(key, [&] {
    json.attributeObject("terms", [&] {
      for (const sym_term& t : form.terms)
        json_ratio(json, input_key(ft, t.input), t.coef.num, t.coef.den);
    });
    json_ratio(json, "min", form.lo.num, form.lo.den);
    json_ratio(json, "max", form.hi.num, form.hi.den);
  });
}

// `key`: null without a polynomial, else one {"leaves", "coefficient"} per term.
void json_per_call(llvm::json::OStream& json, llvm::StringRef key, const func_trips& ft,
                   const std::optional<trip_poly>& poly) {
  if (!poly) {
    json.attribute(key, nullptr);
    return;
  }
  json.attributeArray(key, [&] {
    for (const trip_term& t : *poly)
      json.object([&] {
        json_leaves(json, ft, t.monomial);
        json_ratio(json, "coefficient", t.coef.num, t.coef.den);
      });
  });
}

// "trips": the trip record of loop `loop_index` of `f`.
void json_trips(llvm::json::OStream& json, const func& f, uint32_t loop_index) {
  const func_trips& ft = f.trips;
  const loop_trip& t = trip_of(ft, loop_index);
  json.attributeObject("trips", [&] {
    json.attribute("kind", trip_kind_name(t.kind));
    json_string(json, "text", trip_text(ft, t));
    if (has_bounds(t.kind)) {
      json_form(json, "least", ft, t.least);
      json_form(json, "most", ft, t.most);
    }
    json.attribute("early_exit", t.early_exit);
    if (!t.why.empty()) json_string(json, "why", t.why);
    json_per_call(json, "per_call_least", ft, t.per_call_least);
    json_per_call(json, "per_call_most", ft, t.per_call_most);
    if (!t.assumes.empty())
      json.attributeArray("assumes", [&] {
        for (const input_order& o : t.assumes)
          json.object([&] {
            json_string(json, "smaller", input_key(ft, o.smaller));
            json_string(json, "larger", input_key(ft, o.larger));
            // factor·smaller + plus < larger; factor written only when it
            // is not 1, plus only when the order weighs more inputs.
            if (!(o.factor == rational{1, 1})) json_ratio(json, "factor", o.factor.num, o.factor.den);
            if (!o.more.empty())
              json.attributeObject("plus", [&] {
                for (const order_term& m : o.more)
                  json_ratio(json, input_key(ft, m.input), m.factor.num, m.factor.den);
              });
          });
      });
    // Only where --assume fixed the answer: no input is taken as large in it.
    if (t.fixed_inputs) json.attribute("fixed_inputs", true);
  });
}

// `key`: the address of the first instruction of each of the blocks `blocks`.
void json_block_addrs(llvm::json::OStream& json, llvm::StringRef key, const func& f,
                      std::span<const uint32_t> blocks) {
  json.attributeArray(key, [&] {
    for (uint32_t b : blocks)
      if (b < f.blocks.size() && f.blocks[b].first < f.insns.size())
        json_integer(json, f.insns[f.blocks[b].first].address);
  });
}

void json_loops(llvm::json::OStream& json, const region_analysis& ra, const func& f) {
  json.attributeArray("loops", [&] {
    for (uint32_t k = 0; k < f.loops.size(); ++k) {
      const loop& l = f.loops[k];
      const region_summary& s = ra.loop_summaries[k];
      json.object([&] {
        json.attribute("lo", l.lo);
        json.attribute("hi", l.hi);
        json.attribute("depth", l.depth);
        json.attribute("innermost", l.innermost);
        json.attribute("insns", s.insns);
        json.attribute("calls", s.calls > 0);
        json.attribute("internal_branches", s.branches >= 2);
        json.attribute("cond_branches", s.cond_branches);
        json_classes(json, s.classes);
        json.attribute("in_region", bool(ra.loops_in_region[k]));
        json_trips(json, f, k);
      });
    }
  });
}

// The function's cycles that are no loop, each with the blocks control
// enters it at.
void json_irreducible(llvm::json::OStream& json, const region_analysis& ra, const func& f) {
  json.attributeArray("irreducible_cycles", [&] {
    for (size_t k = 0; k < f.irreducible.size(); ++k)
      json.object([&] {
        const irreducible_cycle& c = f.irreducible[k];
        json_block_addrs(json, "entries", f, c.entries);
        json_block_addrs(json, "blocks", f, c.blocks);
        json.attribute("insns", c.insns.size());
        json.attribute("in_region", bool(ra.cycles_in_region[k]));
      });
  });
}

void json_spills(llvm::json::OStream& json, const func& f) {
  const reg_model& rm = regs_of_func(f);
  json.attributeArray("spills", [&] {
    for (const spill_slot& slot : f.spill_slots)
      json.object([&] {
        json_string(json, "slot", slot_text(rm, slot));
        json.attribute("width", slot.width);
        json.attribute("class", std::string(reg_class_name(slot.cls)));
        json.attribute("confidence", slot.confidence == 1 ? "high" : "medium");
        json_insn_addrs(json, "stores", f, slot.stores);
        json_insn_addrs(json, "reloads", f, slot.reloads);
        json_insn_addrs(json, "folded", f, slot.folded);
      });
  });
}

llvm::json::Value loop_lo(const func& f, const unit& u) {
  if (!u.is_loop() || *u.loop_index >= f.loops.size()) return nullptr;
  return f.loops[*u.loop_index].lo;
}

void json_units(llvm::json::OStream& json, const region_analysis& ra, const func& f) {
  json.attributeArray("units", [&] {
    for (const unit& u : ra.units)
      json.object([&] {
        json_string(json, "label", u.label);
        json.attribute("kind", u.is_loop() ? "loop" : "region");
        json.attribute("loop_lo", loop_lo(f, u));
        json_insn_addrs(json, "insns", f, u.insns);
        json_block_addrs(json, "entries", f, u.entries);
        json_block_addrs(json, "blocks", f, u.blocks);
        json.attributeArray("paths", [&] {
          for (const path& p : u.paths)
            json.object([&] {
              json_block_addrs(json, "blocks", f, p.blocks);
              json_insn_addrs(json, "insns", f, p.insns);
            });
        });
        json.attribute("paths_capped", u.paths_capped);
        if (u.is_loop()) json_trips(json, f, *u.loop_index);
      });
  });
}

std::string_view opcode_name(const func& f, const insn& in) {
  if (in.has(insn_flag::undecodable) || !f.binary || !f.binary->target) return "";
  const target& t = *f.binary->target;
  if (in.inst.getOpcode() < t.opcode_names.size()) return t.opcode_names[in.inst.getOpcode()];
  const llvm::MCInstrInfo* mii = t.mii.get();
  if (!mii || in.inst.getOpcode() >= mii->getNumOpcodes()) return "";
  return mii->getName(in.inst.getOpcode());
}

void json_insn(llvm::json::OStream& json, const dwarf_reader* dw, const func& f, const insn& in,
               const note_map& notes,
               uint32_t index, bool source) {
  const reg_model& rm = regs_of_func(f);
  json_integer(json, "addr", in.address);
  json_integer(json, "size", in.length);
  json_string(json, "text", in.text());
  json_string(json, "mnemonic", in.mnemonic());
  json_string(json, "opcode", opcode_name(f, in));
  if (!in.ref().empty()) json_string(json, "ref", in.ref());
  json.attributeArray("flags", [&] {
    for (const insn_flag_name& n : insn_flag_names)
      if (in.has(n.bit)) json_string(json, n.name);
  });
  if (in.innermost_loop && *in.innermost_loop < f.loops.size())
    json_integer(json, "loop", f.loops[*in.innermost_loop].lo);
  else
    json.attribute("loop", nullptr);
  json.attributeArray("live", [&] {
    json_integer(json, in.live_gpr);
    json_integer(json, in.live_vec);
    json_integer(json, in.live_mask);
    json_integer(json, 0);
  });
  json.attributeArray("live_out", [&] {
    for (uint16_t u : regs_of(f.allocatable_touched & in.live_after))
      json_string(json, rm.unit_name(u));
  });
  if (in.lowering != lowering_class::none)
    json_string(json, "category", lowering_class_name(in.lowering));
  if (in.has(insn_flag::opaque))
    json.attribute("probe", "opaque");
  else if (in.has(insn_flag::early_clobber))
    json.attribute("probe", "early-clobber");
  if (auto it = notes.find(index); it != notes.end()) json_string(json, "role", it->second.text());
  if (source && dw != nullptr) {
    if (std::optional<source_line> at = source_frames(*dw, f, in.address)) {
      json_string(json, "file", at->file);
      json.attribute("line", at->line);
      json_string(json, "inlined_from", at->function);
    }
  }
}

}  // namespace

void json_region(llvm::json::OStream& json, const region_analysis& ra, bool source) {
  static const func no_func;
  const func& f = ra.func ? *ra.func : no_func;
  json_function_header(json, ra);
  json.attributeArray("ranges", [&] {
    for (const code_range& r : ra.ranges)
      json.array([&] {
        json.value(r.lo);
        json.value(r.hi);
      });
  });
  json_metrics(json, ra.summary);
  json.attributeObject("frame", [&] {
    json.attribute("size", f.frame_size);
    json.attribute("frame_pointer", f.frame_pointer);
    json.attribute("realign", f.realign);
    json.attribute("pushes", f.pushes);
  });
  json.attribute("cfg_approximate", f.cfg_approximate);
  json_inputs(json, f.trips);
  json_loops(json, ra, f);
  json_irreducible(json, ra, f);
  json_spills(json, f);
  json_units(json, ra, f);
  json.attributeArray("cpus", [&] {
    for (const cpu_result& cr : ra.cpus)
      json.object([&] { json_cpu_estimate({json, cr, ra, f}); });
  });
  note_map notes;
  spill_notes(notes, f, ra.insns);
  json.attributeArray("insns", [&] {
    for (uint32_t i : ra.insns) {
      if (i >= f.insns.size()) continue;
      json.object([&] { json_insn(json, dwarf_of(ra), f, f.insns[i], notes, i, source); });
    }
  });
}

}  // namespace qelt
