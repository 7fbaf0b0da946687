// The measured-form lookup on the shipped tables: which record and which
// measurement an instruction gets, its latency edges in register units and
// its dependency-breaking sources.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/perf/form_key.h"
#include "analysis/perf/form_lookup.h"
#include "binary/machine/bundle.h"
#include "support/form_checks.h"
#include "binary/machine/cpu.h"
#include "support/loaded.h"
#include "support/measured_data.h"

namespace qelt {
namespace {

using test::decode_named;
using test::load_fixture;

class FormLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = load_fixture("perf_form_lookups.o");
    ASSERT_NE(bin_, nullptr);
    f_ = decode_named(*bin_, "lookups");
    ASSERT_NE(f_, nullptr);
    for (const insn& i : f_->insns) by_text_.emplace(i.text(), &i);
  }
  const target& t() const { return *bin_->target; }

  llvm::MCInst inst(const std::string& text) {
    auto it = by_text_.find(text);
    if (it == by_text_.end()) {
      ADD_FAILURE() << "not in the fixture: " << text;
      return {};
    }
    return it->second->inst.mcinst();
  }

  std::unique_ptr<cpu_model> cpu(std::string_view name) {
    auto m = make_cpu(t(), name);
    EXPECT_TRUE(m.ok()) << m.status();
    return m.ok() ? std::move(*m) : nullptr;
  }

  // "src>dst:cycles" per edge, unit names, "mem" for -1.
  std::string edges_text(const form_match& m) {
    std::string out;
    auto name = [&](int u) { return u < 0 ? std::string("mem") : std::string(t().regs.unit_name(u)); };
    for (const latency_edge& e : m.edges) {
      if (!out.empty()) out += ' ';
      out += name(e.src) + ">" + name(e.dst) + ":" + std::to_string(int(e.cycles));
    }
    return out;
  }
  std::string units_text(const reg_set& s) {
    std::string out;
    for (unsigned u : s) {
      if (!out.empty()) out += ' ';
      out += t().regs.unit_name(int(u));
    }
    return out;
  }

  const binary* bin_ = nullptr;
  std::unique_ptr<func> f_;
  std::map<std::string, const insn*> by_text_;
};

TEST_F(FormLookup, CpuWithoutTableNeverMatches) {
  for (std::string_view name : {"x86-64", "lunarlake", "graniterapids"}) {
    auto c = cpu(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->forms, nullptr) << name;
    EXPECT_FALSE(lookup_form(*c, t(), inst("xor eax, eax")).has_value()) << name;
  }
}

TEST_F(FormLookup, ZeroIdiomUsesTheSameRegisterVariant) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto skl = cpu("skylake");
  ASSERT_NE(skl, nullptr);
  ASSERT_NE(skl->forms, nullptr);
  auto m = lookup_form(*skl, t(), inst("xor eax, eax"));
  ASSERT_TRUE(m.has_value());
  const form_record& plain = *find_form(*skl->forms, "xor r32,r32");
  const form_record& same = *find_form(*skl->forms, "xor r32,r32 same_reg");
  EXPECT_EQ(m->record, &same);
  EXPECT_EQ(m->used, &same.plain);
  EXPECT_EQ(units_text(m->dep_breaking), "rax");
  EXPECT_EQ(edges_text(*m), "");  // depends on nothing

  // Different sources: the plain record, every edge kept.
  auto d = lookup_form(*skl, t(), inst("xor eax, ecx"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->record, &plain);
  EXPECT_TRUE(d->dep_breaking.empty());
  EXPECT_EQ(edges_text(*d), "rax>rax:1 rax>flags:1 rcx>rax:1 rcx>flags:1");
}

// A sub-register of the destination as source is the same register: movzx
// eax, al is measured as the same-register variant (1 micro-operation, 1
// cycle), not as the eliminated move of two registers (0, 0).
TEST_F(FormLookup, SubRegisterOfTheDestinationIsTheSameRegister) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto skl = cpu("skylake");
  ASSERT_NE(skl, nullptr);
  ASSERT_NE(skl->forms, nullptr);
  auto same = lookup_form(*skl, t(), inst("movzx eax, al"));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->record, find_form(*skl->forms, "movzx r32,r8 same_reg"));
  EXPECT_FLOAT_EQ(same->used->uops, 1);
  EXPECT_TRUE(same->dep_breaking.empty());  // its latency is 1, not 0
  EXPECT_EQ(edges_text(*same), "rax>rax:1");

  auto other = lookup_form(*skl, t(), inst("movzx ecx, al"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->record, find_form(*skl->forms, "movzx r32,r8"));
  EXPECT_FLOAT_EQ(other->used->uops, 0);
  EXPECT_EQ(edges_text(*other), "rax>rcx:0");
}

