#include "analysis/perf/fusion_rules.h"

#include <array>

#include "binary/machine/cpu.h"

namespace qelt {

namespace {

enum class stem : uint8_t { none, cmp, test, add, sub, and_, or_, xor_, inc, dec };

// The producer's stem and the operand form after its width ("rr", "ri8",
// "rm", "mr", "mi32", "i32", "r", "m", ...).
struct producer_form {
  stem s = stem::none;
  std::string_view form;
};

producer_form parse(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, stem>, 9> stems = {{
      {"CMP", stem::cmp},
      {"TEST", stem::test},
      {"ADD", stem::add},
      {"SUB", stem::sub},
      {"AND", stem::and_},
      {"INC", stem::inc},
      {"DEC", stem::dec},
      {"OR", stem::or_},
      {"XOR", stem::xor_},
  }};
  for (const auto& [text, s] : stems) {
    if (!name.starts_with(text)) continue;
    std::string_view rest = name.substr(text.size());
    for (std::string_view width : {"8", "16", "32", "64"})
      if (rest.starts_with(width)) return {s, rest.substr(width.size())};
    return {};
  }
  return {};
}

constexpr int cond_o = 0, cond_no = 1, cond_s = 8, cond_ns = 9, cond_p = 10, cond_np = 11;

bool reads_sign_parity_or_overflow(int cond) {
  return cond == cond_o || cond == cond_no || cond == cond_s || cond == cond_ns ||
         cond == cond_p || cond == cond_np;
}

// E, NE, L, GE, LE and G: the conditions that read only the flags INC and
// DEC write (not the carry) and that Intel pairs with them.
bool zero_or_signed_order(int cond) { return cond < 0 || cond == 4 || cond == 5 || cond >= 12; }

bool intel_fuses(const producer_form& p, bool rip_relative, int cond) {
  // The first operand must be a register, or memory only for a compare or
  // test without an immediate; RIP-relative memory never fuses.
  if (rip_relative) return false;
  const bool memory_first = p.form.starts_with("m");
  if (p.s == stem::cmp || p.s == stem::test) {
    if (memory_first && p.form.substr(1).starts_with("i")) return false;
  } else if (memory_first) {
    return false;
  }
  switch (p.s) {
    case stem::test:
    case stem::and_:
      return true;
    case stem::cmp:
    case stem::add:
    case stem::sub:
      return !reads_sign_parity_or_overflow(cond);
    case stem::inc:
    case stem::dec:
      return zero_or_signed_order(cond);
    // Intel's decoders never pair OR or XOR with a jump.
    case stem::or_:
    case stem::xor_:
    case stem::none:
      return false;
  }
  return false;
}

}  // namespace

fusion_family fusion_family_of(const cpu_model& cpu) {
  if (cpu.traits == nullptr) return fusion_family::broad;
  switch (cpu.traits->vendor) {
    case cpu_vendor::intel:
      return fusion_family::intel;
    case cpu_vendor::amd:
      if (cpu.traits->zen_gen == 1 || cpu.traits->zen_gen == 2) return fusion_family::zen_cmp_test;
      if (cpu.traits->zen_gen >= 3) return fusion_family::zen_alu;
      return fusion_family::broad;
    case cpu_vendor::generic:
      return fusion_family::broad;
  }
  return fusion_family::broad;
}

bool family_fuses(fusion_family family, const fusion_producer& producer, int cond) {
  const producer_form p = parse(producer.opcode_name);
  if (p.s == stem::none) return false;
  switch (family) {
    case fusion_family::intel:
      return intel_fuses(p, producer.rip_relative, cond);
    case fusion_family::zen_cmp_test:
      return p.s == stem::cmp || p.s == stem::test;
    case fusion_family::zen_alu:
      return true;
    case fusion_family::broad:
      return p.s != stem::or_ && p.s != stem::xor_;
  }
  return true;
}

}  // namespace qelt
