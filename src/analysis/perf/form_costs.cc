#include "analysis/perf/form_costs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>

#include "analysis/perf/form_key.h"
#include "analysis/perf/measured_numbers.h"
#include "binary/decode/insn_facts.h"

namespace qelt {

namespace {

enum key_bit : uint16_t {
  valid = 1 << 0,
  placeholder = 1 << 1,
  llvm_ports = 1 << 2,
  llvm_latency = 1 << 3,
  borrowed = 1 << 4,
  throughput_latency = 1 << 5,
  transfer = 1 << 6,  // a jump, call or return
  rep_string = 1 << 7,
  undecodable = 1 << 8,
};

bool is_transfer(const insn& x) { return x.has(insn_flag::branch | insn_flag::call | insn_flag::ret); }

form_cost_key key_of(const target& t, const insn& x, const sched_info& s) {
  form_cost_key k;
  k.record = s.measured.record;
  k.used = s.measured.used();
  k.opcode = x.inst.getOpcode();
  k.rthroughput_bits = std::bit_cast<uint32_t>(s.rthroughput);
  k.sched_class = s.sched_class;
  k.write_resource = s.write_resource;
  k.uops = s.uops;
  k.latency = s.latency;
  k.slots = s.slots;
  auto bit = [&](bool on, key_bit b) {
    if (on) k.bits |= b;
  };
  bit(s.valid, valid);
  bit(s.placeholder, placeholder);
  bit(s.llvm_ports, llvm_ports);
  bit(s.llvm_latency, llvm_latency);
  bit(s.borrowed, borrowed);
  bit(s.throughput_latency, throughput_latency);
  bit(is_transfer(x), transfer);
  bit(is_rep_string(t, x), rep_string);
  bit(x.has(insn_flag::undecodable), undecodable);
  return k;
}

// Micro-operations an instruction adds to the fused domain.
double fused_uops(const sched_info& s) {
  if (!s.valid) return 0;
  if (const measurement* used = s.measured.used()) {
    const measurement& m = *used;
    const double v = m.slots > 0 ? m.slots : m.uops;
    return std::isfinite(v) ? v : 0;
  }
  return s.uops;
}

int16_t least_uops(const sched_info& s, const class_figures& c) {
  return std::min<int16_t>(s.uops, int16_t(std::min<unsigned>(c.uops, INT16_MAX)));
}

float least_rthroughput(const sched_info& s, const class_figures& c) {
  return std::min(s.rthroughput, float(c.rthroughput));
}

// The cost the bounds take for a measured jump, call or return (see
// transfer_cost_in_bounds), keeping the measured ports.
sched_info least_transfer_cost(const cpu_model& cpu, const sched_info& s) {
  const std::optional<class_figures> c = class_figures_of(cpu, s.sched_class);
  if (s.measured.used() == nullptr || !c) return s;
  sched_info out = s;
  out.uops = least_uops(s, *c);
  out.latency = std::min<int16_t>(s.latency, int16_t(std::clamp(c->latency, 0, INT16_MAX)));
  out.rthroughput = least_rthroughput(s, *c);
  return out;
}

// What a rep-prefixed string instruction costs whatever its count: the
// measured figures are those of the measuring loop's count, so the record
// keeps the least micro-operations and throughput of them and of LLVM's
// class (which models one element) and drops the measured match; its
// latency is 0, as neither source gives one that every count shares (a
// count's measurement follows the count, and LLVM gives microcoded classes
// a placeholder). With no LLVM class it costs nothing (not valid); with
// LLVM's placeholder entry it is one micro-operation, all that is known of
// every count.
sched_info every_count_cost(const cpu_model& cpu, const sched_info& s) {
  sched_info out;
  if (s.placeholder) {
    out.valid = true;
    out.uops = 1;
    out.placeholder = true;
    return out;
  }
  if (s.measured.used() == nullptr) {
    out = s;
    out.latency = 0;
    return out;
  }
  const std::optional<class_figures> c = class_figures_of(cpu, s.sched_class);
  if (!c) return out;
  out.valid = true;
  out.sched_class = s.sched_class;
  out.write_resource = s.write_resource;
  out.uops = least_uops(s, *c);
  out.rthroughput = least_rthroughput(s, *c);
  return out;
}

// A class that holds its ports for as long as a microcoded sequence may run
// tells of some count, not of every one: what the instruction puts on its
// ports is kept to its micro-operations, spread as the groups are.
void cap_to_uops(const sched_info& s, port_groups& groups) {
  double total = 0;
  for (const port_group& g : groups) total += g.uops;
  const double most = s.valid ? std::max<double>(s.uops, 0) : 0;
  if (total <= most) return;
  for (port_group& g : groups) g.uops *= most / total;
}

// Whether the cost is LLVM's latency: nothing measured it, or its
// measurement has no latencies (and no measured throughput stands in for
// them).
bool llvm_latency_only(const sched_info& s) {
  return s.valid && !s.throughput_latency &&
         (!s.measured || s.measured.record->latencies.empty());
}

// What the instructions of one floor share: their measured form, or for
// the borrowed rows of integer divisions the one divider, whose measured
// occupancies add up whatever their forms.
const void* floor_key(const target& t, const insn& x, const sched_info& s) {
  static const char integer_divider = 0;
  if (s.borrowed && is_integer_division(t, x)) return &integer_divider;
  return s.measured.record;
}

// The most cycles that the instructions of one measured form need by their
// throughput alone, for the forms whose ports are LLVM's: the measurement
// names no unit, so they are kept apart from the port groups. On a model
// that takes only the CPU's own port terms (port_model::own_terms_only),
// every form the CPU measured counts so, and a borrowed row only where it
// measured the divider's occupancy: the units that the two cores have in
// different numbers leave the other figures of one no floor of the other
// (on Zen 5 the integer divider keeps Zen 4's measured throughputs, while
// its floating-point divider, whose Zen 4 rows give no divider cycles, runs
// faster). This is the throughput that bounds the form alone; 0 for none.
double floor_throughput(const port_model& pm, const target& t, const insn& x,
                        const sched_info& s) {
  const measurement* m = s.measured.used();
  if (m == nullptr || !throughput_is_pipeline(t, x)) return 0;
  const double tp = finite_or_zero(m->tp);
  if (!pm.own_terms_only) return s.llvm_ports ? tp : 0;
  if (!s.borrowed) return tp;
  return finite_or_zero(m->div_cycles) > 0 && is_data_dependent(t, x) ? tp : 0;
}

// The record of instruction x with cost s. A rep string instruction's
// measured cost is that of one count: the bounds take what every count
// costs. A measured jump, call or return costs the least of its measurement
// and LLVM's class (the listing keeps the measurement). Either puts no more
// on the ports, nor into dispatch, than its micro-operations.
form_cost make_form_cost(const cpu_model& cpu, const port_model& pm, const target& t,
                         const insn& x, const sched_info& s) {
  form_cost c;
  const bool rep = is_rep_string(t, x);
  if (rep) c.every_count = every_count_cost(cpu, s);
  const sched_info& bounds = rep ? *c.every_count : s;
  c.fused_uops = fused_uops(bounds);
  if (!rep && s.measured && is_transfer(x)) {
    const sched_info least = least_transfer_cost(cpu, s);
    insn_port_groups(pm, t, x, least, c.groups);
    cap_to_uops(least, c.groups);
    c.capped_uops = std::max<int16_t>(least.uops, 0);
  } else {
    insn_port_groups(pm, t, x, bounds, c.groups);
    if (rep) {
      cap_to_uops(bounds, c.groups);
      c.capped_uops = std::max<int16_t>(bounds.uops, 0);
    }
  }
  c.floor_throughput = floor_throughput(pm, t, x, bounds);
  c.floor_key = floor_key(t, x, bounds);
  c.rthroughput = bounds.rthroughput;
  c.borrowed = bounds.borrowed;
  c.no_cost = !bounds.valid && !x.has(insn_flag::undecodable);
  c.measured = bool(bounds.measured);
  c.data_dependent = is_data_dependent(t, x);
  c.llvm_latency_only = llvm_latency_only(bounds);
  return c;
}

}  // namespace

form_cost_cache::form_cost_cache(const cpu_model& c, const port_model& p) : cpu(&c), pm(&p) {
  static std::atomic<uint64_t> next{1};
  serial = next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The key's fields packed into words, hashed and compared as words where a
// thread looks for the records it found last: cheaper than the key's own
// hash, and equal words are equal keys.
struct packed_form_key {
  std::array<uint64_t, 5> words;

  explicit packed_form_key(const form_cost_key& k)
      : words{uint64_t(reinterpret_cast<uintptr_t>(k.record)),
              uint64_t(reinterpret_cast<uintptr_t>(k.used)),
              uint64_t(k.opcode) | uint64_t(k.rthroughput_bits) << 32,
              uint64_t(k.sched_class) | uint64_t(k.write_resource) << 16 |
                  uint64_t(uint16_t(k.uops)) << 32 | uint64_t(uint16_t(k.latency)) << 48,
              uint64_t(uint16_t(k.slots)) | uint64_t(k.bits) << 16} {}

  uint64_t hash() const {
    uint64_t h = 0;
    for (uint64_t w : words) {
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 32;
    }
    return h;
  }
};

// The records a thread found last, by the low bits of their keys' hashes:
// the instructions of a unit repeat a few forms, and each would otherwise
// take a shard's lock to find its record again, on every CPU model. An
// entry names its cache by serial; a record stays where it is while its
// cache lives, and only a live cache's serial is asked for.
struct recent_form_costs {
  struct entry {
    uint64_t serial = 0;
    std::array<uint64_t, 5> key{};
    const form_cost* record = nullptr;
  };
  static constexpr size_t size = 1024;
  std::array<entry, size> at;
};

}  // namespace

const form_cost& form_cost_of(const form_cost_cache& cache, const target& t, const insn& x,
                              const sched_info& s) {
  const form_cost_key key = key_of(t, x, s);
  const packed_form_key packed(key);
  const uint64_t hash = packed.hash();
  thread_local recent_form_costs recent;
  recent_form_costs::entry& e = recent.at[hash % recent_form_costs::size];
  if (e.serial == cache.serial && e.key == packed.words) return *e.record;
  const form_cost* found = nullptr;
  form_cost_cache::shard& sh = cache.shards[(hash >> 20) % cache.shards.size()];
  {
    std::lock_guard<std::mutex> hold(sh.lock);
    if (auto it = sh.records.find(key); it != sh.records.end()) found = it->second.get();
  }
  if (found == nullptr) {
    // Made outside the lock; a thread that made the same form first keeps
    // its record, which is equal.
    auto made = std::make_unique<const form_cost>(make_form_cost(*cache.cpu, *cache.pm, t, x, s));
    std::lock_guard<std::mutex> hold(sh.lock);
    found = sh.records.try_emplace(key, std::move(made)).first->second.get();
  }
  e = {cache.serial, packed.words, found};
  return *found;
}

std::optional<sched_info> transfer_cost_in_bounds(const cpu_model& cpu, const insn& x,
                                                  const sched_info& s) {
  if (!s.valid || !s.measured || !is_transfer(x)) return std::nullopt;
  const sched_info least = least_transfer_cost(cpu, s);
  if (least.uops == s.uops && least.latency == s.latency && least.rthroughput == s.rthroughput)
    return std::nullopt;
  return least;
}

port_groups fused_producer_groups(const insn& producer, const port_groups& producer_groups,
                                  const port_groups& jump_groups) {
  if (!producer.has_memory) return {};
  uint64_t jump_ports = 0;
  for (const port_group& g : jump_groups) jump_ports |= g.allowed;
  port_groups out = producer_groups;
  if (jump_ports == 0) return out;
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](const port_group& g) { return (g.allowed & jump_ports) != 0; }),
            out.end());
  return out;
}

}  // namespace qelt
