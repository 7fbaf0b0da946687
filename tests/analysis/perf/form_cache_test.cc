// The shape cache of measured-form keys gives every instruction what its own
// key gives: the same key, entries and memory units, and the same match on
// every CPU with a measured table (record, used measurement, latency edges,
// dependency-breaking registers), over every instruction of every fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/perf/form_cache.h"
#include "analysis/perf/form_key.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "binary/decode/decode.h"
#include "support/form_checks.h"
#include "support/loaded.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

std::string match_text(const std::optional<form_match>& m) {
  if (!m) return "none";
  std::string out = std::to_string(reinterpret_cast<uintptr_t>(m->record)) + " used " +
                    std::to_string(reinterpret_cast<uintptr_t>(m->used));
  for (const latency_edge& e : m->edges)
    out += " " + std::to_string(e.src) + ">" + std::to_string(e.dst) + ":" +
           std::to_string(e.cycles) + "/" + std::to_string(int(e.kind));
  for (unsigned u : m->dep_breaking) out += " !" + std::to_string(u);
  return out;
}

std::string key_text(const form_key& k) {
  std::string out = k.key + " |";
  for (uint32_t r : k.operand_regs) out += " " + std::to_string(r);
  return out + " | " + std::to_string(k.base_unit) + " " + std::to_string(k.index_unit);
}

TEST(FormCache, EveryFixtureInstructionMatchesItsOwnKey) {
  SKIP_WITHOUT_MEASURED_DATA();
  // CPUs whose tables cover the scalar, AVX2 and AVX-512 forms.
  const char* cpu_names[] = {"haswell", "skylake", "skylake-avx512", "alderlake", "znver4"};
  size_t insns = 0, cached = 0, matched = 0;
  std::string models_of;  // the fixture whose target `cpus` are built on
  std::vector<std::unique_ptr<cpu_model>> cpus;
  const size_t binaries = test::for_each_fixture_function(
      [&](const std::string& file, const binary& bin, const symbol& s) {
        const target& t = *bin.target;
        if (models_of != file) {
          models_of = file;
          cpus.clear();
          for (const char* name : cpu_names) {
            auto c = make_cpu(t, name);
            ASSERT_TRUE(c.ok()) << name;
            ASSERT_NE((*c)->forms, nullptr) << name;
            cpus.push_back(std::move(*c));
          }
        }
        auto f = decode_func(bin, s.section, s.address, s.address + s.size, s.name, false);
        for (const insn& in : f->insns) {
          if (in.has(insn_flag::undecodable)) continue;
          ++insns;
          const std::string where = file + " " + std::string(s.name) + " " + std::string(in.text());
          const llvm::MCInst mi = in.inst.mcinst();
          form_key k;
          if (cached_form_key(t, mi, k)) {
            ++cached;
            ASSERT_EQ(key_text(k), key_text(form_name(t, mi))) << where;
          }
          for (const auto& cpu : cpus) {
            const std::optional<form_match> direct = lookup_form_by_key(*cpu, t, mi);
            matched += direct.has_value();
            ASSERT_EQ(match_text(lookup_form(*cpu, t, mi)), match_text(direct))
                << where << " on " << cpu->name;
          }
        }
      });
  // The fixtures hold thousands of instructions, nearly all of shapes that
  // fix their keys, and many with measured forms.
  EXPECT_GT(binaries, 50u);
  EXPECT_GT(insns, 5000u);
  EXPECT_GT(cached, insns * 9 / 10);
  EXPECT_GT(matched, insns);
}

// The thread keeps the shape numbers of the instructions it met last: each
// instruction, met again after others (its neighbour, the one before that),
// must take the number of its own shape, never that of an instruction kept
// in its place.
TEST(FormCache, InstructionsMetAgainTakeTheirOwnShapeNumbers) {
  size_t checked = 0;
  test::for_each_fixture_function([&](const std::string& file, const binary& bin, const symbol& s) {
    const target& t = *bin.target;
    auto f = decode_func(bin, s.section, s.address, s.address + s.size, s.name, false);
    std::vector<llvm::MCInst> seen;
    for (const insn& in : f->insns)
      if (!in.has(insn_flag::undecodable)) seen.push_back(in.inst.mcinst());
    for (size_t k = 0; k < seen.size(); ++k)
      for (size_t j : {k, k > 0 ? k - 1 : k, k, k > 1 ? k - 2 : k, k}) {
        insn_form form;
        find_insn_form(t, seen[j], form);
        insn_shape shape;
        if (form.shape == no_shape_number || !shape_of(t, seen[j], shape)) continue;
        ASSERT_EQ(form.shape, thread_shape_number(shape)) << file << " " << s.name << " " << j;
        ++checked;
      }
  });
  EXPECT_GT(checked, 10000u);
}

}  // namespace
}  // namespace qelt
