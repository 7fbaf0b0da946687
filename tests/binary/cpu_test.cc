/*
 * Checks make_cpu, which normalises a CPU name, sets up LLVM's subtarget for it and joins that
 * with a row of cpu_table and, where there is one, a measured form table. Names that LLVM knows
 * but the table lacks are accepted too and take the traits of row 0. Many expectations are pinned
 * to row positions or to figures from LLVM's scheduling models, so reordering the table or moving
 * to another LLVM means revisiting them.
 */
#include <gtest/gtest.h>

#include "support/targets.h"

#include <algorithm>

#include "binary/machine/bundle.h"
#include "binary/machine/cpu.h"
#include "llvm/TargetParser/Host.h"

namespace qelt {
namespace {

// The subtraction is valid only because traits points into the table's own storage, not at a copy
// of a row.
size_t row_of(const cpu_model& m) { return size_t(m.traits - cpu_table().data()); }

TEST(MakeCpu, Names) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  struct row {
    const char* given;
    const char* name;  // normalised; empty when refused
    size_t table_row;
    const char* error;
  };
  // Names are lowered, underscores become dashes, and "zen" with a single digit becomes "znver":
  // "Zen4" gives "znver4". "zen" and "zen44" do not fit that pattern and stay as they are. Errors
  // quote the normalised name, so "zen0" is refused as 'znver0'. sandybridge is not in the table
  // and so reports row 0, the same as x86-64 itself.
  const row rows[] = {
      {"SKYLAKE_AVX512", "skylake-avx512", 4, ""},
      {"Zen4", "znver4", 22, ""},
      {"zen3", "znver3", 21, ""},
      {"x86-64", "x86-64", 0, ""},
      {"sandybridge", "sandybridge", 0, ""},
      {"zen0", "", 0, "unknown cpu 'znver0' (see --cpus)"},
      {"Zen6", "", 0, "unknown cpu 'znver6' (see --cpus)"},
      {"zen", "", 0, "unknown cpu 'zen' (see --cpus)"},
      {"zen44", "", 0, "unknown cpu 'zen44' (see --cpus)"},
      {"Pentium_Nine", "", 0, "unknown cpu 'pentium-nine' (see --cpus)"},
      {"", "", 0, "unknown cpu '' (see --cpus)"},
  };
  for (const row& r : rows) {
    auto m = make_cpu(sysv, r.given);
    if (*r.error) {
      ASSERT_FALSE(m.ok()) << r.given;
      EXPECT_EQ(m.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(m.status().message(), r.error);
      continue;
    }
    ASSERT_TRUE(m.ok()) << r.given << ": " << m.status();
    EXPECT_EQ((*m)->name, r.name);
    EXPECT_EQ(row_of(**m), r.table_row) << r.given;
    EXPECT_EQ((*m)->sti->getCPU(), r.name);
  }
}

TEST(MakeCpu, NativeIsTheHost) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  const std::string host = llvm::sys::getHostCPUName().str();
  for (const char* name : {"native", "HOST"}) {
    auto m = make_cpu(sysv, name);
    // The host may have a CPU this target does not know, for instance one of another architecture;
    // "native" must then be refused.
    if (!sysv.sti->isCPUStringValid(host)) {
      EXPECT_FALSE(m.ok());
      continue;
    }
    ASSERT_TRUE(m.ok()) << m.status();
    EXPECT_EQ((*m)->name, host);
  }
}

// What LLVM 22's scheduling models give for the table's own names: the
// dispatch width and the first earlier row that shares the CPU's model.
TEST(MakeCpu, TableRowsOnLlvm22) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  struct row {
    const char* name;
    uint32_t width;
    const char* model_of;
  };
  // The first holder of a model is named, not the nearest: meteorlake gives alderlake although
  // raptorlake, between the two, shares the same model.
  const row rows[] = {
      {"x86-64", 4, ""},
      {"haswell", 4, ""},
      {"broadwell", 4, ""},
      {"skylake", 6, ""},
      {"skylake-avx512", 6, ""},
      {"cascadelake", 6, "skylake-avx512"},
      {"cooperlake", 6, "skylake-avx512"},
      {"icelake-client", 6, ""},
      {"icelake-server", 6, "icelake-client"},
      {"tigerlake", 6, "icelake-client"},
      {"rocketlake", 6, "icelake-client"},
      {"alderlake", 6, ""},
      {"raptorlake", 6, "alderlake"},
      {"meteorlake", 6, "alderlake"},
      {"arrowlake", 6, "alderlake"},
      {"lunarlake", 8, ""},
      {"sapphirerapids", 6, ""},
      {"emeraldrapids", 6, "sapphirerapids"},
      {"graniterapids", 6, "sapphirerapids"},
      {"znver1", 4, ""},
      {"znver2", 4, ""},
      {"znver3", 6, ""},
      {"znver4", 6, ""},
      {"znver5", 8, "znver4"},
  };
  // Keeps both lists in step, so a row added to the table must be added here, and the indexing
  // below stays in range.
  ASSERT_EQ(std::size(rows), cpu_table().size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_EQ(cpu_table()[i].name, rows[i].name);
    auto m = make_cpu(sysv, rows[i].name);
    ASSERT_TRUE(m.ok()) << rows[i].name << ": " << m.status();
    EXPECT_EQ(row_of(**m), i);
    EXPECT_EQ((*m)->dispatch_width, rows[i].width) << rows[i].name;
    EXPECT_EQ((*m)->model_of, rows[i].model_of) << rows[i].name;
    // znver5 shares the model of znver4, whose width is 6, so its 8 has to come from the table's
    // override. The other widths are LLVM's own, including the 8 of lunarlake.
    EXPECT_EQ((*m)->dispatch_override, rows[i].name == std::string_view("znver5"));
  }
}

