// The DWARF services on compiled fixtures (clang and gcc, DWARF 4 and 5,
// compressed sections, objects and executables) and on hand-made DWARF.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <llvm/DebugInfo/DWARF/DWARFContext.h>

#include "binary/dwarf/dwarf_context.h"
#include "binary/object/binary.h"
#include "binary/dwarf/dwarf.h"
#include "binary/decode/func.h"
#include "binary/dwarf/params.h"
#include "binary/dwarf/split_dwarf.h"
#include "binary/dwarf/stack_vars.h"
#include "binary/machine/target.h"
#include "support/loaded.h"
#include "support/run.h"

namespace qelt {
namespace {

// Binaries stay loaded for the whole test run, as in the program.
using test::func_of;
using test::load_fixture;

// Frame bases are written as "sp", "fp" or "cfa"; "none" for no answer.
std::string describe(const binary& b, const std::optional<frame_vars>& fv) {
  if (!fv) return "none";
  std::string out = fv->base == -1                  ? "cfa"
                    : fv->base == int16_t(b.target->regs.sp) ? "sp"
                    : fv->base == b.target->regs.fp ? "fp"
                                                    : "unit" + std::to_string(fv->base);
  for (const stack_var& v : fv->vars)
    out += " " + std::to_string(v.offset) + ":" + std::to_string(v.size);
  return out;
}

struct frame_case {
  const char* function;
  std::string want;
};

TEST(StackVariables, FrameBasesAndWalkOrderOfHandMadeDwarf) {
  ASSERT_SET_UP(const binary& b, load_fixture("dw_hand.o"));
  const std::string huge = std::to_string(std::numeric_limits<int64_t>::max() - 4 - 8);
  const std::vector<frame_case> cases = {
      {"f_cfa", "cfa -20:4"},
      {"f_breg7", "sp -16:8"},
      {"f_reg6", "fp -8:8"},
      {"f_rbx", "none"},
      {"f_loclist", "none"},
      // p, v; then block B (b, then C's c, then the inlined body's i), then
      // block A's a; the nested subprogram, the location list, the register
      // and the fbreg-plus-deref locations are left out.
      {"f_walk", "cfa -4:4 -12:8 -20:4 -28:4 -24:4 -8:4"},
      // A cyclic typedef chain, a reference past the unit and a chain of 100
      // typedefs have no size.
      {"f_cycle", "cfa -4:4"},
      {"f_trunc", "none"},
      {"f_trunc2", "cfa -4:4"},
      {"f_huge", "sp " + huge + ":8"},
      // Its first address lies in an inlined body: found by the scan.
      {"f_inl", "cfa -4:4"},
      {"f_line0", "cfa"},
      {"nodebug", "none"},
  };
  for (const frame_case& c : cases)
    EXPECT_EQ(describe(b, stack_variables(test::dwarf_of(func_of(b, c.function)), func_of(b, c.function))), c.want) << c.function;
}

struct compiled_case {
  const char* fixture;
  bool gcc;
};

const std::vector<compiled_case> compiled = {
    {"dw_clang4.o", false},   {"dw_clang5.o", false},   {"dw_clang_zlib.o", false},
    {"dw_clang_zstd.o", false}, {"dw_clang_fs.o", false}, {"dw_clang4_fs.o", false},
    {"dw_clang_exe", false},  {"dw_gcc4.o", true},      {"dw_gcc5.o", true},
    {"dw_gcc_zlib.o", true},  {"dw_gcc_fs.o", true},    {"dw_gcc_exe", true},
};

TEST(StackVariables, CompiledFramesOfBothCompilers) {
  for (const compiled_case& c : compiled) {
    ASSERT_SET_UP(const binary& b, load_fixture(c.fixture));
    // clang counts from rbp at -O0, gcc from the canonical frame address;
    // the lexical block's and the inlined body's variables are included.
    EXPECT_EQ(describe(b, stack_variables(test::dwarf_of(func_of(b, "locals")), func_of(b, "locals"))),
              c.gcc ? "cfa -36:4 -20:4 -32:8" : "fp -4:4 -8:4 -16:8")
        << c.fixture;
    EXPECT_EQ(describe(b, stack_variables(test::dwarf_of(func_of(b, "inl_user")), func_of(b, "inl_user"))),
              c.gcc ? "cfa -36:4 -20:4 -24:4" : "fp -12:4 -4:4 -8:4")
        << c.fixture;
  }
}

TEST(SourceFrames, CompiledFixtures) {
  const std::string main_file = "/qelt-src/tests/binary/dwarf/dw_vars.c";
  const std::string header = "/qelt-src/tests/binary/dwarf/dw_inline.h";
  for (const compiled_case& c : compiled) {
    SCOPED_TRACE(c.fixture);
    ASSERT_SET_UP(const binary& b, load_fixture(c.fixture));
    // Each function is found at its own first address, also when every
    // function has a section of its own starting at 0.
    for (auto [name, line] : std::vector<std::pair<std::string, uint32_t>>{
             {"sink", 3}, {"locals", 5}, {"inl_user", 15}, {"main", 19}}) {
      func f = func_of(b, name);
      std::optional<source_line> at = source_frames(test::dwarf_of(f), f, f.lo);
      ASSERT_TRUE(at.has_value()) << name;
      EXPECT_EQ(at->file, main_file);
      EXPECT_EQ(at->function, name);
      EXPECT_EQ(at->line, line);

      llvm::DWARFContext* ctx = dwarf_context(test::dwarf_of(b));
      ASSERT_NE(ctx, nullptr);
      llvm::DWARFDie die = find_subprogram_die(test::dwarf_of(f), f, *ctx);
      ASSERT_TRUE(die.isValid()) << name;
      EXPECT_STREQ(die.getShortName(), name.c_str());
    }

    // The inlined header body reports the header's lines and the callee's
    // name, never the caller's position.
    func f = func_of(b, "inl_user");
    std::set<std::tuple<std::string, std::string, uint32_t>> seen;
    for (uint64_t a = f.lo; a < f.hi; ++a)
      if (std::optional<source_line> s = source_frames(test::dwarf_of(f), f, a)) {
        EXPECT_NE(s->line, 0u);
        seen.insert({s->file, s->function, s->line});
      }
    EXPECT_TRUE(seen.count({header, "square_plus", 2})) << "header line 2";
    EXPECT_TRUE(seen.count({header, "square_plus", 3})) << "header line 3";
    for (const auto& [file, function, line] : seen) {
      if (file == header) EXPECT_EQ(function, "square_plus");
      else EXPECT_EQ(function, "inl_user") << file << ":" << line;
    }
  }
}

// Split DWARF: LLVM opens the file a skeleton unit names, or the package
// beside the binary, only when it is a regular file (or not there at all);
// for a device or a FIFO the unit answers from its line table alone, as when
// its file is missing: the same files and lines, and the function the symbol
// names for all of them, inlined code included.
TEST(SourceFrames, SplitDwarfFilesOnlyWhenRegular) {
  const std::string fifo = test::fixture("dw_split.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  using lines = std::set<std::pair<std::string, uint32_t>>;
  auto frames = [](const binary& b, lines& at, std::set<std::string>& names) {
    func f = func_of(b, "split_sum");
    for (uint64_t a = f.lo; a < f.hi; ++a)
      if (std::optional<source_line> s = source_frames(test::dwarf_of(f), f, a)) {
        at.insert({s->file, s->line});
        names.insert(s->function);
      }
  };
  lines whole;
  std::set<std::string> whole_names;
  ASSERT_SET_UP(const binary& split, load_fixture("dw_split.o"));
  frames(split, whole, whole_names);
  EXPECT_EQ(whole_names, (std::set<std::string>{"split_sum", "square"}));
  EXPECT_FALSE(whole.empty());
  EXPECT_NE(split_unit_of(test::dwarf_of(split), *dwarf_context(test::dwarf_of(split))->getUnitAtIndex(0)), nullptr);
  for (const char* name : {"dw_split_pkg.o", "dw_split_zero.o", "dw_split_fifo.o", "dw_split_gone.o"}) {
    SCOPED_TRACE(name);
    ASSERT_SET_UP(const binary& b, load_fixture(name));
    // The package holds the unit; the device and the FIFO are refused, and
    // asked for before LLVM could read the one or wait on the other; the
    // missing file is left to LLVM, which finds nothing.
    const bool package = std::string(name) == "dw_split_pkg.o";
    const bool gone = std::string(name) == "dw_split_gone.o";
    ASSERT_NE(dwarf_context(test::dwarf_of(b)), nullptr);
    ASSERT_EQ(dwarf_context(test::dwarf_of(b))->getNumCompileUnits(), 1u);
    llvm::DWARFUnit& unit = *dwarf_context(test::dwarf_of(b))->getUnitAtIndex(0);
    ASSERT_EQ(split_dwarf_openable(test::dwarf_of(b), unit), package || gone);
    EXPECT_EQ(split_unit_missing(test::dwarf_of(b), unit), !package);
    EXPECT_EQ(split_unit_of(test::dwarf_of(b), unit) != nullptr, package);
    lines at;
    std::set<std::string> names;
    frames(b, at, names);
    EXPECT_EQ(at, whole);
    EXPECT_EQ(names, package ? whole_names : std::set<std::string>{"split_sum"});
  }
  // A unit without split DWARF has none missing.
  ASSERT_SET_UP(const binary& plain, load_fixture("dw_clang5.o"));
  EXPECT_FALSE(split_unit_missing(test::dwarf_of(plain), *dwarf_context(test::dwarf_of(plain))->getUnitAtIndex(0)));
  EXPECT_EQ(split_unit_of(test::dwarf_of(plain), *dwarf_context(test::dwarf_of(plain))->getUnitAtIndex(0)), nullptr);
  ::unlink(fifo.c_str());
}

TEST(SubprogramDie, NestedSubprogramsInTheirOwnSections) {
  // Every function starts at 0 of its own section, so the lookup by address
  // alone cannot tell them apart; the nested ones are not children of the
  // unit.
  ASSERT_SET_UP(const binary& b, load_fixture("dw_nested_fs.o"));
  llvm::DWARFContext* ctx = dwarf_context(test::dwarf_of(b));
  ASSERT_NE(ctx, nullptr);
  const std::vector<std::pair<std::string, std::string>> symbols_and_names = {
      {"outer", "outer"}, {"inner.0", "inner"}, {"other", "other"}, {"twice.1", "twice"}};
  for (const auto& [symbol, name] : symbols_and_names) {
    llvm::DWARFDie die = find_subprogram_die(test::dwarf_of(func_of(b, symbol)), func_of(b, symbol), *ctx);
    ASSERT_TRUE(die.isValid()) << symbol;
    EXPECT_STREQ(die.getShortName(), name.c_str());
  }
}

TEST(SourceFrames, LineZeroOutsideUnitsAndNoDwarf) {
  ASSERT_SET_UP(const binary& b, load_fixture("dw_hand.o"));
  func f = func_of(b, "f_line0");
  std::optional<source_line> first = source_frames(test::dwarf_of(f), f, f.lo);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->file, "/qelt-src/hand/dw_hand.c");
  EXPECT_EQ(first->function, "f_line0");
  EXPECT_EQ(first->line, 20u);
  EXPECT_FALSE(source_frames(test::dwarf_of(f), f, f.lo + 2).has_value()) << "line 0";
  func outside = func_of(b, "nodebug");
  EXPECT_FALSE(source_frames(test::dwarf_of(outside), outside, outside.lo).has_value());
  llvm::DWARFContext* ctx = dwarf_context(test::dwarf_of(b));
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(find_subprogram_die(test::dwarf_of(outside), outside, *ctx).isValid());
  EXPECT_TRUE(find_subprogram_die(test::dwarf_of(func_of(b, "f_inl")), func_of(b, "f_inl"), *ctx).isValid());

  ASSERT_SET_UP(const binary& plain, load_fixture("dw_params_nodebug.o"));
  EXPECT_EQ(dwarf_context(test::dwarf_of(plain)), nullptr);
  func q = func_of(plain, "p_basic");
  EXPECT_FALSE(source_frames(test::dwarf_of(q), q, q.lo).has_value());
  EXPECT_FALSE(stack_variables(test::dwarf_of(q), q).has_value());
}

TEST(CorruptDwarf, AnswersEmptyWithoutCrashing) {
  ASSERT_SET_UP(const binary& b, load_fixture("dw_broken.o"));
  // The sound unit still answers; its line table offset points nowhere.
  EXPECT_EQ(describe(b, stack_variables(test::dwarf_of(func_of(b, "b_ok")), func_of(b, "b_ok"))), "cfa -4:4");
  EXPECT_FALSE(source_frames(test::dwarf_of(func_of(b, "b_ok")), func_of(b, "b_ok"), 0).has_value());
  for (const char* name : {"b_huge", "b_over", "_Z6b_lastl"}) {
    func f = func_of(b, name);
    EXPECT_EQ(describe(b, stack_variables(test::dwarf_of(f), f)), "none") << name;
    EXPECT_FALSE(source_frames(test::dwarf_of(f), f, f.lo).has_value()) << name;
  }
  std::vector<param> last = function_params(test::dwarf_of(func_of(b, "_Z6b_lastl")), func_of(b, "_Z6b_lastl"));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].type_class, param_class::integer);

