/*
 * Checks how parameter classes are derived from the text of a demangled signature. The first test
 * passes a raw and a demangled name to signature_params and compares the resulting classes in
 * order. The second calls the text helpers directly, including on malformed fragments that a
 * well-formed signature would not contain. The cases are tables, so a new type spelling normally
 * needs just one more row.
 */
#include "binary/dwarf/signature_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelt {
namespace {

constexpr param_class I = param_class::integer;
constexpr param_class W = param_class::wide_integer;
constexpr param_class P = param_class::pointer;
constexpr param_class F = param_class::floating;
constexpr param_class O = param_class::other;

// Reducing the parameters to their classes lets one comparison check count, order and class
// together.
std::vector<param_class> classes(const std::vector<param>& ps) {
  std::vector<param_class> out;
  for (const param& p : ps) out.push_back(p.type_class);
  return out;
}

// Most rows use "x" as the raw name because only the demangled text matters there. The "_ZNK" and
// "_ZN" rows show that the raw prefix, not a trailing "const" in the demangled text, adds the
// leading pointer.
struct signature_case {
  const char* name;       // raw symbol name
  const char* demangled;  // as LLVM's demangler prints it
  std::vector<param_class> want;
};

TEST(SignatureParams, ClassifiesDemangledParameterLists) {
  const std::vector<signature_case> cases = {
      {"_Z3fooidPKc", "foo(int, double, char const*)", {I, F, P}},
      {"x", "ns::f(std::vector<int, std::allocator<int> > const&, unsigned long)", {P, I}},
      {"x", "f(void (*)(int, int), int)", {P, I}},
      {"x", "f(int (&) [4])", {P}},
      {"x", "f(int (*) [4][4])", {P}},
      {"x", "f(int [4])", {O}},
      {"x", "f(void (C::*)(int))", {O}},
      {"x", "f(void (C::*)(int) const)", {O}},
      {"x", "f(int C::*)", {P}},
      {"x", "f(float vector[4])", {F}},
      {"x", "f(__m256i)", {F}},
      {"x", "f(__m512d const&)", {P}},
      {"x", "f(float vector[4]*, __m128 (*)(__m128), double complex&)", {P, P, P}},
      {"x", "f(double complex)", {F}},
      {"x", "f(long double)", {F}},
      {"x", "f(_Float16, __bf16, std::bfloat16_t)", {F, F, F}},
      {"x", "f(unsigned __int128, __int128)", {W, W}},
      {"x", "f(std::nullptr_t)", {P}},
      {"x", "f(bool, wchar_t, signed char, unsigned long long)", {I, I, I, I}},
      {"x", "f(Color)", {O}},
      {"x", "f(char const* __restrict)", {P}},
      {"x", "f(int const, long volatile)", {I, I}},
      {"x", "f(std::map<int, std::pair<int, int> >, std::function<void (int, int)>)", {O, O}},
      {"x", "f(S)", {O}},
      {"x", "f()", {}},
      {"x", "f(void)", {}},
      {"x", "f(...)", {}},
      {"x", "f(int, ...)", {I}},
      {"memcpy", "memcpy", {}},
      {"x", "int add<int>(int, int)", {I, I}},
      {"x", "(anonymous namespace)::g(long)", {I}},
      {"x", "f(int (*)(long) const&)", {P}},
      {"x", "f)", {}},
      {"_ZNK1C3getEi", "C::get(int) const", {P, I}},
      {"_ZN1C3setEi", "C::set(int)", {I}},
      {"_ZNK", "", {P}},
      {"_ZN", "C::get(int) const", {I}},
  };
  for (const signature_case& c : cases) {
    std::vector<param> got = signature_params(c.name, c.demangled);
    EXPECT_EQ(classes(got), c.want) << c.demangled;
    for (size_t i = 0; i < got.size(); ++i) {
      // Register -1 is expected for every parameter, whatever its class.
      EXPECT_EQ(got[i].reg, -1) << c.demangled;
      // For "_ZNK1C3getEi" the classes are {P, I}: index 0 is named "this" and the int stays
      // unnamed. "_ZN1C3setEi" yields just {I}, with no object parameter.
      bool is_this = i == 0 && std::string(c.name).starts_with("_ZNK");
      EXPECT_EQ(got[i].name, is_this ? "this" : "") << c.demangled;
    }
  }
}

TEST(SignatureParams, TypeTextHelpers) {
  struct strip_case {
    const char* in;
    const char* want;
  };
  // Only trailing qualifiers go, repeatedly and as whole words: "int* const volatile" becomes
  // "int*", while "my_const" and a lone "volatile" stay.
  for (const strip_case& c : std::vector<strip_case>{
           {"  char const* const ", "char const*"},
           {"int* __restrict", "int*"},
           {"int* restrict", "int*"},
           {"int* const volatile", "int*"},
           {"const int", "const int"},
           {"my_const", "my_const"},
           {"Xconst", "Xconst"},
           {"volatile", "volatile"},
           {"\t\n", ""},
       })
    EXPECT_EQ(strip_type_qualifiers(c.in), c.want) << c.in;

  // Names must match the full spelling exactly, so "short int" and a doubled space are rejected.
  EXPECT_TRUE(is_integral_name("unsigned long long"));
  EXPECT_FALSE(is_integral_name("short int"));
  EXPECT_FALSE(is_integral_name("unsigned"));
  EXPECT_FALSE(is_integral_name("long  long"));
  EXPECT_TRUE(has_member_pointer("void (C::*)(int)"));
  EXPECT_FALSE(has_member_pointer("C::f*"));

  // The call shortens its argument in place, so it needs a named view. The nested "(x)" checks
  // that parentheses are balanced rather than cut at the last "(".
  std::string_view t = "void (*)(int, (x))";
  std::optional<std::string_view> inner = split_last_group(t);
  // An assertion, because dereferencing an empty optional below would be undefined.
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(*inner, "int, (x)");
  EXPECT_EQ(t, "void (*)");

  // The group never opens: nothing changes.
  std::string_view unbalanced = "int))";
  EXPECT_FALSE(split_last_group(unbalanced).has_value());
  EXPECT_EQ(unbalanced, "int))");

  struct class_case {
    const char* in;
    param_class want;
  };
  // "int (*)" is other because no parameter list or array bound follows the group, and "__m"
  // counts as a vector only when a digit comes next.
  for (const class_case& c : std::vector<class_case>{
           {"", O}, {"   ", O}, {"half", O}, {"]", O}, {"[4]", O}, {"int ]]", O},
           {"int (*)", O}, {"()[2]", O}, {"(C::*)(int)", O}, {"void (int)", O}, {")", O},
           {"__m", O}, {"__mx1", O}, {"__m1", F}, {"int __vector", F}, {"std::nullptr_t const", P},
       })
    EXPECT_EQ(type_text_class(c.in), c.want) << '"' << c.in << '"';
}

}  // namespace
}  // namespace qelt
