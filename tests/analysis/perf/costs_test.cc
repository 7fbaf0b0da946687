#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "analysis/perf/costs.h"
#include "analysis/perf/estimate.h"
#include "analysis/perf/latency_nodes.h"
#include "analysis/perf/measured_numbers.h"
#include "analysis/perf/port_model.h"
#include "binary/decode/decode.h"
#include "binary/decode/insn_shape.h"
#include "binary/object/binary.h"
#include "llvm/Support/MemoryBuffer.h"
#include "perf_testing.h"
#include "support/loaded.h"
#include "support/measured_data.h"
#include "support/tiny_elf.h"

namespace qelt {
namespace {

using test::costed_function;
using test::llvm_only_cpu;
using test::test_cpu;

TEST(Costs, FromTheSchedulingModel) {
  const cpu_model& skl = llvm_only_cpu("skylake");
  test::costed c = costed_function("pf_div", skl);
  ASSERT_TRUE(c.f);
  ASSERT_EQ(c.sched.size(), c.f->insns.size());
  for (const sched_info& s : c.sched) {
    EXPECT_TRUE(s.valid);
    EXPECT_NE(s.sched_class, 0u);
    EXPECT_FALSE(s.measured);  // no measured form is matched yet
  }
  // mov rax, rdi; xor edx, edx; div rsi
  EXPECT_EQ(c.sched[0].latency, 1);
  EXPECT_EQ(c.sched[0].uops, 1);
  EXPECT_FLOAT_EQ(c.sched[0].rthroughput, 0.25f);
  EXPECT_EQ(sched_class_resources_text(skl, c.sched[0]), "Port0156 PortAny");
  EXPECT_EQ(c.sched[1].latency, 0);  // the zero idiom
  EXPECT_GT(c.sched[2].latency, 20);
  EXPECT_EQ(c.sched[2].latency, 76);  // Skylake's model of div r64
  EXPECT_TRUE(sched_class_resources_text(skl, c.sched[2]).starts_with("Port0x7 Port1x2 "));
  EXPECT_EQ(sched_class_resources_text(skl, sched_info{}), "");

  test::costed imul = costed_function("pf_imul", skl);
  EXPECT_EQ(imul.sched[0].latency, 3);
}

// Cascade Lake, Cooper Lake and Tiger Lake were measured without latencies:
// their forms keep LLVM's latency (3 for imul), which the listing and the
// document show and the dependency graph uses, not 0.
TEST(Costs, FormsWithoutLatenciesKeepLlvmLatency) {
  SKIP_WITHOUT_MEASURED_DATA();
  for (const char* name : {"cascadelake", "cooperlake", "tigerlake"}) {
    SCOPED_TRACE(name);
    test::costed m = costed_function("pf_imul", test_cpu(name));
    test::costed l = costed_function("pf_imul", llvm_only_cpu(name));
    ASSERT_TRUE(m.f && l.f);
    for (size_t k = 0; k < m.sched.size(); ++k) {
      ASSERT_TRUE(m.sched[k].measured.record != nullptr) << k;
      EXPECT_TRUE(m.sched[k].measured.record->latencies.empty()) << k;
      EXPECT_EQ(m.sched[k].latency, l.sched[k].latency) << k;
    }
    EXPECT_EQ(m.sched[0].latency, 3);
  }
}

// k8 and some 45 other names LLVM accepts have no class table: nothing is
// looked up in it (no out-of-bounds read), and every record stays empty.
TEST(Costs, NoSchedulingModel) {
  const cpu_model& k8 = test_cpu("k8");
  EXPECT_FALSE(k8.has_sched_model);
  test::costed c = costed_function("pf_mem", k8);
  for (const sched_info& s : c.sched) {
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.uops, 0);
  }
  EXPECT_EQ(class_desc_of(k8, 5), nullptr);
  // A record made valid from measurements alone on such a CPU keeps a class
  // of 0; latency nodes built from it take no class description.
  std::vector<sched_info> sched = c.sched;
  for (sched_info& s : sched) {
    s.valid = true;
    s.latency = 2;
    s.sched_class = 7;  // a class id without a table to look it up in
  }
  std::vector<uint32_t> path{0, 1, 2, 3, 4};
  path_nodes pn = build_latency_nodes(*c.f, k8, sched, path, true);
  ASSERT_EQ(pn.nodes.size(), 5u);
  for (const latency_node& n : pn.nodes) EXPECT_EQ(n.class_desc, nullptr);
  EXPECT_EQ(sched_class_resources_text(k8, sched[0]), "");
}

// A no-op issues one micro-operation and nothing else on every CPU, also
// where no table measured it (bdver4, btver2, LLVM's models alone) and where
// no scheduling model exists (k8). An instruction that LLVM's model knows
// only by its catch-all entry (the unknown latency 100 with one
// micro-operation on the Intel models, Zen 1 and 2 and bdver4, or a hundred
// of them on Zen 3 to 5) enters as one micro-operation without latency or
// throughput, marked as a placeholder.
TEST(Costs, NoOpsAndCatchAllEntries) {
  struct row {
    const char* cpu;
    bool llvm_only;
    const char* function;  // of pf_loops.o
    size_t insn;
    int16_t uops;
    bool placeholder;
  };
  const row rows[] = {
      {"bdver4", false, "pf_nops", 0, 1, false},
      {"bdver4", false, "pf_nops", 1, 1, false},
      {"btver2", false, "pf_nops", 0, 1, false},
      {"skylake", true, "pf_nops", 0, 1, false},
      {"skylake", true, "pf_nops", 1, 1, false},
      {"znver3", true, "pf_nops", 0, 1, false},
      {"k8", false, "pf_nops", 0, 1, false},
      {"k8", false, "pf_nops", 1, 1, false},
      {"skylake", true, "pf_fsin", 0, 1, true},
      {"znver1", true, "pf_fsin", 0, 1, true},
      {"bdver4", false, "pf_fsin", 0, 1, true},
      {"znver3", true, "pf_fsin", 0, 1, true},
      {"znver4", true, "pf_fsin", 0, 1, true},
      {"znver5", true, "pf_fsin", 0, 1, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.cpu) + " " + r.function + " " + std::to_string(r.insn));
    const cpu_model& cpu = r.llvm_only ? llvm_only_cpu(r.cpu) : test_cpu(r.cpu);
    test::costed c = costed_function(r.function, cpu);
    ASSERT_TRUE(c.f);
    ASSERT_LT(r.insn, c.sched.size());
    const sched_info& s = c.sched[r.insn];
    EXPECT_FALSE(s.measured);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.uops, r.uops);
    EXPECT_EQ(s.latency, 0);
    EXPECT_EQ(s.rthroughput, 0);
    EXPECT_EQ(s.sched_class, 0u);
    EXPECT_EQ(s.placeholder, r.placeholder);
  }
  // The loop of catch-all entries is bound by its counter, each sine one
  // micro-operation that no port carries.
  for (const char* name : {"skylake", "znver3"}) {
    SCOPED_TRACE(name);
    const cpu_model& cpu = llvm_only_cpu(name);
    const unit_estimate ue = test::first_unit_estimate("pf_fsin", cpu);
    ASSERT_FALSE(ue.paths.empty());
    EXPECT_DOUBLE_EQ(ue.paths[0].latency, 1);
    EXPECT_DOUBLE_EQ(ue.paths[0].uops_per_iter, 3);
  }
}

