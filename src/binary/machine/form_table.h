// The records of a measured instruction-form table: per form key, the
// measured micro-operations, slots, throughput, divider cycles and ports,
// the operands and the operand-to-operand latencies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

// N micro-operations to the port group NAME.
struct port_term {
  uint8_t count = 0;
  std::string name;
};

struct measurement {
  float uops = 0;
  float slots = 0;
  float tp = 0;          // reciprocal throughput, cycles
  float div_cycles = 0;  // cycles the divider is busy
  llvm::SmallVector<port_term, 4> ports;  // text order; empty for "-"
};

enum class operand_kind : uint8_t { reg = 0, mem = 1, flags = 2, imm = 3, agen = 4, branch = 5 };

struct form_operand {
  int16_t fixed_unit = -1;  // unit of the fixed register after "=", -1 none
  operand_kind kind = operand_kind::reg;
  bool implicit = false;  // not written in the instruction's text
  bool read = false;
};

enum class latency_kind : uint8_t { reg_value = 0, mem_value = 1, addr_base = 2, addr_index = 3 };

// Operand dst is ready `cycles` after input `kind` of operand src.
struct form_latency {
  float cycles = 0;
  uint8_t src = 0;  // index into operands
  uint8_t dst = 0;  // index into operands
  latency_kind kind = latency_kind::reg_value;
  // Measured only as an upper bound ("<="): the measurement timed a chain
  // with a partner instruction (a move out of a register class and back) and
  // gives each of them the whole chain's cycles.
  bool at_most = false;
};

struct form_record {
  measurement plain;
  std::optional<measurement> indexed;  // the memory operand uses an index
  llvm::SmallVector<form_operand, 4> operands;
  llvm::SmallVector<form_latency, 4> latencies;  // src, dst < operands.size()
};

// Form key (" same_reg" variant included) to its record.
using form_table = absl::flat_hash_map<std::string, form_record>;

}  // namespace qelt