  // The address ranges lead to a unit whose DIEs cannot be read.
  ASSERT_SET_UP(const binary& bad, load_fixture("dw_badabbrev.o"));
  func f = func_of(bad, "bad_abbrev");
  EXPECT_FALSE(source_frames(test::dwarf_of(f), f, f.lo).has_value());
  EXPECT_FALSE(stack_variables(test::dwarf_of(f), f).has_value());
  EXPECT_TRUE(function_params(test::dwarf_of(f), f).empty());
  ASSERT_NE(dwarf_context(test::dwarf_of(bad)), nullptr);
  EXPECT_FALSE(find_subprogram_die(test::dwarf_of(f), f, *dwarf_context(test::dwarf_of(bad))).isValid());

  // LLVM half-reads a unit whose string offsets do not parse: it is passed
  // over, so the parameters come from the (plain C) name.
  ASSERT_SET_UP(const binary& stroff, load_fixture("dw_stroff.o"));
  func g = func_of(stroff, "p_stroff");
  EXPECT_TRUE(function_params(test::dwarf_of(g), g).empty());
  EXPECT_FALSE(stack_variables(test::dwarf_of(g), g).has_value());
  EXPECT_FALSE(source_frames(test::dwarf_of(g), g, g.lo).has_value());

  // A line table header that names a form no reader knows.
  ASSERT_SET_UP(const binary& lineform, load_fixture("dw_lineform.o"));
  func h = func_of(lineform, "line_form");
  EXPECT_FALSE(source_frames(test::dwarf_of(h), h, h.lo).has_value());
  EXPECT_FALSE(stack_variables(test::dwarf_of(h), h).has_value());

