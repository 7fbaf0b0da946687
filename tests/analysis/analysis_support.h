// Helpers of the analysis tests: fixtures loaded once, functions decoded by
// symbol name and analysed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "binary/binary.h"
#include "binary/func.h"

namespace qelt::testing {

// The fixture loaded once per process; aborts the test run when it fails.
const binary& load_fixture(const std::string& name);

// The function symbol `name` of `bin` decoded (not analysed); null when the
// binary has no such symbol.
std::unique_ptr<func> decode_named(const binary& bin, std::string_view name);

// Decoded and analysed.
std::unique_ptr<func> analysed(const binary& bin, std::string_view name);

// Unit names of a set, blank-separated.
std::string units_text(const binary& bin, const reg_set& s);

// Checks what every block graph and loop list must satisfy: blocks
// partition the instructions, edges mirror each other, loops span their
// instructions.
void check_cfg_invariants(const func& f);

}  // namespace qelt::testing