TEST(Costs, UndecodableKeepsTheEmptyRecord) {
  test::costed c = costed_function("pf_add", test_cpu("skylake"));
  func f = *c.f;
  for (insn& x : f.insns) x.flags |= insn_flag::undecodable;
  for (const sched_info& s : build_sched_infos(f, test_cpu("skylake"))) EXPECT_FALSE(s.valid);
}

// Decoded without texts, a function carries its shapes' numbers on the
// decoding thread, which the cost tables there use in place of finding the
// shapes again; on another thread they find them. Both give every
// instruction the same costs and measured form.
TEST(Costs, ShapeNumbersOfTheDecodingThreadGiveTheSameCosts) {
  SKIP_WITHOUT_MEASURED_DATA();
  const cpu_model& cpu = test_cpu("skylake");
  for (const char* fixture : {"pf_loops.o", "pf_wide.o", "pf_measured.o", "pf_fusion.o"}) {
    SCOPED_TRACE(fixture);
    const binary* bin = test::load_fixture(fixture);
    ASSERT_NE(bin, nullptr);
    size_t numbered = 0;
    for (const symbol& sym : bin->symbols) {
      if (!sym.is_function || sym.size == 0) continue;
      std::unique_ptr<func> f = decode_func(*bin, sym.section, sym.address, sym.address + sym.size,
                                            sym.name, /*att=*/false, {}, /*texts=*/false);
      ASSERT_EQ(f->shape_numbers.size(), f->insns.size()) << sym.name;
      EXPECT_EQ(f->shape_thread, shape_thread_token());
      // The same function without its numbers first, so that this thread's
      // tables hold forms found by shape, then with them.
      func plain = *f;
      plain.shape_numbers.clear();
      const std::vector<sched_info> found = build_sched_infos(plain, cpu);
      const std::vector<sched_info> here = build_sched_infos(*f, cpu);
      std::vector<sched_info> elsewhere;
      std::thread([&] { elsewhere = build_sched_infos(*f, cpu); }).join();
      ASSERT_EQ(here.size(), elsewhere.size());
      ASSERT_EQ(here.size(), found.size());
      for (size_t k = 0; k < here.size(); ++k) {
        SCOPED_TRACE(std::string(sym.name) + " #" + std::to_string(k));
        for (const std::vector<sched_info>* other : {&found, &std::as_const(elsewhere)}) {
          EXPECT_EQ(here[k].valid, (*other)[k].valid);
          EXPECT_EQ(here[k].measured.record, (*other)[k].measured.record);
          EXPECT_EQ(here[k].uops, (*other)[k].uops);
          EXPECT_EQ(here[k].latency, (*other)[k].latency);
          EXPECT_EQ(here[k].rthroughput, (*other)[k].rthroughput);
        }
        numbered += f->shape_numbers[k] != no_shape_number;
      }
    }
    EXPECT_GT(numbered, 0u);
  }
}

