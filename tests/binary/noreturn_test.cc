// The functions that never return, by the raw names of symbol tables and PLT
// stubs and by the demangled names of relocation texts.
#include "binary/decode/noreturn.h"

#include <gtest/gtest.h>

namespace qelt {
namespace {

TEST(NoReturnFunction, RawAndDemangledNames) {
  struct name_case {
    const char* name;
    bool noreturn;
  };
  const name_case cases[] = {
      {"_Unwind_Resume", true},
      {"__cxa_throw", true},
      {"__stack_chk_fail", true},
      {"exit", true},
      {"_exit", true},
      {"longjmp", true},
      {"_ZSt9terminatev", true},
      {"std::terminate()", true},
      // The std::__throw_ helpers, whatever the length prefix of the name.
      {"_ZSt20__throw_length_errorPKc", true},
      {"_ZSt17__throw_bad_allocv", true},
      {"std::__throw_out_of_range_fmt(char const*, ...)", true},
      // Near misses: functions that return.
      {"", false},
      {"exit_group_wrapper", false},
      {"atexit", false},
      {"_Unwind_RaiseException", false},
      {"__cxa_allocate_exception", false},
      {"_ZSt4endlIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_", false},
      {"_ZSt__throw_x", false},
      {"std::terminate_handler_get()", false},
  };
  for (const name_case& c : cases)
    EXPECT_EQ(noreturn_function(c.name), c.noreturn) << c.name;
}

}  // namespace
}  // namespace qelt