TEST_F(FormLookup, MissingVariantKeepsThePlainRecord) {
  SKIP_WITHOUT_MEASURED_DATA();
  // Skylake-SP's table has no same-register variants.
  auto skx = cpu("skylake-avx512");
  ASSERT_NE(skx, nullptr);
  ASSERT_NE(skx->forms, nullptr);
  ASSERT_EQ(find_form(*skx->forms, "xor r32,r32 same_reg"), nullptr);
  auto m = lookup_form(*skx, t(), inst("xor eax, eax"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->record, find_form(*skx->forms, "xor r32,r32"));
  EXPECT_TRUE(m->dep_breaking.empty());
  EXPECT_EQ(edges_text(*m), "rax>rax:1 rax>flags:1 rax>rax:1 rax>flags:1");
}

TEST_F(FormLookup, VectorSourcesCoincideOnReadOperands) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto skl = cpu("skylake");
  ASSERT_NE(skl, nullptr);
  ASSERT_NE(skl->forms, nullptr);
  // xmm1 is only written; the two read sources are the same register.
  auto same = lookup_form(*skl, t(), inst("vpxor xmm1, xmm2, xmm2"));
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->record, find_form(*skl->forms, "vpxor xmm,xmm,xmm same_reg"));
  EXPECT_EQ(units_text(same->dep_breaking), "zmm2");  // units are named by the widest register
  EXPECT_EQ(edges_text(*same), "");

  auto other = lookup_form(*skl, t(), inst("vpxor xmm1, xmm2, xmm3"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->record, find_form(*skl->forms, "vpxor xmm,xmm,xmm"));
  EXPECT_TRUE(other->dep_breaking.empty());
  EXPECT_EQ(edges_text(*other), "zmm2>zmm1:1 zmm3>zmm1:1");
}

TEST_F(FormLookup, IndexedMemoryChoosesTheIndexedMeasurement) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto skl = cpu("skylake");
  ASSERT_NE(skl, nullptr);
  ASSERT_NE(skl->forms, nullptr);
  const form_record& rec = *find_form(*skl->forms, "vaddps ymm,ymm,m256");
  ASSERT_TRUE(rec.indexed.has_value());
  auto indexed = lookup_form(*skl, t(), inst("vaddps ymm0, ymm1, ymmword ptr [rsi + 8*rdx]"));
  ASSERT_TRUE(indexed.has_value());
  EXPECT_EQ(indexed->used, &*rec.indexed);
  // The loaded value comes from memory; address latencies from the base
  // and the index registers.
  EXPECT_EQ(edges_text(*indexed), "zmm1>zmm0:4 mem>zmm0:9 rsi>zmm0:12 rdx>zmm0:12");

  auto based = lookup_form(*skl, t(), inst("vaddps ymm0, ymm1, ymmword ptr [rsi + 0x8]"));
  ASSERT_TRUE(based.has_value());
  EXPECT_EQ(based->used, &rec.plain);
  EXPECT_EQ(edges_text(*based), "zmm1>zmm0:4 mem>zmm0:9 rsi>zmm0:12");

  // A store: the latencies into the memory operand end in memory.
  auto store = lookup_form(*skl, t(), inst("mov qword ptr [rdi + 8*rcx], rax"));
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->used, &*store->record->indexed);
  EXPECT_EQ(edges_text(*store), "rdi>mem:10 rcx>mem:10 rax>mem:2");
}

TEST_F(FormLookup, ImplicitOperandsUseTheirFixedRegisters) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto skl = cpu("skylake");
  ASSERT_NE(skl, nullptr);
  ASSERT_NE(skl->forms, nullptr);
  // pop: the stack pointer is the implicit memory operand's base.
  auto pop = lookup_form(*skl, t(), inst("pop rbx"));
  ASSERT_TRUE(pop.has_value());
  EXPECT_EQ(edges_text(*pop), "mem>rbx:2 rsp>rbx:5");

  // String instructions are keyed by mnemonic alone, as the tables hold
  // them; their records resolve the fixed registers of their implicit
  // memory and count operands.
  auto stos = lookup_form(*skl, t(), inst("stosb byte ptr es:[rdi], al"));
  ASSERT_TRUE(stos.has_value());
  EXPECT_EQ(stos->record, find_form(*skl->forms, "stosb"));
  EXPECT_EQ(edges_text(*stos), "rdi>mem:6 rax>mem:0");
  auto movs = lookup_form(*skl, t(), inst("movsb byte ptr es:[rdi], byte ptr [rsi]"));
  ASSERT_TRUE(movs.has_value());
  EXPECT_EQ(edges_text(*movs), "rdi>mem:6");
  // rep movsb is the microcoded "repe movsb" of the table: 66 micro-operations.
  auto rep_movs = lookup_form(*skl, t(), inst("rep  movsb byte ptr es:[rdi], byte ptr [rsi]"));
  ASSERT_TRUE(rep_movs.has_value());
  EXPECT_EQ(rep_movs->record, find_form(*skl->forms, "repe movsb"));
  EXPECT_FLOAT_EQ(rep_movs->used->uops, 66);
}