  // A unit whose own entry runs past its section: LLVM would read it for
  // any lookup by address, so the file answers as if it had no DWARF.
  ASSERT_SET_UP(const binary& overrun, load_fixture("dw_overrun_cu.o"));
  EXPECT_EQ(dwarf_context(test::dwarf_of(overrun)), nullptr);
  func o = func_of(overrun, "o_f");
  EXPECT_FALSE(source_frames(test::dwarf_of(o), o, o.lo).has_value());
  EXPECT_FALSE(stack_variables(test::dwarf_of(o), o).has_value());

  // Numbers of more LEB128 bytes than 64 bits need: in an entry, where the
  // unit before still answers, and in a line table header.
  ASSERT_SET_UP(const binary& info, load_fixture("dw_overlong_info.o"));
  EXPECT_EQ(describe(info, stack_variables(test::dwarf_of(func_of(info, "l_ok")), func_of(info, "l_ok"))), "cfa -4:4");
  func l = func_of(info, "l_long");
  EXPECT_EQ(describe(info, stack_variables(test::dwarf_of(l), l)), "none");
  EXPECT_FALSE(source_frames(test::dwarf_of(l), l, l.lo).has_value());
  EXPECT_TRUE(function_params(test::dwarf_of(l), l).empty());
  ASSERT_SET_UP(const binary& line, load_fixture("dw_overlong_line.o"));
  func m = func_of(line, "line_long");
  EXPECT_FALSE(source_frames(test::dwarf_of(m), m, m.lo).has_value());
  EXPECT_FALSE(stack_variables(test::dwarf_of(m), m).has_value());
}

