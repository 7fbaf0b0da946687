// The records of a measured instruction-form table: per form key, the
// measured micro-operations, slots, throughput, divider cycles and ports,
// the operands and the operand-to-operand latencies.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The form lines of one block of the bundle, each parsed into its record on
// the first lookup of its key (find_form, binary/machine/bundle.h): a run
// looks up a small part of a block's thousands of forms, and the index of a
// block costs a small part of parsing it whole.
struct form_lines {
  std::string text;  // the decompressed block; the views below point into it
  // The lines of five fields, the first of each key, and each key's place
  // among them.
  std::vector<std::string_view> lines;
  absl::flat_hash_map<std::string_view, uint32_t> line_of;
  // Lower-case LLVM register name to its unit, for the fixed registers of
  // operands; the first register of a name wins.
  absl::flat_hash_map<std::string, int16_t> units;
  // Per line: the flag its parse runs under, and its record, null until then.
  std::unique_ptr<std::once_flag[]> parsed;
  std::unique_ptr<std::unique_ptr<const form_record>[]> records;
};

// Measured forms by key (" same_reg" variants included): records given whole
// (a table made by hand), looked up first, then a block's lines. A copy
// shares the lines, whose lookups are safe from any thread.
struct form_table {
  absl::flat_hash_map<std::string, form_record> given;
  std::shared_ptr<const form_lines> lines;
};

}  // namespace qelt
