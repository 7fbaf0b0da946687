// Which flag producer and conditional jump pairs a CPU family fuses into one
// micro-operation. The LLVM tuning features say only whether a CPU fuses
// compares and tests (branchfusion) or a wider set of producers
// (macrofusion); the vendors' optimization guides add the operand forms and
// the jump conditions each family takes.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelt {

struct cpu_model;

// The pairing rules of a CPU family.
enum class fusion_family : uint8_t {
  // A CPU whose rules are not known: the LLVM tuning features alone decide,
  // broadly, so that the bounds stay lower bounds.
  broad,
  // Intel cores from Sandy Bridge on: CMP, TEST, ADD, SUB, AND, INC and DEC
  // whose first operand is a register (CMP and TEST also with a memory
  // first operand, but not with memory and an immediate), no RIP-relative
  // memory; each producer with its own set of jump conditions.
  intel,
  // Zen 1 and Zen 2: CMP and TEST with every conditional jump.
  zen_cmp_test,
  // Zen 3 on (families 19h and 1Ah): CMP, TEST, ADD, SUB, AND, OR, XOR,
  // INC and DEC with every conditional jump.
  zen_alu,
};

fusion_family fusion_family_of(const cpu_model& cpu);

// The producer as the pairing rules see it: its LLVM opcode name and
// whether its memory operand is RIP-relative.
struct fusion_producer {
  std::string_view opcode_name;
  bool rip_relative = false;
};

// Whether a family fuses the producer with a conditional jump of condition
// code `cond` (LLVM's X86 numbering: O, NO, B, AE, E, NE, BE, A, S, NS, P,
// NP, L, GE, LE, G; negative when not known, which any condition rule
// accepts). The broad family takes every producer that some Intel core
// fuses too (OR and XOR only Zen 3 and later).
bool family_fuses(fusion_family family, const fusion_producer& p, int cond);

}  // namespace qelt