// Parameters written as "name:class:reg", class one of I W P F O, reg a unit
// name or "-".
std::string describe(const binary& b, const std::vector<param>& ps) {
  static const char* letters = "IWPFO";
  std::string out;
  for (const param& p : ps) {
    if (!out.empty()) out += " ";
    out += p.name + ":" + letters[unsigned(p.type_class)] + ":" +
           (p.reg < 0 ? std::string("-") : std::string(b.target->regs.unit_name(p.reg)));
  }
  return out;
}

struct params_case {
  const char* fixture;
  const char* function;
  const char* want;
};

TEST(FunctionParams, DwarfSignaturesAndArgumentRegisters) {
  const std::vector<params_case> cases = {
      // DWARF gives the entry registers.
      {"dw_params_clang1.o", "p_basic", "a:I:rdi b:F:- c:P:rsi"},
      {"dw_params_clang1.o", "p_struct", "s:O:- x:I:rdi"},
      {"dw_params_clang1.o", "p_wide", "q:W:- x:I:rdx"},
      {"dw_params_clang1.o", "p_kinds", "n:I:rdi f:I:rsi d:F:- s:P:rdx col:I:rcx np:O:r8"},
      {"dw_params_clang1.o", "_ZNK1C3getEi", "this:P:rdi k:I:rsi"},
      {"dw_params_gcc1.o", "p_basic", "a:I:rdi b:F:- c:P:rsi"},
      {"dw_params_gcc1.o", "p_kinds", "n:I:rdi f:I:rsi d:F:- s:P:rdx col:I:rcx np:O:r8"},
      {"dw_params_gcc1.o", "_ZNK1C3getEi", "this:P:rdi k:I:rsi"},
      {"dw_params_win1.o", "p_basic", "a:I:rcx b:F:- c:P:r8"},
      {"dw_params_macho2.o", "p_basic", "a:I:rdi b:F:- c:P:rsi"},
      {"dw_params_macho2.o", "p_kinds", "n:I:rdi f:I:rsi d:F:- s:P:rdx col:I:rcx np:O:r8"},
      {"dw_params_macho2.o", "_ZNK1C3getEi", "this:P:rdi k:I:rsi"},
      // Stack locations: the ABI's registers by position; a structure or a
      // wide integer ends the pass.
      {"dw_params_clang0.o", "p_basic", "a:I:rdi b:F:- c:P:rsi"},
      {"dw_params_clang0.o", "p_struct", "s:O:- x:I:-"},
      {"dw_params_clang0.o", "p_wide", "q:W:- x:I:-"},
      {"dw_params_clang0.o", "p_kinds", "n:I:rdi f:I:rsi d:F:- s:P:rdx col:I:rcx np:O:-"},
      {"dw_params_clang0.o", "_ZNK1C3getEi", "this:P:rdi k:I:rsi"},
      {"dw_params_win0.o", "p_basic", "a:I:rcx b:F:- c:P:r8"},
      {"dw_params_win0.o", "p_kinds", "n:I:rcx f:I:rdx d:F:- s:P:r9 col:I:- np:O:-"},
      // No DWARF: the demangled signature.
      {"dw_params_nodebug.o", "_Z5q_sigidPKc", ":I:rdi :F:- :P:rsi"},
      {"dw_params_nodebug.o", "_ZNK1C3getEi", "this:P:rdi :I:rsi"},
      {"dw_params_nodebug.o", "p_basic", ""},
      // Hand-made: regx, an overlong regx, a vector register, no location, a
      // location list whose entry at the first address decides; a register
      // DWARF gave is never handed out again.
      {"dw_hand.o", "f_regs", "a:I:rsi b:I:- d:F:- e:I:rdx l:I:rcx"},
      {"dw_hand.o", "f_cycle", "c:O:- far:O:- x:I:rdi deep:O:-"},
      {"dw_hand.o", "f_line0", ""},
      {"dw_hand.o", "_Z5emptyi", ""},
      {"dw_hand.o", "_ZNK1C3getEi", "this:P:rdi :I:rsi"},
  };
  for (const params_case& c : cases) {
    ASSERT_SET_UP(const binary& b, load_fixture(c.fixture));
    EXPECT_EQ(describe(b, function_params(test::dwarf_of(func_of(b, c.function)), func_of(b, c.function))), c.want)
        << c.fixture << " " << c.function;
  }
}