// Every field of a cost record, its measured match's registers included.
std::string describe(const sched_info& s) {
  return absl::StrCat(s.valid, " ", s.uops, " ", s.latency, " ", s.slots, " ", s.rthroughput,
                      " ", s.sched_class, " ", s.write_resource, " ", s.placeholder, s.llvm_ports,
                      s.llvm_latency, s.borrowed, s.throughput_latency, " ",
                      absl::Hex(s.measured.record), " ", absl::Hex(s.measured.units));
}

// Two CPUs with measured forms and one with LLVM's figures alone, with their
// port models: the CPUs a thread's kept records are checked on.
struct costing_cpus {
  std::vector<const cpu_model*> cpus;
  std::vector<port_model> pms;
  std::vector<const port_model*> ports;  // into pms
};

costing_cpus measured_and_llvm_only_cpus() {
  costing_cpus out;
  out.cpus = {&test_cpu("skylake"), &test_cpu("znver5"), &llvm_only_cpu("alderlake")};
  for (const cpu_model* c : out.cpus) out.pms.push_back(make_port_model(*c));
  for (const port_model& pm : out.pms) out.ports.push_back(&pm);
  return out;
}

// Costed on several CPU models at once (one form found for all), every
// instruction gets on each model the record that model gives alone, in
// either order of the models: models with their own table, one that
// borrows another's (Zen 5), one whose table is dropped and one without
// measurements, on a thread that did not decode the function and on the
// one that did.
TEST(Costs, SeveralCpusAtOnceMatchEachAlone) {
  SKIP_WITHOUT_MEASURED_DATA();
  std::vector<const cpu_model*> cpus = {&test_cpu("skylake"), &test_cpu("znver5"),
                                        &llvm_only_cpu("znver3"), &test_cpu("icelake-server"),
                                        &test_cpu("bdver4"), &test_cpu("znver4")};
  std::vector<port_model> pms;
  for (const cpu_model* c : cpus) pms.push_back(make_port_model(*c));
  for (const char* fixture : {"pf_loops.o", "pf_wide.o", "pf_measured.o", "fc_forms.o"}) {
    SCOPED_TRACE(fixture);
    const binary* bin = test::load_fixture(fixture);
    ASSERT_NE(bin, nullptr);
    size_t measured = 0, borrowed = 0;
    for (const symbol& sym : bin->symbols) {
      if (!sym.is_function || sym.size == 0) continue;
      SCOPED_TRACE(sym.name);
      std::unique_ptr<func> f = decode_func(*bin, sym.section, sym.address, sym.address + sym.size,
                                            sym.name, /*att=*/false, {}, /*texts=*/false);
      std::vector<std::vector<std::string>> alone(cpus.size());
      for (size_t c = 0; c < cpus.size(); ++c)
        for (const sched_info& s : build_sched_infos(*f, *cpus[c], &pms[c])) {
          alone[c].push_back(describe(s));
          measured += bool(s.measured);
          borrowed += s.borrowed;
        }
      for (bool backwards : {false, true}) {
        std::vector<size_t> order(cpus.size());
        for (size_t c = 0; c < order.size(); ++c) order[c] = backwards ? order.size() - 1 - c : c;
        std::vector<const cpu_model*> these;
        std::vector<const port_model*> ports;
        for (size_t c : order) {
          these.push_back(cpus[c]);
          ports.push_back(&pms[c]);
        }
        std::vector<std::vector<sched_info>> here, elsewhere;
        here = build_sched_infos(*f, these, ports);
        std::thread([&] { elsewhere = build_sched_infos(*f, these, ports); }).join();
        for (const auto* all : {&std::as_const(here), &std::as_const(elsewhere)}) {
          ASSERT_EQ(all->size(), cpus.size());
          for (size_t c = 0; c < order.size(); ++c) {
            SCOPED_TRACE(cpus[order[c]]->name);
            ASSERT_EQ((*all)[c].size(), f->insns.size());
            for (size_t k = 0; k < f->insns.size(); ++k)
              EXPECT_EQ(describe((*all)[c][k]), alone[order[c]][k]) << "insn " << k;
          }
        }
      }
    }
    EXPECT_GT(measured, 0u);
    if (std::string_view(fixture) == "pf_measured.o") EXPECT_GT(borrowed, 0u);
  }
}

