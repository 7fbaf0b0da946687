#include "analysis/perf/port_model.h"

#include <bit>
#include <string_view>

#include "analysis/perf/measured_numbers.h"
#include "llvm/MC/MCSchedule.h"

namespace qelt {

namespace {

constexpr size_t max_ports = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The port numbers a port's name carries under the vendor's convention.
uint64_t name_numbers(std::string_view name, cpu_vendor vendor) {
  size_t d = name.size();
  while (d > 0 && is_digit(name[d - 1])) --d;
  if (d == name.size()) return 0;
  const std::string_view digits = name.substr(d);
  const std::string_view before = name.substr(0, d);
  if (vendor == cpu_vendor::intel) {
    if (!before.ends_with("Port")) return 0;
    uint64_t value = 0;
    for (char c : digits) {
      value = value * 10 + uint64_t(c - '0');
      if (value >= max_ports) return 0;  // also stops any overflow
    }
    return uint64_t{1} << value;
  }
  if (vendor == cpu_vendor::amd) {
    if (!before.ends_with("FP") && !before.ends_with("FPU")) return 0;
    uint64_t set = 0;
    for (char c : digits) set |= uint64_t{1} << (c - '0');
    return set;
  }
  return 0;
}

}  // namespace

port_model make_port_model(const cpu_model& cpu) {
  port_model pm;
  pm.sti = cpu.sti.get();
  pm.port_names = cpu.port_names;
  pm.own_terms_only = cpu.borrows_from != nullptr;
  if (!pm.sti) return pm;
  const llvm::MCSchedModel& sm = pm.sti->getSchedModel();
  if (!sm.hasInstrSchedModel() || sm.ProcResourceTable == nullptr) return pm;

  const unsigned n = sm.getNumProcResourceKinds();
  pm.port_masks.assign(n, 0);
  pm.numbered_ports.assign(n, 0);
  pm.numbered.assign(n, false);
  if (n < 2) return pm;

  const cpu_vendor vendor = cpu.traits ? cpu.traits->vendor : cpu_vendor::generic;
  uint64_t all_numbers = 0;
  bool overlap = false;
  for (unsigned i = 1; i < n; ++i) {
    const llvm::MCProcResourceDesc& r = *sm.getProcResource(i);
    const std::string_view name = r.Name ? r.Name : "";
    if (name.size() >= 9 && name.ends_with("FPDivider"))
      pm.fp_divider = i;
    else if (name.size() >= 7 && name.ends_with("Divider"))
      pm.divider = i;
    if (r.SubUnitsIdxBegin != nullptr) continue;
    if (pm.ports.size() == max_ports) {
      pm.ports.clear();
      pm.port_masks.clear();
      pm.numbered_ports.clear();
      pm.numbered.clear();
      pm.numbering = cpu_vendor::generic;
      return pm;
    }
    pm.port_masks[i] = uint64_t{1} << pm.ports.size();
    pm.ports.push_back(int32_t(i));
    const uint64_t numbers = name_numbers(name, vendor);
    pm.numbered_ports[i] = numbers;
    if (numbers & all_numbers) overlap = true;
    all_numbers |= numbers;
  }

  for (unsigned i = 1; i < n; ++i) {
    const llvm::MCProcResourceDesc& r = *sm.getProcResource(i);
    if (r.SubUnitsIdxBegin == nullptr || r.NumUnits == 0) continue;
    uint64_t mask = 0;
    for (unsigned k = 0; k < r.NumUnits; ++k) {
      const unsigned sub = r.SubUnitsIdxBegin[k];
      if (sub < n) mask |= pm.port_masks[sub];
    }
    pm.port_masks[i] = mask;
  }

  if (all_numbers == 0 || overlap) return pm;

  for (unsigned i = 1; i < n; ++i) {
    const llvm::MCProcResourceDesc& r = *sm.getProcResource(i);
    if (r.SubUnitsIdxBegin != nullptr) {
      if (r.NumUnits == 0) {
        pm.numbered[i] = true;
        continue;
      }
      uint64_t numbers = 0;
      bool all = true;
      for (unsigned k = 0; k < r.NumUnits; ++k) {
        const unsigned sub = r.SubUnitsIdxBegin[k];
        if (sub >= n || pm.numbered_ports[sub] == 0) {
          all = false;
          break;
        }
        numbers |= pm.numbered_ports[sub];
      }
      if (all) {
        pm.numbered_ports[i] = numbers;
        pm.numbered[i] = true;
      }
      continue;
    }
    // A port is covered when it or a resource it belongs to names numbers.
    // The chain is bounded by the resource count, so a malformed table
    // cannot loop.
    unsigned at = i;
    for (unsigned steps = 0; at != 0 && at < n && steps <= n; ++steps) {
      if (pm.numbered_ports[at] != 0) {
        pm.numbered[i] = true;
        break;
      }
      at = sm.getProcResource(at)->SuperIdx;
    }
  }
  pm.numbering = vendor;
  return pm;
}

std::string port_set_name(const port_model& pm, uint64_t set) {
  auto name_of = [&](size_t resource) -> std::string {
    return resource < pm.port_names.size() ? pm.port_names[resource] : std::string("?");
  };
  if (set == 0) return "";
  if (pm.port_masks.size() >= 2) {
    for (int32_t p : pm.ports)
      if (pm.port_masks[size_t(p)] == set) return name_of(size_t(p));
    // No port has the mask, so the first resource that has it is a group.
    for (size_t i = 1; i < pm.port_masks.size(); ++i)
      if (pm.port_masks[i] == set) return name_of(i);
  }
  std::string out;
  for (uint64_t s = set; s != 0; s &= s - 1) {
    const unsigned bit = unsigned(std::countr_zero(s));
    if (bit >= pm.ports.size()) continue;
    if (!out.empty()) out += '+';
    out += name_of(size_t(pm.ports[bit]));
  }
  return out;
}

bool is_group(const port_model& pm, uint32_t resource) {
  const llvm::MCSchedModel& sm = pm.sti->getSchedModel();
  return resource < sm.getNumProcResourceKinds() &&
         sm.getProcResource(resource)->SubUnitsIdxBegin != nullptr;
}

namespace {

// The port numbers of a measured port term ("p0156", "FP23"); 0 when the
// name does not follow the model's numbering.
uint64_t term_numbers(std::string_view name, cpu_vendor numbering) {
  std::string_view digits;
  if (numbering == cpu_vendor::intel && name.size() >= 2 && name[0] == 'p')
    digits = name.substr(1);
  else if (numbering == cpu_vendor::amd && name.size() >= 3 && name.starts_with("FP"))
    digits = name.substr(2);
  else
    return 0;
  uint64_t set = 0;
  for (char c : digits) {
    if (c >= '0' && c <= '9')
      set |= uint64_t{1} << (c - '0');
    else if (numbering == cpu_vendor::intel && c == 'A')
      set |= uint64_t{1} << 10;
    else if (numbering == cpu_vendor::intel && c == 'B')
      set |= uint64_t{1} << 11;
    else
      return 0;
  }
  return set;
}

// The resource whose numbers are exactly `set`: a port first, then a group.
uint32_t resource_numbered(const port_model& pm, uint64_t set) {
  for (int32_t p : pm.ports)
    if (size_t(p) < pm.numbered_ports.size() && pm.numbered_ports[size_t(p)] == set)
      return uint32_t(p);
  for (uint32_t i = 1; i < pm.numbered_ports.size(); ++i)
    if (pm.numbered_ports[i] == set && is_group(pm, i)) return i;
  return 0;
}

}  // namespace

measured_port_terms map_port_terms(const port_model& pm, const measurement& m) {
  measured_port_terms out;
  if (pm.ports.empty() || round_to_i16(m.uops) == 0) return out;
  if (m.ports.empty()) {
    out.kind = measured_ports::unlisted;
    return out;
  }
  if (pm.numbering != cpu_vendor::generic)
    for (const port_term& term : m.ports) {
      const uint64_t numbers = term_numbers(term.name, pm.numbering);
      const uint32_t r = numbers != 0 ? resource_numbered(pm, numbers) : 0;
      if (r == 0) break;
      out.resources.push_back(r);
      out.widths.push_back(std::popcount(numbers));
    }
  out.kind = out.resources.size() == m.ports.size() ? measured_ports::mapped
                                                     : measured_ports::unmapped;
  return out;
}

bool ports_from_llvm(measured_ports kind) {
  return kind == measured_ports::unlisted || kind == measured_ports::unmapped;
}

}  // namespace qelt