TEST(MakeCpu, ModelOfOutsideTheTable) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  // sandybridge shares its scheduling model with a table row; the walk
  // covers every row since sandybridge has none of its own.
  auto m = make_cpu(sysv, "sandybridge");
  ASSERT_TRUE(m.ok());
  // LLVM gives plain x86-64 the Sandy Bridge model, so the first match is row 0.
  EXPECT_EQ((*m)->model_of, "x86-64");
  EXPECT_EQ((*m)->forms, nullptr);
  EXPECT_FALSE((*m)->traits->jcc_erratum);
}

TEST(MakeCpu, PortNames) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  struct row {
    const char* cpu;
    const char* has;
  };
  for (auto [cpu, has] : {row{"skylake", "Port0"}, row{"znver4", "ALU0"}, row{"haswell", "Port06"}}) {
    auto m = make_cpu(sysv, cpu);
    ASSERT_TRUE(m.ok());
    const auto& names = (*m)->port_names;
    ASSERT_FALSE(names.empty());
    // LLVM reserves resource 0 as invalid. Keeping its name lets port_names be indexed directly by
    // LLVM's resource numbers; without it every name would shift by one.
    EXPECT_EQ(names[0], "InvalidUnit") << cpu;
    EXPECT_NE(std::find(names.begin(), names.end(), has), names.end()) << cpu;
    EXPECT_EQ(names.size(), (*m)->sti->getSchedModel().getNumProcResourceKinds());
  }
}

TEST(MakeCpu, MeasuredTables) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  // Without the bundle every CPU falls back to LLVM's models.
  const bool shipped = !read_bundle_index().entries.empty();
  for (const cpu_traits& row : cpu_table()) {
    auto m = make_cpu(sysv, row.name);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ((*m)->forms != nullptr, shipped && !row.tavlo_arch.empty()) << row.name;
    if (!row.tavlo_arch.empty()) {
      // This holds without the bundle as well, since both sides are then null.
      EXPECT_EQ((*m)->forms, form_table_for(sysv, row.tavlo_arch));
    }
  }
}

// The class costs a model keeps are what LLVM's model computes for each
// class: the same as a model without the table (one made by hand) works
// out class by class.
TEST(MakeCpu, ClassTableMatchesTheModel) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  for (const char* name : {"skylake", "alderlake", "znver4", "znver5", "x86-64"}) {
    SCOPED_TRACE(name);
    auto m = make_cpu(sysv, name);
    ASSERT_TRUE(m.ok());
    const llvm::MCSchedModel& sm = (*m)->sti->getSchedModel();
    if (!(*m)->has_sched_model) {
      EXPECT_TRUE((*m)->class_table.empty());
      continue;
    }
    ASSERT_EQ((*m)->class_table.size(), sm.NumSchedClasses);
    cpu_model bare;
    bare.sti.reset(sysv.llvm_target->createMCSubtargetInfo(sysv.triple, name, ""));
    ASSERT_TRUE(bare.sti);
    size_t known = 0, timed = 0;
    // Class 0 is LLVM's invalid class, so the walk starts at 1; the table still has a slot for it
    // and is indexed by class number.
    for (unsigned c = 1; c < sm.NumSchedClasses; ++c) {
      const llvm::MCSchedClassDesc& d = *sm.getSchedClassDesc(c);
      const class_costs a = (*m)->class_table[c];
      const class_costs b = class_costs_of(bare, d, c);
      ASSERT_EQ(a.known, b.known) << c;
      EXPECT_EQ(a.latency, b.latency) << c;
      EXPECT_EQ(a.rthroughput, b.rthroughput) << c;
      EXPECT_EQ(a.write_resource, b.write_resource) << c;
      // A variant class has no cost of its own, because the real class depends on the particular
      // instruction; it must be marked unknown rather than given a figure.
      EXPECT_EQ(a.known, d.NumMicroOps != llvm::MCSchedClassDesc::VariantNumMicroOps &&
                             d.NumMicroOps != llvm::MCSchedClassDesc::InvalidNumMicroOps)
          << c;
      if (a.known) {
        ++known;
        // Asks LLVM directly, so an error shared by the table and class_costs_of would still show.
        EXPECT_EQ(a.latency, llvm::MCSchedModel::computeInstrLatency(*bare.sti, d)) << c;
      }
      if (a.known && a.latency > 0 && a.rthroughput > 0) ++timed;
    }
    // Guards against an empty success: if every class were unknown, the comparisons above would
    // pass without checking a figure.
    EXPECT_GT(known, sm.NumSchedClasses / 2);
    EXPECT_GT(timed, 0u);
  }
}

TEST(CpuTable, Traits) {
  // Rows are addressed by position: 3 is skylake, 11 alderlake, 19 znver1, 20 znver2 and 23
  // znver5.
  auto t = cpu_table();
  EXPECT_EQ(t[0].name, "x86-64");
  EXPECT_EQ(t[23].dispatch_width_override, 8u);
  EXPECT_EQ(t[19].zen_gen, 1u);
  EXPECT_EQ(t[19].microcode_uops, 2u);
  EXPECT_EQ(t[11].avx_sse_note, "~200 cycles (measured on Golden Cove)");
  EXPECT_EQ(t[11].microcode_uops, 5u);
  EXPECT_EQ(t[3].microcode_uops, 4u);
  EXPECT_EQ(avx_sse_class_name(t[20].avx_sse), "transition");
  // The generic row has no known transition behaviour, which prints as "?".
  EXPECT_EQ(avx_sse_class_name(t[0].avx_sse), "?");
}

}  // namespace
}  // namespace qelt
