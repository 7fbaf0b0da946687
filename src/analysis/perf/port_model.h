// The execution ports of one CPU as bits of a 64-bit mask, derived from its
// LLVM scheduling model: every processor resource without sub-units is a
// port, every group is the mask of its units. Where the resource names carry
// the port numbers the measured tables use (Intel "Port" plus a number, AMD
// "FP"/"FPU" plus one digit per pipe), each resource also gets the numbers it
// names, so measured port strings can be mapped back onto resources.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "binary/machine/cpu.h"
#include "binary/machine/form_table.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

struct port_model {
  const llvm::MCSubtargetInfo* sti = nullptr;
  std::span<const std::string> port_names;  // per processor resource
  std::vector<int32_t> ports;               // resource index of port bit p
  std::vector<uint64_t> port_masks;         // per resource: the port bits it occupies
  cpu_vendor numbering = cpu_vendor::generic;
  std::vector<uint64_t> numbered_ports;  // per resource: port numbers it names
  std::vector<bool> numbered;            // per resource: covered by the numbering
  uint32_t divider = 0;                  // integer divider resource; 0 none
  uint32_t fp_divider = 0;               // floating-point divider resource; 0 none
  // The scheduling model is another core's (cpu_model::borrows_from): only
  // the port terms of the CPU's own measurements load the ports, as LLVM's
  // classes count that core's units.
  bool own_terms_only = false;
};

// An empty model (no ports) for a CPU without a scheduling-class table.
port_model make_port_model(const cpu_model& cpu);

// Whether the resource is a group of other resources (has sub-units).
bool is_group(const port_model& pm, uint32_t resource);

// How a measured form's port usage maps onto a port model, which decides
// where an instruction's port groups come from.
enum class measured_ports : uint8_t {
  none,      // 0 micro-operations after rounding, or a model without ports: no groups
  unlisted,  // the measurement names no ports: LLVM's class, carrying the divider occupancy
  mapped,    // every port term names a resource of the model: the measured terms
  unmapped,  // a term names no resource (or the names carry no usable port
             // numbers): the measurement's ports are dropped for LLVM's class
};

// The resources a measurement's port terms map onto, in term order, with the
// number of ports each term names; `kind` says whether they are used.
struct measured_port_terms {
  measured_ports kind = measured_ports::none;
  llvm::SmallVector<uint32_t, 4> resources;
  llvm::SmallVector<int, 4> widths;
};

// Pure; safe to call from any thread.
measured_port_terms map_port_terms(const port_model& pm, const measurement& m);

// Whether the groups of a measurement of this kind come from LLVM's class.
bool ports_from_llvm(measured_ports kind);

// The printable name of a set of ports: the resource with exactly that mask
// (a port before a group), else the ports' names joined by "+".
std::string port_set_name(const port_model& pm, uint64_t set);

}  // namespace qelt
