// The JSON estimate object of one region on one CPU model (measured-table
// coverage, unit bounds with their paths, growth, findings and per-instruction
// costs) and the growth object.
#pragma once

#include "analysis/cpu_result.h"
#include "analysis/growth_record.h"
#include "binary/decode/func.h"
#include "llvm/Support/JSON.h"

namespace qelt {

struct region_analysis;

struct json_estimate_ctx {
  llvm::json::OStream& json;
  const cpu_result& result;
  const region_analysis& ra;
  const func& f;
};

// The members of one estimate object; the caller opens and closes it.
void json_cpu_estimate(const json_estimate_ctx& ctx);

}  // namespace qelt
