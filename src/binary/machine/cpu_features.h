// The LLVM tuning features the estimate and the findings ask about, resolved
// once per CPU model into a bit set. LLVM's own string test
// (MCSubtargetInfo::checkFeatures) aborts the process on a name it does not
// know, so names are looked up in the subtarget's feature table instead, and
// a name that table lacks simply reads as absent.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace llvm {
class MCSubtargetInfo;
}

namespace qelt {

enum class tuning_feature : uint8_t {
  macrofusion,
  branchfusion,
  fast_imm16,
  idivq_to_divl,
  slow_3ops_lea,
  fast_gather,
  prefer_256_bit,
  false_deps_popcnt,
  false_deps_lzcnt_tzcnt,
  false_deps_perm,
  false_deps_range,
  false_deps_getmant,
  false_deps_mullq,
  false_deps_mulc,
};

inline constexpr size_t tuning_feature_count = 14;

// LLVM's names, indexed by tuning_feature.
inline constexpr std::array<std::string_view, tuning_feature_count> tuning_feature_names = {
    "macrofusion",        "branchfusion",           "fast-imm16",      "idivq-to-divl",
    "slow-3ops-lea",      "fast-gather",            "prefer-256-bit",  "false-deps-popcnt",
    "false-deps-lzcnt-tzcnt", "false-deps-perm",    "false-deps-range", "false-deps-getmant",
    "false-deps-mullq",   "false-deps-mulc"};

using tuning_features = std::bitset<tuning_feature_count>;

// Whether the subtarget has the feature `name`; false for unknown names.
bool subtarget_has_feature(const llvm::MCSubtargetInfo& sti, std::string_view name);

// The tuning features the subtarget has.
tuning_features resolve_tuning_features(const llvm::MCSubtargetInfo& sti);

}  // namespace qelt
