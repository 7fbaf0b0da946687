#include "support/spill_text.h"

#include "binary/object/binary.h"
#include "binary/machine/target.h"
#include "core/fmt.h"

namespace qelt::test {

namespace {

std::string list(const std::vector<uint32_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += qelt::format("{}{}", i ? "," : "", v[i]);
  return s + "]";
}

}  // namespace

std::string slot_summary(const reg_model& m, const spill_slot& s, bool classified) {
  std::string text = s.park >= 0 ? std::string(m.unit_name(s.park))
                                 : qelt::format("[{}{:+#x}]", m.unit_name(s.base), s.offset);
  std::string out = qelt::format("{} w={}", text, s.width);
  if (classified)
    out += qelt::format(" {} {}", reg_class_name(s.cls), s.confidence ? "high" : "medium");
  out += qelt::format(" s={} r={}", list(s.stores), list(s.reloads));
  if (classified) out += qelt::format(" f={}", list(s.folded));
  return out;
}

std::string spill_summary(const func& f) {
  const reg_model& m = f.binary->target->regs;
  std::string out;
  for (const spill_slot& s : f.spill_slots) {
    if (!out.empty()) out += "; ";
    out += slot_summary(m, s);
  }
  if (out.empty()) out = "-";
  out += qelt::format(" | saves={} restores={} inv={}", list(f.callee_saved_saves),
                      list(f.callee_saved_restores), list(f.invariant_loads));
  return out;
}

bool indices_in_range(const func& f) {
  const size_t n = f.insns.size();
  auto ok = [n](const std::vector<uint32_t>& v) {
    for (uint32_t i : v)
      if (i >= n) return false;
    return true;
  };
  for (const spill_slot& s : f.spill_slots)
    if (!ok(s.stores) || !ok(s.reloads) || !ok(s.folded)) return false;
  return ok(f.callee_saved_saves) && ok(f.callee_saved_restores) && ok(f.invariant_loads);
}

}  // namespace qelt::test
