#include "binary/decode/noreturn.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "binary/object/plt.h"
#include "binary/object/function_names.h"

namespace qelt {

namespace {

// Every name here is the same raw and demangled (C functions, or C++
// runtime entry points with C linkage).
constexpr std::array<std::string_view, 38> c_names = {
    // Exceptions and the C++ runtime's fatal paths.
    "_Unwind_Resume", "__cxa_throw", "__cxa_rethrow", "__cxa_bad_cast", "__cxa_bad_typeid",
    "__cxa_throw_bad_array_new_length", "__cxa_pure_virtual", "__cxa_deleted_virtual",
    "__cxa_call_terminate", "__cxa_call_unexpected",
    // Failed checks.
    "__stack_chk_fail", "__stack_chk_fail_local", "__assert_fail", "__assert_perror_fail",
    "__assert_rtn", "__fortify_fail", "__chk_fail", "__libc_fatal",
    // Leaving the process or the thread.
    "abort", "exit", "_exit", "_Exit", "quick_exit", "pthread_exit", "thrd_exit",
    "__libc_start_main", "err", "errx", "verr", "verrx",
    // Jumping elsewhere.
    "longjmp", "siglongjmp", "_longjmp", "__longjmp_chk", "__libc_longjmp", "__libc_siglongjmp",
    // Sanitizer reports of code that must not be reached.
    "__ubsan_handle_builtin_unreachable", "__ubsan_handle_missing_return"};

// C++ functions, by raw and by demangled name.
struct cxx_name {
  std::string_view raw;
  std::string_view demangled;
};
constexpr std::array<cxx_name, 5> cxx_names = {{
    {"_ZSt9terminatev", "std::terminate()"},
    {"_ZSt10unexpectedv", "std::unexpected()"},
    {"_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE",
     "std::rethrow_exception(std::__exception_ptr::exception_ptr)"},
    {"_ZSt21__glibcxx_assert_failPKciS0_S0_",
     "std::__glibcxx_assert_fail(char const*, int, char const*, char const*)"},
    {"_ZN9__gnu_cxx27__verbose_terminate_handlerEv", "__gnu_cxx::__verbose_terminate_handler()"},
}};

// libstdc++'s std::__throw_length_error and its kin, which only throw:
// "_ZSt20__throw_length_errorPKc", "std::__throw_length_error(char const*)".
bool std_throw_helper(std::string_view name) {
  if (name.starts_with("std::__throw_")) return true;
  if (!name.starts_with("_ZSt")) return false;
  name.remove_prefix(4);
  size_t digits = 0;
  while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
  return digits > 0 && name.substr(digits).starts_with("__throw_");
}

}  // namespace

bool noreturn_function(std::string_view name) {
  if (name.empty()) return false;
  if (std::find(c_names.begin(), c_names.end(), name) != c_names.end()) return true;
  for (const cxx_name& n : cxx_names)
    if (name == n.raw || name == n.demangled) return true;
  return std_throw_helper(name);
}

bool call_never_returns(const binary& bin, uint32_t section, const insn& call,
                        const relocation_map::value_type* rel) {
  if (!call.has(insn_flag::call)) return false;
  if (rel) {
    // A relocation through a section symbol names a place in this object,
    // not an external function.
    if (bin.section_targets.contains(rel->first)) return false;
    return noreturn_function(rel->second);
  }
  if (!call.branch_target) return false;
  if (const plt_entry* stub = plt_entry_of(bin, *call.branch_target))
    return noreturn_function(stub->name);
  const symbol* at = function_starting_at(bin, section, *call.branch_target);
  return at != nullptr && noreturn_function(at->name);
}

}  // namespace qelt
