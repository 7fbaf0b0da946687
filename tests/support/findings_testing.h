// Helpers of the findings tests: a fixture function as a region, a CPU model
// on the fixture's target, cost records made by hand, and findings described
// compactly for comparison.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"

namespace qelt::test {

// The named function of the fixture, decoded and analysed; a test failure and
// null when it is missing.
std::shared_ptr<const func> fixture_func(const std::string& fixture, std::string_view name);

// A region over the function's instructions [from, to) (to = 0: all), with
// its units.
region_analysis region_of(std::shared_ptr<const func> f, uint32_t from = 0, uint32_t to = 0);

// The CPU model on the function's target; aborts the test when it fails.
std::unique_ptr<cpu_model> cpu_named(const func& f, std::string_view name);

// A result for the CPU whose every instruction costs one valid uop, with one
// default estimate per unit of the region.
cpu_result plain_result(const region_analysis& ra, const cpu_model& cpu);

// Changes the cost records of `out`: `edit` gets a copy of them, which then
// replaces the shared list.
template <class Edit>
void edit_costs(cpu_result& out, Edit edit) {
  std::vector<sched_info> costs(out.sched.begin(), out.sched.end());
  edit(costs);
  out.sched = std::move(costs);
}

// Builds the findings of the function (or of ra) on the named CPU with plain
// costs.
std::vector<finding> findings_on(const region_analysis& ra, const cpu_model& cpu);
std::vector<finding> findings_of(const std::string& fixture, std::string_view name,
                                 std::string_view cpu);

// "id severity @k", k the instruction index of the finding's address, one
// entry per finding in order; only the ids listed in `only` when it is not
// empty.
std::vector<std::string> brief(const func& f, const std::vector<finding>& found,
                               std::vector<std::string_view> only = {});

// brief() of the findings that the named function of the fixture, as one
// region with plain costs, raises on the named CPU, only those with an id
// in `only`; empty after a test failure when the function or the CPU cannot
// be set up. The body shared by the tables of finding cases.
std::vector<std::string> brief_findings(const std::string& fixture, std::string_view name,
                                        std::string_view cpu, std::vector<std::string_view> only);

// The findings with this id.
std::vector<finding> with_id(const std::vector<finding>& found, std::string_view id);

// The findings' messages, in order.
std::vector<std::string> messages(const std::vector<finding>& found);

// The messages of the findings with id `id` that the named function of the
// fixture, as one region with plain costs, raises on the named CPU; empty
// after a test failure when the function or the CPU cannot be set up.
std::vector<std::string> messages_of(const std::string& fixture, std::string_view name,
                                     std::string_view cpu, std::string_view id);

}  // namespace qelt::test