// A thread keeps the records of the forms it has costed, by shape and
// registers: an instruction whose shape it has met on other registers gets
// the costs of its own registers (the zero idiom and the sub-register source
// pick the " same_reg" record, an indexed load its indexed measurement), and
// one met before on the same registers the record it would get first. Each
// instruction is costed alone on a fresh thread, then in the function on a
// thread that has costed the function before.
TEST(Costs, RepeatedShapesTakeTheirOwnRegistersCosts) {
  SKIP_WITHOUT_MEASURED_DATA();
  const costing_cpus models = measured_and_llvm_only_cpus();
  const std::vector<const cpu_model*>& cpus = models.cpus;
  const std::vector<const port_model*>& ports = models.ports;
  const binary* bin = test::load_fixture("pf_repeats.o");
  ASSERT_NE(bin, nullptr);
  const symbol* sym = nullptr;
  for (const symbol& s : bin->symbols)
    if (s.name == "repeats") sym = &s;
  ASSERT_NE(sym, nullptr);
  for (bool texts : {true, false}) {
    SCOPED_TRACE(texts ? "with texts" : "without texts");
    std::unique_ptr<func> f = decode_func(*bin, sym->section, sym->address,
                                          sym->address + sym->size, sym->name, false, {}, texts);
    ASSERT_EQ(f->insns.size(), 18u);
    std::vector<std::vector<std::string>> alone(cpus.size());
    for (size_t k = 0; k < f->insns.size(); ++k) {
      func one = *f;
      one.insns = {f->insns[k]};
      one.shape_numbers.clear();
      std::vector<std::vector<sched_info>> got;
      std::thread([&] { got = build_sched_infos(one, cpus, ports); }).join();
      for (size_t c = 0; c < cpus.size(); ++c) alone[c].push_back(describe(got[c][0]));
    }
    std::vector<std::vector<sched_info>> all;
    for (int round = 0; round < 2; ++round) all = build_sched_infos(*f, cpus, ports);
    for (size_t c = 0; c < cpus.size(); ++c)
      for (size_t k = 0; k < f->insns.size(); ++k)
        EXPECT_EQ(describe(all[c][k]), alone[c][k]) << cpus[c]->name << " insn " << k;
    // Skylake's figures of each pair of one shape, and Zen 5's division.
    struct figure {
      size_t cpu, insn;
      int latency, uops;
      bool same_reg, indexed, throughput_latency;
    };
    for (const figure& e : std::initializer_list<figure>{
             {0, 0, 0, 0, true, false, false},   // xor eax, eax
             {0, 1, 1, 1, false, false, false},  // xor eax, ecx
             {0, 2, 0, 0, true, false, false},   // xor edx, edx
             {0, 3, 1, 1, true, false, false},   // movzx eax, al
             {0, 4, 0, 0, false, false, false},  // movzx eax, bl: an eliminated move
             {0, 6, 5, 1, false, false, false},  // mov rax, [rdi]
             {0, 7, 5, 1, false, true, false},   // mov rax, [rdi + rsi]
             {0, 10, 0, 0, true, false, false},  // vpxor xmm0, xmm1, xmm1
             {0, 11, 1, 1, false, false, false}, // vpxor xmm0, xmm1, xmm2
             {1, 13, 7, 2, false, false, true},  // div rcx
             {1, 14, 7, 2, false, false, true},  // div rsi
         }) {
      const sched_info& s = all[e.cpu][e.insn];
      SCOPED_TRACE(absl::StrCat(cpus[e.cpu]->name, " insn ", e.insn));
      EXPECT_EQ(s.latency, e.latency);
      EXPECT_EQ(s.uops, e.uops);
      EXPECT_EQ(s.measured.same_reg(), e.same_reg);
      EXPECT_EQ(s.measured.unit(measured_form::index_slot) != no_unit, e.indexed);
      EXPECT_EQ(s.throughput_latency, e.throughput_latency);
    }
  }
}

