#include "report/json_analysis.h"

#include <optional>
#include <string>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/cpu.h"
#include "report/align_insns.h"
#include "report/json_members.h"
#include "report/json_region.h"
#include "report/json_values.h"
#include "report/pair_regions.h"
#include "report/pair_units.h"
#include "report/report_options.h"

namespace qelt {

namespace {

void json_cpus(llvm::json::OStream& json, std::span<const cpu_model* const> cpus) {
  json.attributeArray("cpus", [&] {
    for (const cpu_model* cpu : cpus) {
      if (!cpu) continue;
      json.object([&] {
        json.attribute("name", json_text(cpu->name));
        json.attribute("model_of", json_text(cpu->model_of));
        json.attribute("dispatch_width", cpu->dispatch_width);
        json.attribute("dispatch_override", cpu->dispatch_override);
        json.attribute("memory_renaming", cpu->traits && cpu->traits->memory_renaming);
        json.attribute("tavlo_arch", json_text(cpu->traits ? cpu->traits->tavlo_arch : ""));
      });
    }
  });
}

bool present(std::optional<uint64_t> index, std::span<const region_analysis> list) {
  return index && *index < list.size();
}

// The address of the instruction at `position` of the region's sorted list.
llvm::json::Value position_addr(const region_analysis& ra, int32_t position) {
  if (!ra.func || position < 0 || size_t(position) >= ra.insns.size()) return nullptr;
  const uint32_t i = ra.insns[position];
  if (i >= ra.func->insns.size()) return nullptr;
  return ra.func->insns[i].address;
}

void json_diff(llvm::json::OStream& json, const region_analysis& a, const region_analysis& b,
               bool source) {
  json.attributeObject("a", [&] { json_region(json, a, source); });
  json.attributeObject("b", [&] { json_region(json, b, source); });
  json_bytes(json, compare_bytes(a, b));
  json.attributeArray("opcodes", [&] {
    for (const opcode_delta& d : opcode_deltas(a, b))
      json.object([&] {
        json.attribute("mnemonic", json_text(d.mnemonic));
        json.attribute("a", d.a);
        json.attribute("b", d.b);
      });
  });
  json.attributeArray("unit_pairs", [&] {
    for (const unit_pair& up : pair_units(a, b))
      json.object([&] {
        json.attribute("a", up.a);
        json.attribute("b", up.b);
        json.attributeArray("path_pairs", [&] {
          for (const auto& [pa, pb] : up.path_pairs)
            json.array([&] {
              json.value(pa);
              json.value(pb);
            });
        });
      });
  });
  if (std::optional<std::vector<align_op>> steps = align_insns(a, b))
    json.attributeArray("alignment", [&] {
      for (const align_op& step : *steps)
        json.object([&] {
          json.attribute("op", std::string(1, step.op));
          if (step.a) json.attribute("a", position_addr(a, *step.a));
          if (step.b) json.attribute("b", position_addr(b, *step.b));
        });
    });
}

}  // namespace

void json_analysis_body(const json_analysis_ctx& ctx, llvm::json::OStream& json) {
  json_cpus(json, ctx.cpus);
  if (ctx.overview && !ctx.two_builds) {
    json.attributeArray("functions", [&] {
      for (const region_analysis& ra : ctx.a) json.object([&] { json_function_members(json, ra); });
    });
    return;
  }
  if (ctx.overview) {
    json.attributeArray("functions", [&] {
      for (const region_pair& p : ctx.pairs)
        json.object([&] {
          json_function_summary(json, "a", ctx.a, p.a);
          json_function_summary(json, "b", ctx.b, p.b);
          if (present(p.a, ctx.a) && present(p.b, ctx.b))
            json_bytes(json, pair_bytes(p, ctx.a[*p.a], ctx.b[*p.b]));
        });
    });
    return;
  }
  if (ctx.two_builds) {
    json.attributeArray("diffs", [&] {
      for (const region_pair& p : ctx.pairs) {
        // The driver keeps only two-sided pairs here; any other entry has
        // nothing to compare and is passed over.
        if (!present(p.a, ctx.a) || !present(p.b, ctx.b)) continue;
        json.object([&] { json_diff(json, ctx.a[*p.a], ctx.b[*p.b], ctx.options.source); });
      }
    });
    return;
  }
  json.attributeArray("regions", [&] {
    for (const region_analysis& ra : ctx.a)
      json.object([&] { json_region(json, ra, ctx.options.source); });
  });
}

}  // namespace qelt
