// The flags whose value is one of a few words. Abseil parses them as plain
// strings, so a value outside the set is caught here, right after parsing,
// and ends the run as a usage error like any flag Abseil itself rejects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt {

// The --color words.
inline constexpr std::string_view colour_choices[] = {"auto", "always", "never"};

// What is wrong with the values of --sort, --color and --live ("--sort:
// unknown value 'foo' (addr, size, ...)"), or nullopt when nothing is. A
// --live list of register names is checked against the x86-64 registers.
std::optional<std::string> flag_value_problem(std::string_view sort, std::string_view color,
                                              std::string_view live);

// The same for the values the command line set, --region's specs included.
std::optional<std::string> flag_value_problem();

}  // namespace qelt
