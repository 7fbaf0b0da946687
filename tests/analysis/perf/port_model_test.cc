/*
 * Checks how make_port_model turns a CPU's scheduling resources into ports, bit masks and names. A
 * resource index ties the pieces together: found by name in the cpu_model, it also selects entries
 * in port_masks, numbered_ports and LLVM's own resource table. The two mask tables number their
 * bits differently: port_masks counts ports in resource order, numbered_ports follows the port
 * numbers in the names.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "analysis/perf/port_model.h"
#include "perf_testing.h"

namespace qelt {
namespace {

using test::test_cpu;

// The resource of the model with exactly this name after the common prefix.
uint32_t resource_named(const cpu_model& cpu, std::string_view name) {
  // Index 0 stands for no resource, which is also why a divider index of 0 means there is none.
  for (size_t i = 1; i < cpu.port_names.size(); ++i)
    if (cpu.port_names[i] == name) return uint32_t(i);
  // Not fatal: the caller carries on with index 0.
  ADD_FAILURE() << cpu.name << " has no resource " << name;
  return 0;
}

unsigned units_of(const port_model& pm, uint32_t r) {
  return pm.sti->getSchedModel().getProcResource(r)->NumUnits;
}

TEST(PortModel, Numbering) {
  struct row {
    const char* cpu;
    cpu_vendor numbering;
    size_t ports;
    bool divider;     // an integer divider resource exists
    bool fp_divider;  // a floating-point one
    // resources with the port numbers their names carry
    std::vector<std::pair<const char*, uint64_t>> numbers;
  };
  // In each mask bit n stands for port number n: Port0156 is bits 0, 1, 5 and 6, so 0x1 + 0x2 +
  // 0x20 + 0x40 = 0x63. A zero means that no number is taken from the name, as for ALU0.
  const row rows[] = {
      {"skylake", cpu_vendor::intel, 10, true, true,
       {{"Port0", 0x1}, {"Port5", 0x20}, {"Port7", 0x80}, {"Port0156", 0x63}, {"Divider", 0}}},
      // Port00 .. Port11 and no divider resource: measured dividers take the
      // narrowest measured port instead.
      {"alderlake", cpu_vendor::intel, 13, false, false,
       {{"00", 0x1}, {"10", 0x400}, {"11", 0x800}, {"02_03_10", 0x40c}}},
      {"sapphirerapids", cpu_vendor::intel, 13, false, false, {{"00", 0x1}, {"11", 0x800}}},
      {"znver1", cpu_vendor::amd, 12, true, false,
       {{"FPU0", 0x1}, {"FPU3", 0x8}, {"FPU013", 0xb}, {"ALU0", 0}}},
      {"znver2", cpu_vendor::amd, 13, true, false, {{"FPU0", 0x1}, {"FPU3", 0x8}}},
      {"znver3", cpu_vendor::amd, 17, false, false, {{"FP0", 0x1}, {"FP3", 0x8}, {"FP45", 0x30}}},
      {"znver4", cpu_vendor::amd, 17, false, false, {{"FP45", 0x30}, {"FPOpMask4", 0x30}}},
      {"znver5", cpu_vendor::amd, 17, false, false, {{"FP45", 0x30}}},
  };
  for (const row& r : rows) {
    const cpu_model& cpu = test_cpu(r.cpu);
    const port_model pm = make_port_model(cpu);
    EXPECT_EQ(pm.numbering, r.numbering) << r.cpu;
    EXPECT_EQ(pm.ports.size(), r.ports) << r.cpu;
    EXPECT_EQ(pm.divider != 0, r.divider) << r.cpu;
    EXPECT_EQ(pm.fp_divider != 0, r.fp_divider) << r.cpu;
    // Fatal, because the loops below index port_masks by resource.
    ASSERT_EQ(pm.port_masks.size(), cpu.port_names.size()) << r.cpu;
    for (const auto& [name, numbers] : r.numbers)
      EXPECT_EQ(pm.numbered_ports[resource_named(cpu, name)], numbers) << r.cpu << " " << name;
    // Every port has one bit, in resource order; a group is its units' union.
    for (size_t p = 0; p < pm.ports.size(); ++p)
      EXPECT_EQ(pm.port_masks[size_t(pm.ports[p])], uint64_t{1} << p) << r.cpu;
  }
  EXPECT_EQ(test_cpu("skylake").port_names[make_port_model(test_cpu("skylake")).divider],
            "Divider");
  // FP45 is one port resource with two units.
  const port_model zen4 = make_port_model(test_cpu("znver4"));
  const uint32_t fp45 = resource_named(test_cpu("znver4"), "FP45");
  // One bit here against two in numbered_ports (0x30), so the capacity has to come from the unit
  // count, not from the bits.
  EXPECT_EQ(std::popcount(zen4.port_masks[fp45]), 1);
  EXPECT_EQ(units_of(zen4, fp45), 2u);
}

TEST(PortModel, NoSchedulingModel) {
  const port_model pm = make_port_model(test_cpu("k8"));
  EXPECT_TRUE(pm.ports.empty());
  EXPECT_TRUE(pm.port_masks.empty());
  EXPECT_EQ(pm.numbering, cpu_vendor::generic);
  // Bits beyond the model's ports must give an empty name.
  EXPECT_EQ(port_set_name(pm, 0x3), "");
}

TEST(PortModel, SetNames) {
  const cpu_model& cpu = test_cpu("skylake");
  const port_model pm = make_port_model(cpu);
  // Masks are looked up, not written as constants, because a bit's place follows resource order
  // and not the digit in the name.
  const uint64_t p0 = pm.port_masks[resource_named(cpu, "Port0")];
  const uint64_t p1 = pm.port_masks[resource_named(cpu, "Port1")];
  const uint64_t p7 = pm.port_masks[resource_named(cpu, "Port7")];
  EXPECT_EQ(port_set_name(pm, p0), "Port0");
  EXPECT_EQ(port_set_name(pm, p0 | p1), "Port01");
  EXPECT_EQ(port_set_name(pm, p0 | p7), "Port0+Port7");
  EXPECT_EQ(port_set_name(pm, 0), "");
}

}  // namespace
}  // namespace qelt