// Latency lists with operands out of range or an index latency on an
// implicit operand drop those edges, and the NaN latency of a source keeps it
// dependent.
TEST_F(FormLookup, HandMadeRecords) {
  form_record xor_plain, xor_same;
  xor_plain.operands = {{-1, operand_kind::reg, false, true}, {-1, operand_kind::reg, false, true}};
  xor_same.operands = xor_plain.operands;
  xor_same.latencies = {{0, 0, 0, latency_kind::reg_value},
                        {std::numeric_limits<float>::quiet_NaN(), 1, 0, latency_kind::reg_value},
                        {0, 1, 0, latency_kind::reg_value},
                        {3, 0, 9, latency_kind::reg_value},
                        {3, 9, 0, latency_kind::reg_value},
                        {4, 1, 0, latency_kind::addr_index}};
  form_table table;
  table.given.emplace("xor r32,r32", xor_plain);
  table.given.emplace("xor r32,r32 same_reg", xor_same);
  cpu_model c;
  c.forms = &table;
  auto m = lookup_form(c, t(), inst("xor eax, eax"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->record, &table.given.at("xor r32,r32 same_reg"));
  // rax has a zero and a NaN latency: not dependency-breaking.
  EXPECT_TRUE(m->dep_breaking.empty());
  // The out-of-range latencies and the index latency of an operand
  // without an index are dropped.
  const int16_t rax = t().regs.find_unit("rax");
  ASSERT_EQ(m->edges.size(), 3u);
  for (const latency_edge& e : m->edges) {
    EXPECT_EQ(e.src, rax);
    EXPECT_EQ(e.dst, rax);
  }
}

// The latency nodes take each match's edges into lists they reuse form after
// form: what the lists held before must not survive, whether a form with
// more edges or dependency-breaking registers came first (xor eax, eax before
// xor eax, ecx; the indexed load before the displaced one) or the same
// instruction on another CPU did.
TEST_F(FormLookup, MatchEdgesReplaceWhatTheListsHeld) {
  SKIP_WITHOUT_MEASURED_DATA();
  auto skl = cpu("skylake");
  auto zen = cpu("znver4");
  ASSERT_NE(skl, nullptr);
  ASSERT_NE(zen, nullptr);
  const char* const texts[] = {"xor eax, eax", "xor eax, ecx", "movzx eax, al", "movzx ecx, al",
                               "vpxor xmm1, xmm2, xmm2", "vpxor xmm1, xmm2, xmm3",
                               "vaddps ymm0, ymm1, ymmword ptr [rsi + 8*rdx]",
                               "vaddps ymm0, ymm1, ymmword ptr [rsi + 0x8]"};
  form_match got;  // only its lists are filled
  got.dep_breaking.set(0);
  std::vector<std::string> first;
  for (int round = 0; round < 2; ++round) {
    size_t i = 0;
    for (const cpu_model* c : {skl.get(), zen.get()})
      for (const char* text : texts) {
        SCOPED_TRACE(std::string(c->name) + ": " + text);
        const measured_form m = lookup_measured(*c, t(), inst(text));
        ASSERT_TRUE(m);
        const form_match fresh = expand_match(m);
        match_edges(m, got.edges, got.dep_breaking);
        EXPECT_EQ(fresh.record, m.record);
        EXPECT_EQ(fresh.used, m.used());
        EXPECT_EQ(units_text(got.dep_breaking), units_text(fresh.dep_breaking));
        EXPECT_EQ(edges_text(got), edges_text(fresh));
        const std::string seen = edges_text(got) + " / " + units_text(got.dep_breaking);
        if (round == 0)
          first.push_back(seen);
        else
          EXPECT_EQ(seen, first[i]);
        ++i;
      }
  }
  // The bindings above differ in what they give.
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[4], first[5]);
  EXPECT_NE(first[6], first[7]);
  EXPECT_NE(units_text(expand_match(lookup_measured(*skl, t(), inst("xor eax, eax"))).dep_breaking),
            "");
  EXPECT_EQ(units_text(expand_match(lookup_measured(*skl, t(), inst("xor eax, ecx"))).dep_breaking),
            "");
}

}  // namespace
}  // namespace qelt
