// Member writers that several parts of the JSON document share: the function
// header of a region, its counters, its findings, instruction addresses,
// register-class triples, lowering-class counts, the input keys of a
// monomial, one side of a two-build survey pair and the byte comparison of
// two regions. Each adds members to the object its caller has opened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "analysis/compare/align_insns.h"
#include "analysis/cpu_result.h"
#include "analysis/region_summary.h"
#include "binary/decode/func.h"
#include "binary/decode/trip_records.h"
#include "llvm/Support/JSON.h"

namespace qelt {

struct region_analysis;

// "label", "binary", "function" {"name", "demangled", "section", "lo", "hi"}
// and "capacity" {"gpr", "vec", "mask"}.
void json_function_header(llvm::json::OStream& json, const region_analysis& ra);

// "metrics": every counter of `s` except the stack spill bytes.
void json_metrics(llvm::json::OStream& json, const region_summary& s);

// "findings": one {"id", "severity", "addr", "message"} per finding.
void json_findings(llvm::json::OStream& json, std::span<const finding> findings);

// `key`: the addresses of the instructions `insns` of `f`.
void json_insn_addrs(llvm::json::OStream& json, llvm::StringRef key, const func& f,
                     std::span<const uint32_t> insns);

// "classes": the counts of the lowering classes other than none, by name.
void json_classes(llvm::json::OStream& json,
                  std::span<const uint32_t, lowering_class_names.size()> classes);

// "leaves": the input key of every factor of the monomial `ids`.
void json_leaves(llvm::json::OStream& json, const func_trips& ft, std::span<const uint32_t> ids);

// The header members, "metrics" and the first CPU model's "findings" of a
// region: one function of the whole-binary overview.
void json_function_members(llvm::json::OStream& json, const region_analysis& ra);

// `key`: the function members of list[*index] as one object, or null when
// the side is absent (no index, or one outside the list).
void json_function_summary(llvm::json::OStream& json, llvm::StringRef key,
                           std::span<const region_analysis> list,
                           std::optional<uint64_t> index);

// "bytes": {"identical", "insns_differ", "size_delta"} of B against A.
void json_bytes(llvm::json::OStream& json, const byte_diff& d);

}  // namespace qelt
