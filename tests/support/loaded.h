// Fixture binaries for the tests that read real code: loading (once per test
// process, or fresh), looking up sections and symbols by name, and the
// function records of named functions (identity only, decoded, analysed).
//
// Every helper that sets a test up reports its own failure and gives null;
// ASSERT_SET_UP then ends the test instead of letting it run on into a null
// dereference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "analysis/analysis_caches.h"
#include "binary/object/binary.h"
#include "binary/decode/func.h"
#include "llvm/ADT/STLFunctionalExtras.h"

// Declares `decl` (a reference) bound to what `set_up` gives (a pointer or a
// unique_ptr, kept for the scope), or ends the test when it gave null:
//   ASSERT_SET_UP(const binary& bin, test::load_fixture("rg_calls"));
#define ASSERT_SET_UP(decl, set_up) \
  QELT_ASSERT_SET_UP_IMPL(decl, set_up, QELT_SET_UP_NAME(__LINE__))
#define QELT_SET_UP_NAME(line) QELT_SET_UP_JOIN(qelt_set_up_, line)
#define QELT_SET_UP_JOIN(a, b) a##b
#define QELT_ASSERT_SET_UP_IMPL(decl, set_up, tmp) \
  auto tmp = (set_up);                             \
  ASSERT_NE(tmp, nullptr) << #set_up;              \
  decl = *tmp

namespace qelt::test {

// The fixture loaded once per process and kept; null and a test failure when
// it does not load.
const binary* load_fixture(const std::string& name);

// A fresh load of the fixture (with caches of its own, see caches_of); null
// and a test failure when it does not load.
std::unique_ptr<binary> load_fresh(const std::string& name);

// The caches of a binary that the helpers here loaded (load_fixture,
// load_fresh, for_each_fixture_function), made with it and kept until the
// process ends. A binary loaded otherwise gets caches on the first call,
// kept under its address: a test that loads such binaries one after the
// other (where a new one may take the address of the last) keeps caches of
// its own (fresh_caches) instead.
const analysis_caches& caches_of(const binary& bin);
const dwarf_reader& dwarf_of(const binary& bin);
// Those of the function's binary.
const dwarf_reader& dwarf_of(const func& f);

// Caches of a binary of the test's own, for as long as the test keeps them.
struct fresh_caches {
  explicit fresh_caches(const binary& bin) : loaded(bin), analysis(loaded) {}
  binary_caches loaded;
  analysis_caches analysis;
};

// Lookups by exact raw name; null when there is none.
const section* section_named(const binary& bin, std::string_view name);
const symbol* symbol_named(const binary& bin, std::string_view name);
const symbol* function_named(const binary& bin, std::string_view name);  // function symbols only

// Index of the section with this name; UINT32_MAX and a test failure when
// there is none.
uint32_t section_index(const binary& bin, std::string_view name);

// How many symbols carry this raw name.
size_t count_named(const binary& bin, std::string_view name);

// The function record of function symbol `name` as decoding would fill its
// identity (binary, names, section, range), without decoding it; a test
// failure and an empty range when the binary has no such function.
func func_of(const binary& bin, std::string_view name);

// The named function decoded over its whole symbol range (not analysed); null
// and a test failure when the binary has no such function.
std::unique_ptr<func> decode_named(const binary& bin, std::string_view name, bool att = false);

// Decoded and analysed (every step of the function analysis), with the
// caches of caches_of.
std::unique_ptr<func> analysed(const binary& bin, std::string_view name);

// Calls `visit` with every fixture that loads (file name and binary) and each
// function symbol of it, once per distinct range; the hostile fixtures are
// left out (they repeat one block of code many times over). Returns the
// number of binaries visited.
size_t for_each_fixture_function(
    llvm::function_ref<void(const std::string& file, const binary&, const symbol&)> visit);

}  // namespace qelt::test
