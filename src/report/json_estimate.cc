#include "report/json_estimate.h"

#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "analysis/perf/costs.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "core/absl_view.h"
#include "report/json_members.h"
#include "report/json_values.h"

namespace qelt {

namespace {

void json_chain(llvm::json::OStream& json, llvm::StringRef key, const func& f,
                const dep_chain& c) {
  json_insn_addrs(json, key, f, std::span<const uint32_t>(c.chain.data(), c.chain.size()));
}

void json_path(llvm::json::OStream& json, const func& f, const path_estimate& p) {
  const reg_model& rm = regs_of_func(f);
  json_number(json, "bound", p.bound);
  json.attribute("limiter", std::string(limiter_name(p.limiter)));
  json.attributeObject("bounds", [&] {
    json_number(json, "latency", p.latency);
    json_number(json, "ports", p.ports);
    json_string(json, "ports_unit", ports_unit(p));
    json_number(json, "dispatch", p.dispatch);
  });
  json_number(json, "recurrence", p.recurrence.cycles);
  json_chain(json, "chain", f, p.recurrence);
  // Present only where the recurrence closes over several iterations.
  if (p.recurrence.iterations > 1)
    json_integer(json, "recurrence_iterations", p.recurrence.iterations);
  json.attributeObject("critical_path", [&] {
    json_number(json, "cycles", p.critical_path.cycles);
    json_chain(json, "chain", f, p.critical_path);
  });
  json_number(json, "uops_per_iter", p.uops_per_iter);
  json_number(json, "fused_per_iter", p.fused_per_iter);
  // Present only on paths through a rep string instruction, whose every count
  // adds to the bounds.
  if (!p.per_count_excluded.empty())
    json_insn_addrs(json, "per_count_excluded", f,
                    std::span<const uint32_t>(p.per_count_excluded.data(),
                                              p.per_count_excluded.size()));
  // Present only on paths whose bound rests on LLVM's latency of a division
  // or square root.
  if (!p.llvm_data_dependent.empty())
    json_insn_addrs(json, "llvm_data_dependent", f,
                    std::span<const uint32_t>(p.llvm_data_dependent.data(),
                                              p.llvm_data_dependent.size()));
  // Present only on paths that hold instructions without cost data, which
  // the bounds and the growth leave out.
  if (!p.no_cost_excluded.empty())
    json_insn_addrs(json, "no_cost_excluded", f,
                    std::span<const uint32_t>(p.no_cost_excluded.data(),
                                              p.no_cost_excluded.size()));
  json.attributeArray("ports", [&] {
    for (const port_load& l : p.port_loads)
      json.object([&] {
        json_string(json, "unit", l.unit);
        json_number(json, "load", l.load);
      });
  });
  json.attributeArray("memory_chains", [&] {
    const dep_chain& r = p.recurrence;
    if (r.reg_known && r.reg == -1 && !r.chain.empty())
      json.object([&] {
        json_number(json, "cycles", r.cycles);
        json_chain(json, "chain", f, r);
      });
  });
  json.attributeArray("deps", [&] {
    for (const dep& d : p.deps)
      json.object([&] {
        json_integer(json, "from", d.from < f.insns.size() ? f.insns[d.from].address : 0);
        json_integer(json, "to", d.to < f.insns.size() ? f.insns[d.to].address : 0);
        json_integer(json, "latency", d.latency);
        json.attribute("carried", d.carried);
        json_string(json, "reg", d.reg < 0 ? std::string_view("memory") : rm.unit_name(d.reg));
      });
  });
}

// "growth": the least and most polynomials, the units left out and the rate.
void json_growth(llvm::json::OStream& json, const func_trips& ft, const growth& g) {
  auto poly = [&](llvm::StringRef key, const std::vector<poly_term>& terms) {
    json.attributeArray(key, [&] {
      for (const poly_term& t : terms)
        json.object([&] {
          json_leaves(json, ft, std::span<const uint32_t>(t.monomial.data(), t.monomial.size()));
          json_number(json, "cycles", t.cycles);
        });
    });
  };
  json.attributeObject("growth", [&] {
    poly("least", g.least);
    poly("most", g.most);
    json.attributeArray("unknown_units", [&] {
      for (uint64_t u : g.unknown_units) json.value(u);
    });
    if (g.rate)
      json.attributeObject("rate", [&] {
        json_string(json, "per", g.rate->per);
        json_string(json, "label", g.rate->label);
        json_number(json, "least", g.rate->least);
        json_number(json, "most", g.rate->most);
      });
    if (g.per_call)
      json.attributeObject("per_call", [&] {
        json_number(json, "least", g.per_call->least);
        json_number(json, "most", g.per_call->most);
      });
  });
}

void json_unit_estimate(const json_estimate_ctx& ctx, size_t k) {
  llvm::json::OStream& json = ctx.json;
  const unit& u = ctx.ra.units[k];
  const unit_estimate& e = ctx.result.estimates[k];
  json_string(json, "label", u.label);
  if (u.is_loop() && *u.loop_index < ctx.f.loops.size())
    json.attribute("loop_lo", ctx.f.loops[*u.loop_index].lo);
  else
    json.attribute("loop_lo", nullptr);
  json.attribute("ok", e.status.ok());
  if (!e.status.ok()) json_string(json, "error", from_absl(e.status.message()));
  json_number(json, "bound_min", e.bound_min);
  json_number(json, "bound_max", e.bound_max);
  json.attributeArray("paths", [&] {
    for (const path_estimate& p : e.paths) json.object([&] { json_path(json, ctx.f, p); });
  });
  json_growth(json, ctx.f.trips, ctx.result.unit_growths[k]);
}

std::string ports_text(const measurement& m) {
  std::string out;
  for (const port_term& t : m.ports) {
    if (!out.empty()) out += '+';
    absl::StrAppend(&out, t.count, "*", t.name);
  }
  return out;
}

// The resource and port texts of one region's costs, each made once per
// scheduling class and measured form: most instructions share a few.
struct cost_texts {
  absl::flat_hash_map<uint16_t, std::string> resources;
  absl::flat_hash_map<const measurement*, std::string> ports;
};

const std::string& resources_text(cost_texts& texts, const cpu_model& cpu, const sched_info& s) {
  auto [it, fresh] = texts.resources.try_emplace(s.sched_class);
  if (fresh) it->second = sched_class_resources_text(cpu, s);
  return it->second;
}

const std::string& ports_text(cost_texts& texts, const measurement& m) {
  auto [it, fresh] = texts.ports.try_emplace(&m);
  if (fresh) it->second = ports_text(m);
  return it->second;
}

void json_cost(llvm::json::OStream& json, cost_texts& texts, const cpu_model* cpu,
               const insn& in, const sched_info& s) {
  json_integer(json, "addr", in.address);
  json.attribute("valid", s.valid);
  json_integer(json, "uops", s.uops);
  json_integer(json, "latency", s.latency);
  json_number(json, "rthroughput", s.rthroughput);
  json_string(json, "resources", cpu ? std::string_view(resources_text(texts, *cpu, s)) : "");
  const measurement* m = s.measured.used();
  json_string(json, "source", m ? "tavlo" : "llvm");
  if (!m) return;
  // The fields of a measured form that LLVM's model supplies.
  json.attributeArray("from_llvm", [&] {
    if (s.llvm_ports) json.value("ports");
    if (s.llvm_latency) json.value("latency");
  });
  json.attributeObject("tavlo", [&] {
    json_number(json, "uops", m->uops);
    json_number(json, "slots", m->slots);
    json_number(json, "tp", m->tp);
    json_number(json, "div_cycles", m->div_cycles);
    json_string(json, "ports", ports_text(texts, *m));
    // The table of the CPU whose scheduling model this one shares, for a
    // form the CPU's own table lacks.
    if (s.borrowed && cpu && cpu->borrows_from)
      json_string(json, "arch", cpu->borrows_from->tavlo_arch);
  });
}

}  // namespace

void json_cpu_estimate(const json_estimate_ctx& ctx) {
  llvm::json::OStream& json = ctx.json;
  const cpu_model* cpu = ctx.result.cpu;
  const shared_list<sched_info>& sched = ctx.result.sched;
  const func& f = ctx.f;
  json_string(json, "cpu", cpu ? std::string_view(cpu->name) : "");
  if (cpu && cpu->forms)
    json.attributeObject("tavlo", [&] {
      json_string(json, "arch", cpu->traits ? cpu->traits->tavlo_arch : "");
      json.attribute("matched", ctx.result.coverage.measured);
      json.attribute("insns", ctx.ra.insns.size());
    });
  json.attributeArray("units", [&] {
    for (size_t k = 0; k < ctx.ra.units.size(); ++k)
      json.object([&] { json_unit_estimate(ctx, k); });
  });
  json_growth(json, f.trips, ctx.result.total_growth);
  json_findings(json, ctx.result.findings);
  cost_texts texts;
  json.attributeArray("sched", [&] {
    for (uint32_t i : ctx.ra.insns) {
      if (i >= f.insns.size()) continue;
      json.object([&] { json_cost(json, texts, cpu, f.insns[i], sched[i]); });
    }
  });
}

}  // namespace qelt
