// What one instruction form costs in the bounds on one CPU, made once per
// form: its port groups and every adjustment the bounds make to its cost
// record (a jump's least cost, what every count of a rep string costs, the
// cap of both to their micro-operations, the floor its measured throughput
// sets). The estimate only adds these records up per path.
//
// Instructions of one form share every fact the record is made from: the
// fields of their `sched_info` (but the registers of its measured match),
// their opcode and the flags that decide the adjustments. The records of
// one CPU are kept in a cache that the estimate's worker threads share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "analysis/cpu_result.h"
#include "analysis/perf/port_groups.h"
#include "analysis/perf/port_model.h"
#include "binary/decode/func.h"
#include "binary/machine/cpu.h"
#include "binary/machine/target.h"

namespace qelt {

// The cost record of one instruction form on one CPU, as the bounds take it.
struct form_cost {
  // What every count of a rep string instruction costs, which the bounds
  // and the dependency graph take for its record; none for any other.
  std::optional<sched_info> every_count;
  // What it puts on the ports (a measured jump's least cost, capped like a
  // rep string's to its micro-operations).
  port_groups groups;
  // Micro-operations it adds to the fused domain, and the most of them the
  // bounds take of it (-1 for no cap): its micro-operations for a measured
  // jump, call or return and a rep string.
  double fused_uops = 0;
  int16_t capped_uops = -1;
  // The cycles its measured throughput alone needs, for a form whose ports
  // are LLVM's (or, on a model that takes only the CPU's own port terms,
  // every measured form): 0 for none. The instructions of a path whose
  // `floor_key` is equal add these up into one floor of its ports bound.
  double floor_throughput = 0;
  const void* floor_key = nullptr;
  // Cycles it marks in the listing when its form's floor limits a path.
  float rthroughput = 0;
  bool borrowed = false;  // its measurement is a borrowed table's
  // No source gave it costs (undecodable bytes aside): the bounds leave it
  // out.
  bool no_cost = false;
  bool measured = false;  // the bounds' cost is a measured form's
  // A division or square root whose cost the operands' values decide, and
  // whether its latency is LLVM's alone.
  bool data_dependent = false;
  bool llvm_latency_only = false;
};

// Everything a form cost is made of: equal keys give equal records.
struct form_cost_key {
  const form_record* record = nullptr;
  const measurement* used = nullptr;
  uint32_t opcode = 0;
  uint32_t rthroughput_bits = 0;
  uint16_t sched_class = 0;
  uint16_t write_resource = 0;
  int16_t uops = 0;
  int16_t latency = 0;
  int16_t slots = 0;
  uint16_t bits = 0;

  friend bool operator==(const form_cost_key&, const form_cost_key&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const form_cost_key& k) {
    return H::combine(std::move(h), k.record, k.used, k.opcode, k.rthroughput_bits,
                      k.sched_class, k.write_resource, k.uops, k.latency, k.slots, k.bits);
  }
};

// The form costs of one CPU and its port model, made on first use. Safe to
// use from several threads at once: a record, once made, never changes and
// stays where it is until the cache goes.
struct form_cost_cache {
  form_cost_cache(const cpu_model& c, const port_model& p);
  form_cost_cache(const form_cost_cache&) = delete;
  form_cost_cache& operator=(const form_cost_cache&) = delete;

  const cpu_model* cpu;
  const port_model* pm;
  // Nonzero and this cache's alone, so that what a thread keeps of the
  // records it found here is never taken for another cache's.
  uint64_t serial;
  struct shard {
    std::mutex lock;
    absl::flat_hash_map<form_cost_key, std::unique_ptr<const form_cost>> records;
  };
  mutable std::array<shard, 16> shards;
};

// The record of instruction `x` with cost `s` on the cache's CPU.
const form_cost& form_cost_of(const form_cost_cache& cache, const target& t, const insn& x,
                              const sched_info& s);

// A jump, call or return measured in a loop of its own pays there for what
// that loop did to it (a return without its call mispredicts every time,
// which a return stack spares real code): the bounds take the least of the
// measured figures and LLVM's class. That cost, when it is below the
// measured `s` in its uops, latency or throughput; nullopt for any other
// instruction.
std::optional<sched_info> transfer_cost_in_bounds(const cpu_model& cpu, const insn& x,
                                                  const sched_info& s);

// A macro-fused pair issues as one micro-operation on the jump's ports: the
// producer's ALU micro-operation goes. The groups the producer keeps: none
// without a memory operand, else those that share no port with the jump
// (its load).
port_groups fused_producer_groups(const insn& producer, const port_groups& producer_groups,
                                  const port_groups& jump_groups);

}  // namespace qelt
