// Bounded demangling: within the caps it gives exactly what LLVM's
// demanglers give; outside them, the name stays as it is.
#include "binary/object/demangle.h"

#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "llvm/Demangle/Demangle.h"

namespace qelt {
namespace {

// _Z1f + A<int,int>, then `levels` levels of A<previous, previous>: the
// demangled text doubles with each level.
std::string bomb(int levels) {
  std::string name = "_Z1f1AIiiE";
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int level = 1; level <= levels; ++level) {
    std::string seq;
    for (int id = level - 1;; id /= 36) {
      seq.insert(seq.begin(), digits[id % 36]);
      if (id < 36) break;
    }
    name += "S_IS" + seq + "_S" + seq + "_E";
  }
  return name;
}

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string take(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

TEST(Demangle, AgreesWithLlvmWithinTheCaps) {
  const std::string names[] = {
      "_Z3foov", "_Z3barv.constprop.0", ".Lfunc", "main", "_ZN2ns6Widget4drawEi",
      "_Z3addIiET_S0_S0_", "__Z3foov", "_ZNK1A1fEv", "_ZN1AC1Ev", "?f@@YAXH@Z",
      "_RNvC5mylib3foo", "_D3foo3barFZv", "_Z1fv@@VERS", "_ZZ4mainE1x", "_Z", "",
      "_ZTV1A", "_ZN5outer5innerIiE3getEv", "_Z1gIiEPFivEv", bomb(10),
      // Deep but within the input cap: demangled on a stack made for it.
      "_Z1f" + std::string(15000, 'P') + "i",
      "_Z1f" + repeat("1aI", 4094) + "i" + std::string(4094, 'E'),
      "_Z1f" + repeat("PK", 8189) + "i",
      "_Z1f" + std::string(8189, 'F') + "v" + std::string(8189, 'E'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 60));
    EXPECT_EQ(demangle_bounded(name), llvm::demangle(name));
  }
}

TEST(Demangle, NamesOutsideTheCapsStayMangled) {
  const std::string deep = "_Z1f" + std::string(100000, 'P') + "i";
  EXPECT_EQ(demangle_bounded(deep), deep);
  // 2^60 copies of A<...>: printed, it would never end.
  const std::string huge = bomb(60);
  EXPECT_EQ(demangle_bounded(huge), huge);
  EXPECT_EQ(demangle_bounded(huge + ".cold"), huge + ".cold");
  EXPECT_FALSE(itanium_function_parts(deep).has_value());
  // The parts leave the parameters out, so the bomb's are small.
  std::optional<function_parts> parts = itanium_function_parts(huge);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->base, "f");
  EXPECT_EQ(parts->scope, "");
  // A demangled text just over the cap (131018 characters) stays mangled;
  // one just under it (65485) is demangled.
  EXPECT_EQ(demangle_bounded(bomb(12)), bomb(12));
  EXPECT_EQ(demangle_bounded(bomb(11)), llvm::demangle(bomb(11)));
  EXPECT_EQ(demangle_bounded(bomb(11)).size(), 65485u);
}

// A bomb whose function name has `name_length` characters: the name is
// printed once, so each character more lengthens the demangled text by one.
std::string bomb_named(size_t name_length, int levels) {
  return "_Z" + std::to_string(name_length) + std::string(name_length, 'f') +
         bomb(levels).substr(4);
}

TEST(Demangle, CapsHoldUpToTheirLimitsExactly) {
  // Input: "_Z1f", pointers, "i"; at the cap it is demangled, one more
  // character and it stays as it is.
  const std::string at_input_cap = "_Z1f" + std::string(demangle_input_cap - 5, 'P') + "i";
  const std::string over_input_cap = "_Z1f" + std::string(demangle_input_cap - 4, 'P') + "i";
  ASSERT_EQ(at_input_cap.size(), demangle_input_cap);
  ASSERT_EQ(over_input_cap.size(), demangle_input_cap + 1);
  // The texts run to many kilobytes: compared without printing them.
  EXPECT_TRUE(demangle_bounded(at_input_cap) == llvm::demangle(at_input_cap));
  EXPECT_TRUE(demangle_bounded(at_input_cap) != at_input_cap);
  EXPECT_TRUE(demangle_bounded(over_input_cap) == over_input_cap);
  EXPECT_TRUE(itanium_function_parts(at_input_cap).has_value());
  EXPECT_FALSE(itanium_function_parts(over_input_cap).has_value());

  // Output: bomb(11) prints 65485 characters with the one-letter name "f";
  // a longer name brings the text to the cap and one past it.
  const size_t short_by = demangle_output_cap - llvm::demangle(bomb(11)).size();
  const std::string at_output_cap = bomb_named(1 + short_by, 11);
  const std::string over_output_cap = bomb_named(2 + short_by, 11);
  ASSERT_EQ(llvm::demangle(at_output_cap).size(), demangle_output_cap);
  ASSERT_EQ(llvm::demangle(over_output_cap).size(), demangle_output_cap + 1);
  EXPECT_TRUE(demangle_bounded(at_output_cap) == llvm::demangle(at_output_cap));
  EXPECT_TRUE(demangle_bounded(over_output_cap) == over_output_cap);
  EXPECT_TRUE(demangle_bounded(over_output_cap + ".cold") == over_output_cap + ".cold");
}

TEST(Demangle, FunctionPartsAgreeWithThePartialDemangler) {
  const std::string names[] = {
      "_Z3foov", "_ZN2ns6Widget4drawEi", "_Z3addIiET_S0_S0_", "_ZNK1A1fEv",
      "_ZN5outer5innerIiE3getEv", "_Z1gIiEPFivEv", "_ZZ4mainENK3$_0clEv",
      "_ZN1AB5cxx11C2Ev", "_ZN2ns1fB3tagEv", "_ZN2ns4listIiE4sizeIcEEmv",
      "_Z1fILi3EEvv", "main", "_ZTV1A", "i", "_ZN1A1xE",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    llvm::ItaniumPartialDemangler d;
    std::optional<function_parts> parts = itanium_function_parts(name);
    if (d.partialDemangle(name.c_str()) || !d.isFunction()) {
      EXPECT_FALSE(parts.has_value());
      continue;
    }
    ASSERT_TRUE(parts.has_value());
    size_t n = 0;
    EXPECT_EQ(parts->base, take(d.getFunctionBaseName(nullptr, &n)));
    EXPECT_EQ(parts->scope, take(d.getFunctionDeclContextName(nullptr, &n)));
    EXPECT_EQ(parts->return_type, take(d.getFunctionReturnType(nullptr, &n)));
  }
}

}  // namespace
}  // namespace qelt
