// Fixture binaries for the tests that read real code: loading (once per test
// process, or fresh), finding function symbols, decoding and analysing them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "binary/binary.h"
#include "binary/func.h"

namespace qelt::testing {

// The fixture loaded once per process and kept; aborts the run when it fails
// to load, since every later check would be meaningless.
const binary& load_fixture(const std::string& name);

// A fresh load of the fixture (its own DWARF state); null and a test failure
// when it does not load.
std::unique_ptr<binary> load_fresh(const std::string& name);

// The function symbol with exactly this raw name, or null.
const symbol* find_function(const binary& bin, std::string_view name);

// The named function decoded over its whole symbol range (not analysed); null
// and a test failure when the binary has no such function.
std::unique_ptr<func> decode_named(const binary& bin, std::string_view name, bool att = false);

// Decoded and analysed (every step of the function analysis).
std::unique_ptr<func> analysed(const binary& bin, std::string_view name);

// Unit names of a register set in ascending order, blank-separated.
std::string units_text(const binary& bin, const reg_set& s);

}  // namespace qelt::testing
