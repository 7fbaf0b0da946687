#include "report/json_analysis.h"

#include <string>

#include "analysis/region_analysis.h"
#include "binary/cpu.h"
#include "report/json_members.h"
#include "report/json_region.h"
#include "report/json_values.h"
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

}  // namespace

void json_analysis_body(const json_analysis_ctx& ctx, llvm::json::OStream& json) {
  json_cpus(json, ctx.cpus);
  if (ctx.overview && !ctx.two_builds) {
    json.attributeArray("functions", [&] {
      for (const region_analysis& ra : ctx.a) json.object([&] { json_function_members(json, ra); });
    });
    return;
  }
  if (ctx.two_builds) {
    // The comparison of two builds is not part of this document yet.
    return;
  }
  json.attributeArray("regions", [&] {
    for (const region_analysis& ra : ctx.a)
      json.object([&] { json_region(json, ra, ctx.options.source); });
  });
}

}  // namespace qelt