// An integer's width and sign from its DWARF type, written "name:width"
// with "s" for a signed one and "w" where the code's compiler takes a value
// narrower than 32 bits as widened by its caller (clang, not gcc); "-" for
// no width.
TEST(FunctionParams, IntegerWidthsAndWhoWidensNarrowOnes) {
  const std::vector<params_case> cases = {
      {"dw_params_clang1.o", "p_kinds", "n:8 f:1w d:- s:- col:4 np:-"},
      {"dw_params_gcc1.o", "p_kinds", "n:8 f:1 d:- s:- col:4 np:-"},
      {"dw_params_clang1.o", "p_basic", "a:4s b:- c:-"},
      {"dw_params_nodebug.o", "_Z5q_sigidPKc", ":- :- :-"},
  };
  for (const params_case& c : cases) {
    ASSERT_SET_UP(const binary& b, load_fixture(c.fixture));
    std::string got;
    for (const param& p : function_params(test::dwarf_of(func_of(b, c.function)), func_of(b, c.function))) {
      if (!got.empty()) got += " ";
      got += p.name + ":" + (p.width == 0 ? std::string("-") : std::to_string(p.width)) +
             (p.is_signed ? "s" : "") + (p.widened_to_32 ? "w" : "");
    }
    EXPECT_EQ(got, c.want) << c.fixture << " " << c.function;
  }
}

