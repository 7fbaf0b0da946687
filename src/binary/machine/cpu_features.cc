/*
 * Answers each feature query by a linear scan of the subtarget's own table, then a test of the bit
 * the matching entry names.
 */
#include "binary/machine/cpu_features.h"

#include <algorithm>

#include "llvm/MC/MCSubtargetInfo.h"

namespace qelt {

namespace {

const llvm::SubtargetFeatureKV* find_feature(const llvm::MCSubtargetInfo& sti,
                                             std::string_view name) {
  for (const llvm::SubtargetFeatureKV& kv : sti.getAllProcessorFeatures())
    if (kv.Key != nullptr && std::string_view(kv.Key) == name) return &kv;
  return nullptr;
}

}  // namespace

bool subtarget_has_feature(const llvm::MCSubtargetInfo& sti, std::string_view name) {
  const llvm::SubtargetFeatureKV* kv = find_feature(sti, name);
  // A listed feature may still be off for this CPU, so the bit decides; the bound comes first to
  // keep the test inside the bitset.
  return kv != nullptr && kv->Value < llvm::MAX_SUBTARGET_FEATURES &&
         sti.getFeatureBits().test(kv->Value);
}

tuning_features resolve_tuning_features(const llvm::MCSubtargetInfo& sti) {
  tuning_features out;
  // has_feature tests by enumerator value, so names and enumerators must keep the same order.
  for (size_t i = 0; i < tuning_feature_count; ++i)
    out[i] = subtarget_has_feature(sti, tuning_feature_names[i]);
  return out;
}

}  // namespace qelt
