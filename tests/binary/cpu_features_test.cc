#include <gtest/gtest.h>

#include "support/targets.h"

#include <string>

#include "binary/machine/cpu.h"
#include "binary/machine/cpu_features.h"
#include "llvm/MC/MCSubtargetInfo.h"

namespace qelt {
namespace {

const target& linux_target() { return *test::test_target(abi::sysv); }

// Whether the subtarget's feature table knows the feature `name` at all.
bool knows_feature(const llvm::MCSubtargetInfo& sti, std::string_view name) {
  for (const llvm::SubtargetFeatureKV& kv : sti.getAllProcessorFeatures())
    if (kv.Key != nullptr && std::string_view(kv.Key) == name) return true;
  return false;
}

// Every name the analyses ask about must be one LLVM knows: an unknown name
// would silently read as absent everywhere.
TEST(TuningFeatures, EveryNameResolves) {
  for (std::string_view name : tuning_feature_names)
    EXPECT_TRUE(knows_feature(*linux_target().sti, name)) << name;
  EXPECT_FALSE(knows_feature(*linux_target().sti, "no-such-feature"));
  EXPECT_FALSE(subtarget_has_feature(*linux_target().sti, "no-such-feature"));
}

// The resolved bits agree with LLVM's own test on every table CPU (safe to
// call here: every name is known).
TEST(TuningFeatures, AgreeWithCheckFeatures) {
  for (const cpu_traits& row : cpu_table()) {
    auto m = make_cpu(linux_target(), row.name);
    ASSERT_TRUE(m.ok()) << row.name;
    for (size_t i = 0; i < tuning_feature_count; ++i) {
      const bool llvm_says = (*m)->sti->checkFeatures("+" + std::string(tuning_feature_names[i]));
      EXPECT_EQ(has_feature(**m, tuning_feature(i)), llvm_says)
          << row.name << " " << tuning_feature_names[i];
    }
  }
}

TEST(TuningFeatures, KnownCpus) {
  struct row {
    const char* cpu;
    tuning_feature f;
    bool has;
  };
  const row rows[] = {
      {"skylake", tuning_feature::macrofusion, true},
      {"znver1", tuning_feature::macrofusion, false},
      {"znver1", tuning_feature::branchfusion, true},
      {"skylake", tuning_feature::false_deps_popcnt, true},
      {"x86-64", tuning_feature::macrofusion, true},
      {"k8", tuning_feature::macrofusion, false},
  };
  for (const row& r : rows) {
    auto m = make_cpu(linux_target(), r.cpu);
    ASSERT_TRUE(m.ok()) << r.cpu;
    EXPECT_EQ(has_feature(**m, r.f), r.has)
        << r.cpu << " " << tuning_feature_names[static_cast<size_t>(r.f)];
  }
}

}  // namespace
}  // namespace qelt