TEST(FunctionParams, RegisterPassBySystemVAndWindowsPositions) {
  using C = param_class;
  struct pass_case {
    std::vector<std::pair<C, int16_t>> in;  // class and register from DWARF
    bool win64;
    std::vector<int16_t> want;
  };
  const std::vector<int16_t> regs = {10, 11, 12};
  const std::vector<pass_case> cases = {
      {{{C::integer, -1}, {C::floating, -1}, {C::pointer, -1}}, false, {10, -1, 11}},
      {{{C::integer, -1}, {C::floating, -1}, {C::pointer, -1}}, true, {10, -1, 12}},
      {{{C::other, -1}, {C::integer, -1}, {C::integer, 5}}, false, {-1, -1, 5}},
      {{{C::wide_integer, -1}, {C::pointer, -1}}, false, {-1, -1}},
      // 11 belongs to the second parameter: the first gets 10, the third
      // moves on to 12.
      {{{C::integer, -1}, {C::integer, 11}, {C::integer, -1}}, false, {10, 11, 12}},
      {{{C::integer, 11}, {C::integer, -1}, {C::integer, -1}}, false, {11, -1, 12}},
      {{{C::integer, -1}, {C::integer, -1}, {C::integer, -1}, {C::integer, -1}}, false,
       {10, 11, 12, -1}},
      {{{C::floating, -1}, {C::floating, -1}, {C::floating, -1}, {C::integer, -1}}, true,
       {-1, -1, -1, -1}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<param> ps;
    for (auto [cls, reg] : cases[i].in) ps.push_back(param{"", cls, reg});
    assign_arg_registers(ps, regs, cases[i].win64);
    std::vector<int16_t> got;
    for (const param& p : ps) got.push_back(p.reg);
    EXPECT_EQ(got, cases[i].want) << "case " << i;
  }
}

}  // namespace
}  // namespace qelt
