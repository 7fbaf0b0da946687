#include "report/json_analysis.h"

#include <optional>
#include <string>
#include <vector>

#include "analysis/region_analysis.h"
#include "analysis/compare/region_comparison.h"
#include "binary/machine/cpu.h"
#include "report/json_document.h"
#include "report/json_members.h"
#include "report/json_region.h"
#include "report/json_values.h"
#include "analysis/compare/pair_regions.h"
#include "report/report_input.h"
#include "report/sections.h"

namespace qelt {

namespace {

void json_cpus(llvm::json::OStream& json, std::span<const cpu_model* const> cpus) {
  json.attributeArray("cpus", [&] {
    for (const cpu_model* cpu : cpus) {
      if (!cpu) continue;
      json.object([&] {
        json_string(json, "name", cpu->name);
        json_string(json, "model_of", cpu->model_of);
        json.attribute("dispatch_width", cpu->dispatch_width);
        json.attribute("dispatch_override", cpu->dispatch_override);
        json.attribute("memory_renaming", cpu->traits && cpu->traits->memory_renaming);
        json_string(json, "tavlo_arch", cpu->traits ? cpu->traits->tavlo_arch : "");
      });
    }
  });
}

// The address of the instruction at `position` of the region's sorted list.
llvm::json::Value position_addr(const region_analysis& ra, int32_t position) {
  if (!ra.func || position < 0 || size_t(position) >= ra.insns.size()) return nullptr;
  const uint32_t i = ra.insns[position];
  if (i >= ra.func->insns.size()) return nullptr;
  return ra.func->insns[i].address;
}

void json_head(llvm::json::OStream& json, llvm::StringRef name,
               const std::vector<std::optional<unit_source>>& heads, uint64_t u) {
  if (u >= heads.size() || !heads[u]) return;
  json.attributeObject(name, [&] {
    json_string(json, "file", heads[u]->file);
    json.attribute("line", heads[u]->line);
    // The call sites that inlined the loop's function, nearest first.
    if (!heads[u]->inlined_at.empty())
      json.attributeArray("inlined_at", [&] {
        for (const call_site& c : heads[u]->inlined_at)
          json.object([&] {
            json_string(json, "file", c.file);
            json.attribute("line", c.line);
          });
      });
  });
}

void json_unit_list(llvm::json::OStream& json, llvm::StringRef name,
                    const std::vector<uint64_t>& units) {
  json.attributeArray(name, [&] {
    for (uint64_t u : units) json.value(u);
  });
}

void json_diff(llvm::json::OStream& json, const region_analysis& a, const region_analysis& b,
               const region_comparison& c, bool source, bool by_position) {
  json.attribute("paired_by", by_position ? "position" : "name");
  json.attributeObject("a", [&] { json_region(json, a, source); });
  json.attributeObject("b", [&] { json_region(json, b, source); });
  json_bytes(json, c.bytes);
  json.attributeArray("opcodes", [&] {
    for (const opcode_delta& d : c.opcodes)
      json.object([&] {
        json_string(json, "mnemonic", d.mnemonic);
        json.attribute("a", d.a);
        json.attribute("b", d.b);
      });
  });
  json.attributeArray("unit_pairs", [&] {
    for (const unit_pair& up : c.units)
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
        json.attribute("paths_capped", up.paths_capped);
        json_head(json, "head_a", c.heads_a, up.a);
        json_head(json, "head_b", c.heads_b, up.b);
        if (up.per_input)
          json.attributeObject("per_input", [&] {
            json_string(json, "input", up.per_input->key);
            json_string(json, "name", up.per_input->name);
            json.attribute("a", up.per_input->a);
            json.attribute("b", up.per_input->b);
          });
        // Candidates the pairing could not tell apart, this one included.
        json.attribute("alike", up.alike);
        json.attribute("insns_differ", up.insns_differ);
        if (up.work)
          json.attributeObject("work", [&] {
            json.attribute("a", up.work->first);
            json.attribute("b", up.work->second);
          });
      });
  });
  json_unit_list(json, "units_only_a", c.units_only_a);
  json_unit_list(json, "units_only_b", c.units_only_b);
  if (c.alignment)
    json.attributeArray("alignment", [&] {
      for (const align_op& step : *c.alignment)
        json.object([&] {
          json.attribute("op", std::string(1, step.op));
          if (step.a) json.attribute("a", position_addr(a, *step.a));
          if (step.b) json.attribute("b", position_addr(b, *step.b));
        });
    });
}

}  // namespace

void json_analysis_body(const report_input& in, llvm::json::OStream& json) {
  json_cpus(json, in.cpus);
  if (in.overview && !in.two_builds) {
    json.attributeArray("functions", [&] {
      for (const region_analysis& ra : in.a) json.object([&] { json_function_members(json, ra); });
    });
    return;
  }
  if (in.overview) {
    json.attributeArray("functions", [&] {
      for (size_t k = 0; k < in.pairs.size(); ++k)
        json.object([&] {
          const region_pair& p = in.pairs[k];
          json_function_summary(json, "a", in.a, p.a);
          json_function_summary(json, "b", in.b, p.b);
          if (pair_compared(in, k)) json_bytes(json, in.comparisons[k].bytes);
        });
    });
    return;
  }
  // Each region (or pair) formatted apart, on the formatting threads.
  auto write = [&](std::string& element) {
    if (!element.empty()) json.rawValue(element);
  };
  if (in.two_builds) {
    json.attributeArray("diffs", [&] {
      write_sections(
          in, in.pairs.size(),
          [&](size_t k) {
            // The driver keeps only two-sided pairs here; any other entry has
            // nothing to compare and is passed over.
            if (!pair_compared(in, k)) return std::string();
            const region_pair& p = in.pairs[k];
            return json_array_element([&](llvm::json::OStream& element) {
              json_diff(element, in.a[*p.a], in.b[*p.b], in.comparisons[k], in.options.source,
                        p.by_position);
            });
          },
          write);
    });
    return;
  }
  json.attributeArray("regions", [&] {
    write_region_sections(
        in,
        [&](const region_analysis& ra) {
          return json_array_element([&](llvm::json::OStream& element) {
            json_region(element, ra, in.options.source);
          });
        },
        write);
  });
}

}  // namespace qelt