// More forms on their registers than a thread keeps at once: loads and
// address computations over every destination, base and index register,
// and the register pairs of a zero idiom's xor. Costed whole twice on one
// thread (the second time over records kept, replaced and made again),
// every instruction gets the record it gets in a piece of 64 costed on a
// fresh thread.
TEST(Costs, MoreFormsThanKeptGiveEachItsOwnRecord) {
  SKIP_WITHOUT_MEASURED_DATA();
  std::vector<uint8_t> code;
  for (uint8_t opcode : {uint8_t(0x8d), uint8_t(0x8b)})  // lea, mov r64, m64
    for (uint8_t scale : {uint8_t(0), uint8_t(2)})
      for (unsigned dst = 0; dst < 16; ++dst)
        for (unsigned base = 0; base < 16; ++base)
          for (unsigned index = 0; index < 16; ++index) {
            if (index == 4) continue;  // no index
            code.insert(code.end(),
                        {uint8_t(0x48 | (dst >> 3) << 2 | (index >> 3) << 1 | base >> 3), opcode,
                         uint8_t(0x44 | (dst & 7) << 3),
                         uint8_t(scale << 6 | (index & 7) << 3 | (base & 7)), 0x10});
          }
  for (unsigned dst = 0; dst < 16; ++dst)  // xor r32, r32
    for (unsigned src = 0; src < 16; ++src)
      code.insert(code.end(), {uint8_t(0x40 | (src >> 3) << 2 | dst >> 3), 0x31,
                               uint8_t(0xc0 | (src & 7) << 3 | (dst & 7))});
  code.push_back(0xc3);
  const std::vector<test::elf_function> fns = {{"forms", 0, code.size()}};
  auto loaded = load_binary_from(
      llvm::MemoryBuffer::getMemBufferCopy(test::relocatable_elf(code, fns), "forms.o"), "forms.o");
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  const binary& bin = **loaded;
  const symbol* sym = test::function_named(bin, "forms");
  ASSERT_NE(sym, nullptr);
  std::unique_ptr<func> f = decode_func(bin, sym->section, sym->address,
                                        sym->address + sym->size, sym->name, false, {}, false);
  ASSERT_EQ(f->insns.size(), 2u * 2 * 16 * 16 * 15 + 256 + 1);
  const costing_cpus models = measured_and_llvm_only_cpus();
  const std::vector<const cpu_model*>& cpus = models.cpus;
  const std::vector<const port_model*>& ports = models.ports;
  constexpr size_t piece = 64;
  std::vector<std::vector<std::string>> apart(cpus.size());
  for (size_t from = 0; from < f->insns.size(); from += piece) {
    func part = *f;
    part.insns.assign(f->insns.begin() + from,
                      f->insns.begin() + std::min(from + piece, f->insns.size()));
    part.shape_numbers.clear();
    std::vector<std::vector<sched_info>> got;
    std::thread([&] { got = build_sched_infos(part, cpus, ports); }).join();
    for (size_t c = 0; c < cpus.size(); ++c)
      for (const sched_info& s : got[c]) apart[c].push_back(describe(s));
  }
  size_t same_reg = 0, indexed = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::vector<sched_info>> all = build_sched_infos(*f, cpus, ports);
    for (size_t c = 0; c < cpus.size(); ++c)
      for (size_t k = 0; k < f->insns.size(); ++k) {
        ASSERT_EQ(describe(all[c][k]), apart[c][k]) << cpus[c]->name << " insn " << k;
        same_reg += all[c][k].measured.same_reg();
        indexed += all[c][k].measured.unit(measured_form::index_slot) != no_unit;
      }
  }
  EXPECT_GT(same_reg, 0u);
  EXPECT_GT(indexed, 0u);
}

TEST(MeasuredNumbers, RoundAndSaturate) {
  EXPECT_EQ(round_to_i16(1.5), 2);
  EXPECT_EQ(round_to_i16(2.49), 2);
  EXPECT_EQ(round_to_i16(-1.5), -2);
  EXPECT_EQ(round_to_i16(1e9), INT16_MAX);
  EXPECT_EQ(round_to_i16(-1e9), INT16_MIN);
  EXPECT_EQ(round_to_i16(std::numeric_limits<double>::infinity()), INT16_MAX);
  EXPECT_EQ(round_to_i16(std::nan("")), 0);
  EXPECT_EQ(ceil_cycles(2.25), 3);
  EXPECT_EQ(ceil_cycles(-2.5), -2);
  EXPECT_EQ(ceil_cycles(std::nan("")), 0);
  EXPECT_EQ(ceil_cycles(1e300), int64_t{1} << 40);
  EXPECT_EQ(finite_or_zero(std::numeric_limits<double>::infinity()), 0.0);
}

}  // namespace
}  // namespace qelt
