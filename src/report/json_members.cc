#include "report/json_members.h"

#include <string>

#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "report/json_values.h"

namespace qelt {

namespace {

// `key`: {"gpr", "vec", "mask"}.
void json_regclass(llvm::json::OStream& json, llvm::StringRef key, uint32_t gpr, uint32_t vec,
                   uint32_t mask) {
  json.attributeObject(key, [&] {
    json.attribute("gpr", gpr);
    json.attribute("vec", vec);
    json.attribute("mask", mask);
  });
}

}  // namespace

void json_function_header(llvm::json::OStream& json, const region_analysis& ra) {
  static const func no_func;
  const func& f = ra.func ? *ra.func : no_func;
  json_string(json, "label", ra.name);
  json_string(json, "binary", f.binary ? std::string_view(f.binary->file_path) : "");
  json.attributeObject("function", [&] {
    json_string(json, "name", f.name);
    json_string(json, "demangled", f.demangled);
    const bool has_section = f.binary && f.section < f.binary->sections.size();
    json_string(json, "section",
                has_section ? std::string_view(f.binary->sections[f.section].name) : "");
    json.attribute("lo", f.lo);
    json.attribute("hi", f.hi);
  });
  json_regclass(json, "capacity", f.gpr_avail, f.vec_avail, f.mask_avail);
}

void json_metrics(llvm::json::OStream& json, const region_summary& s) {
  json.attributeObject("metrics", [&] {
    json.attribute("insns", s.insns);
    json.attribute("bytes", s.bytes);
    json.attribute("uops", s.uops);
    json.attribute("loops", s.loops);
    json.attribute("irreducible", s.irreducible);
    json.attribute("calls", s.calls);
    json.attribute("branches", s.branches);
    json.attribute("cond_branches", s.cond_branches);
    json.attribute("cond_branches_in_loops", s.cond_branches_in_loops);
    json.attribute("stack_refs", s.stack_refs);
    json.attribute("stack_refs_in_loops", s.stack_refs_in_loops);
    json.attribute("dead_defs", s.dead_defs);
    json.attribute("probes", s.probes);
    json_classes(json, s.classes);
    json.attribute("spill_stores", s.spill_stores);
    json.attribute("spill_reloads", s.spill_reloads);
    json.attribute("spill_folded", s.spill_folded);
    json.attribute("spill_in_loops", s.spill_in_loops);
    json.attribute("spill_in_registers", s.spill_in_registers);
    json.attribute("invariant_loads_in_loops", s.invariant_loads_in_loops);
    json.attribute("callee_saved_saves", s.callee_saved_saves);
    json.attribute("callee_saved_restores", s.callee_saved_restores);
    json_regclass(json, "regs_used", s.regs_used.gpr, s.regs_used.vec, s.regs_used.mask);
    json_regclass(json, "peak_live", s.peak_live.gpr, s.peak_live.vec, s.peak_live.mask);
    json.attributeObject("vector_width_insns", [&] {
      json.attribute("xmm", s.xmm);
      json.attribute("ymm", s.ymm);
      json.attribute("zmm", s.zmm);
    });
    json.attribute("warnings", s.warnings);
    json.attribute("infos", s.infos);
    json.attribute("frame_bytes", s.frame_bytes);
  });
}

void json_findings(llvm::json::OStream& json, std::span<const finding> findings) {
  json.attributeArray("findings", [&] {
    for (const finding& fd : findings)
      json.object([&] {
        json_string(json, "id", fd.id);
        json.attribute("severity", std::string(severity_name(fd.severity)));
        json.attribute("addr", fd.addr);
        json_string(json, "message", fd.message);
      });
  });
}

void json_insn_addrs(llvm::json::OStream& json, llvm::StringRef key, const func& f,
                     std::span<const uint32_t> insns) {
  json.attributeArray(key, [&] {
    for (uint32_t i : insns)
      if (i < f.insns.size()) json_integer(json, f.insns[i].address);
  });
}

void json_classes(llvm::json::OStream& json,
                  std::span<const uint32_t, lowering_class_names.size()> classes) {
  json.attributeObject("classes", [&] {
    for (size_t c = 1; c < classes.size(); ++c) json.attribute(lowering_class_names[c], classes[c]);
  });
}

void json_leaves(llvm::json::OStream& json, const func_trips& ft, std::span<const uint32_t> ids) {
  json.attributeArray("leaves", [&] {
    for (uint32_t id : ids)
      json_string(json, id < ft.inputs.size() ? ft.inputs[id].key : std::string("?"));
  });
}

void json_function_members(llvm::json::OStream& json, const region_analysis& ra) {
  json_function_header(json, ra);
  json_metrics(json, ra.summary);
  if (ra.cpus.empty())
    json_findings(json, {});
  else
    json_findings(json, ra.cpus.front().findings);
}

void json_function_summary(llvm::json::OStream& json, llvm::StringRef key,
                           std::span<const region_analysis> list,
                           std::optional<uint64_t> index) {
  if (!index || *index >= list.size()) {
    json.attribute(key, nullptr);
    return;
  }
  json.attributeObject(key, [&] { json_function_members(json, list[*index]); });
}

void json_bytes(llvm::json::OStream& json, const byte_diff& d) {
  json.attributeObject("bytes", [&] {
    json.attribute("identical", d.insns_differ == 0);
    json.attribute("insns_differ", d.insns_differ);
    json.attribute("insns_moved", d.insns_moved);
    json.attribute("size_delta", d.size_delta);
  });
}

}  // namespace qelt
