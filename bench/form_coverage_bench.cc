// Measured-form coverage: decodes every function of a binary and looks every
// instruction up in the measured table of each of the CPU models that have
// one, then prints, per architecture, how many instructions found their form
// and the most frequent keys that did not.
//
//   form_coverage_bench BINARY [--top N] [--threads N] [--keys]
//   form_coverage_bench BINARY --check-cache [--sample N] [--threads N]
//
// A line "skipped=N" (int3 padding and undecodable bytes, not counted), then
// one line per architecture:
//   arch=SKL cpu=skylake insns=N found=N share=0.9712 dep_breaking=N port_fallback=N
// (port_fallback: found forms whose measured port names the CPU's port model
// cannot map, so that their port groups come from LLVM's class instead)
// then "  miss COUNT KEY" lines, most frequent first. --keys prints, in
// place of all that, "KEY<TAB>TEXT" for each distinct key of the binary
// (the first instruction that gave it).
//
// --check-cache looks every instruction (of every Nth range with --sample N)
// up twice on each architecture, through the shape cache of the program and
// by the instruction's own key printed anew, checks that the mnemonic and
// access size that decoding took from its shape are its own text's, and
// prints
//   check insns=N lookups=N key_mismatch=N match_mismatch=N text_mismatch=N
//         uncached=N cached_ns=X direct_ns=Y
// (ns per lookup, CPU time of the workers) and the first mismatches.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/perf/form_key.h"
#include "analysis/perf/port_groups.h"
#include "analysis/perf/port_model.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "binary/decode/insn_facts.h"
#include "core/fmt.h"
#include "core/pool.h"
#include "support/form_checks.h"

namespace {

struct range {
  uint32_t section;
  uint64_t lo, hi;
};

// Every code byte of the text sections, cut at function symbols (a
// stripped library names only its exported functions, so the code between
// them is decoded too).
std::vector<range> code_ranges(const qelt::binary& bin) {
  std::vector<range> out;
  for (uint32_t s = 0; s < bin.sections.size(); ++s) {
    const qelt::section& sec = bin.sections[s];
    if (!sec.is_text || sec.contents.empty()) continue;
    const uint64_t end = sec.address + sec.contents.size();
    std::vector<uint64_t> cuts = {sec.address, end};
    for (const qelt::symbol& sym : bin.symbols)
      if (sym.is_function && sym.section == s && sym.address > sec.address && sym.address < end)
        cuts.push_back(sym.address);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) out.push_back({s, cuts[k], cuts[k + 1]});
  }
  return out;
}

// One lookup result as text: record, used measurement, edges and
// dependency-breaking units.
std::string match_text(const std::optional<qelt::form_match>& m) {
  if (!m) return "none";
  std::string out = qelt::format("{} {}", static_cast<const void*>(m->record),
                                 static_cast<const void*>(m->used));
  for (const qelt::latency_edge& e : m->edges)
    out += qelt::format(" {}>{}:{}/{}", e.src, e.dst, e.cycles, int(e.kind));
  for (unsigned u : m->dep_breaking) out += qelt::format(" !{}", u);
  return out;
}

std::string key_text(const qelt::form_key& k) {
  std::string out = k.key + " |";
  for (uint32_t r : k.operand_regs) out += qelt::format(" {}", r);
  return out + qelt::format(" | {} {}", k.base_unit, k.index_unit);
}

struct check_counts {
  uint64_t insns = 0, lookups = 0, key_mismatch = 0, match_mismatch = 0, text_mismatch = 0;
  uint64_t uncached = 0;
  double cached_s = 0, direct_s = 0;
  std::vector<std::string> examples;
};

struct counts {
  uint64_t insns = 0, found = 0, same_reg = 0;  // same_reg: matches with dependency-breaking sources
  uint64_t port_fallback = 0;  // found, but the measured ports do not map onto the port model
  absl::flat_hash_map<std::string, uint64_t> missing;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: form_coverage_bench BINARY [--top N] [--threads N] [--keys]\n");
    return 2;
  }
  size_t top = 20;
  unsigned threads = qelt::default_pool_width();
  bool keys_only = false, check = false;
  size_t sample = 1;
  for (int k = 2; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--top") && k + 1 < argc)
      top = size_t(std::max(0, std::atoi(argv[++k])));
    else if (!std::strcmp(argv[k], "--threads") && k + 1 < argc)
      threads = unsigned(std::max(1, std::atoi(argv[++k])));
    else if (!std::strcmp(argv[k], "--keys"))
      keys_only = true;
    else if (!std::strcmp(argv[k], "--check-cache"))
      check = true;
    else if (!std::strcmp(argv[k], "--sample") && k + 1 < argc)
      sample = size_t(std::max(1, std::atoi(argv[++k])));
  }
  auto loaded = qelt::load_binary(argv[1]);
  if (!loaded.ok()) {
    std::fprintf(stderr, "form_coverage_bench: %s\n", std::string(loaded.status().message()).c_str());
    return 2;
  }
  const qelt::binary& bin = **loaded;
  const qelt::target& t = *bin.target;

  // One CPU model per architecture: the first row of the table that names it.
  std::vector<std::unique_ptr<qelt::cpu_model>> cpus;
  std::vector<qelt::port_model> port_models;  // built here, read-only in the workers
  std::vector<std::string_view> archs;
  for (const qelt::cpu_traits& row : qelt::cpu_table()) {
    if (row.tavlo_arch.empty() ||
        std::find(archs.begin(), archs.end(), row.tavlo_arch) != archs.end())
      continue;
    auto m = qelt::make_cpu(t, row.name);
    if (!m.ok() || (*m)->forms == nullptr) continue;
    archs.push_back(row.tavlo_arch);
    cpus.push_back(std::move(*m));
    port_models.push_back(qelt::make_port_model(*cpus.back()));
  }

  const std::vector<range> ranges = code_ranges(bin);
  std::vector<std::vector<counts>> per_thread(threads, std::vector<counts>(cpus.size()));
  std::vector<absl::flat_hash_map<std::string, std::string>> keys(threads);
  std::vector<uint64_t> padding(threads, 0);
  std::vector<check_counts> checks(threads);
  using clock = std::chrono::steady_clock;
  // Both paths over one function's instructions, timed apart, then compared.
  auto check_func = [&](const qelt::func& f, check_counts& n) {
    std::vector<const qelt::insn*> list;
    for (const qelt::insn& i : f.insns)
      if (!(i.flags & qelt::insn_flag::undecodable)) list.push_back(&i);
    std::vector<std::optional<qelt::form_match>> cached, direct;
    cached.reserve(list.size() * cpus.size());
    direct.reserve(list.size() * cpus.size());
    const auto t0 = clock::now();
    for (const qelt::insn* i : list)
      for (const auto& cpu : cpus) cached.push_back(qelt::lookup_form(*cpu, t, i->inst.mcinst()));
    const auto t1 = clock::now();
    for (const qelt::insn* i : list)
      for (const auto& cpu : cpus) direct.push_back(qelt::lookup_form_by_key(*cpu, t, i->inst.mcinst()));
    const auto t2 = clock::now();
    n.cached_s += std::chrono::duration<double>(t1 - t0).count();
    n.direct_s += std::chrono::duration<double>(t2 - t1).count();
    n.insns += list.size();
    n.lookups += cached.size();
    for (size_t k = 0; k < list.size(); ++k) {
      const qelt::insn& i = *list[k];
      const std::string_view text = i.text();
      if (i.mnemonic() != text.substr(0, text.find(' ')) ||
          (i.has_memory && !(i.flags & qelt::insn_flag::lea) &&
           i.access_size != qelt::mem_size_from_text(text))) {
        ++n.text_mismatch;
        if (n.examples.size() < 5)
          n.examples.push_back(qelt::format("text {:#x} {}: mnemonic {}, size {}", i.address, text,
                                            i.mnemonic(), i.access_size));
      }
      qelt::form_key key;
      if (!qelt::cached_form_key(t, i.inst.mcinst(), key)) {
        ++n.uncached;
      } else if (key_text(key) != key_text(qelt::form_name(t, i.inst.mcinst()))) {
        ++n.key_mismatch;
        if (n.examples.size() < 5)
          n.examples.push_back(qelt::format("key {:#x} {}: {} vs {}", i.address, i.text(),
                                            key_text(key), key_text(qelt::form_name(t, i.inst.mcinst()))));
      }
      for (size_t c = 0; c < cpus.size(); ++c) {
        const size_t at = k * cpus.size() + c;
        if (match_text(cached[at]) == match_text(direct[at])) continue;
        ++n.match_mismatch;
        if (n.examples.size() < 5)
          n.examples.push_back(qelt::format("match {:#x} {} on {}", i.address, i.text(), archs[c]));
      }
    }
  };
  std::atomic<size_t> next{0};
  auto work = [&](unsigned self) {
    for (size_t k; (k = next.fetch_add(1)) < ranges.size();) {
      if (k % sample != 0) continue;
      const range& r = ranges[k];
      auto f = qelt::decode_func(bin, r.section, r.lo, r.hi, "", false);
      if (check) {
        check_func(*f, checks[self]);
        continue;
      }
      for (const qelt::insn& i : f->insns) {
        // int3 fills the gaps between functions; padding, not code.
        if ((i.flags & qelt::insn_flag::undecodable) || i.mnemonic() == "int3") {
          ++padding[self];
          continue;
        }
        if (keys_only) {
          keys[self].try_emplace(qelt::form_name(t, i.inst.mcinst()).key, i.text());
          continue;
        }
        std::string key;
        for (size_t c = 0; c < cpus.size(); ++c) {
          counts& n = per_thread[self][c];
          ++n.insns;
          auto m = qelt::lookup_form(*cpus[c], t, i.inst.mcinst());
          if (m) {
            ++n.found;
            n.same_reg += !m->dep_breaking.empty();
            if (m->used != nullptr && qelt::map_port_terms(port_models[c], *m->used).kind ==
                                          qelt::measured_ports::unmapped)
              ++n.port_fallback;
            continue;
          }
          if (key.empty()) key = qelt::form_name(t, i.inst.mcinst()).key;
          ++n.missing[key];
        }
      }
    }
  };
  {
    // Each thread takes a slot of the per-thread tallies as it starts.
    std::atomic<unsigned> seats{0};
    auto seated = [&] { work(seats.fetch_add(1)); };
    std::vector<std::jthread> helpers = qelt::start_helpers(threads, seated);
    seated();
  }

  if (check) {
    check_counts total;
    for (const check_counts& n : checks) {
      total.insns += n.insns;
      total.lookups += n.lookups;
      total.key_mismatch += n.key_mismatch;
      total.match_mismatch += n.match_mismatch;
      total.text_mismatch += n.text_mismatch;
      total.uncached += n.uncached;
      total.cached_s += n.cached_s;
      total.direct_s += n.direct_s;
      for (const std::string& e : n.examples) total.examples.push_back(e);
    }
    const double per = total.lookups ? 1e9 / double(total.lookups) : 0;
    std::printf("%s\n", qelt::format("check insns={} lookups={} key_mismatch={} match_mismatch={} "
                                     "text_mismatch={} uncached={} cached_ns={:.1f} "
                                     "direct_ns={:.1f}",
                                     total.insns, total.lookups, total.key_mismatch,
                                     total.match_mismatch, total.text_mismatch, total.uncached,
                                     total.cached_s * per, total.direct_s * per)
                            .c_str());
    for (const std::string& e : total.examples) std::printf("  %s\n", e.c_str());
    std::fflush(stdout);
    std::_Exit(total.key_mismatch + total.match_mismatch + total.text_mismatch ? 1 : 0);
  }

  if (keys_only) {
    for (size_t w = 1; w < keys.size(); ++w)
      for (auto& [key, text] : keys[w]) keys[0].try_emplace(key, text);
    std::vector<std::pair<std::string, std::string>> all(keys[0].begin(), keys[0].end());
    std::sort(all.begin(), all.end());
    for (const auto& [key, text] : all) std::printf("%s\t%s\n", key.c_str(), text.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }

  uint64_t skipped = 0;
  for (uint64_t n : padding) skipped += n;
  std::printf("skipped=%llu (int3 and undecodable bytes)\n", (unsigned long long)skipped);
  for (size_t c = 0; c < cpus.size(); ++c) {
    counts total;
    for (const auto& mine : per_thread) {
      total.insns += mine[c].insns;
      total.found += mine[c].found;
      total.same_reg += mine[c].same_reg;
      total.port_fallback += mine[c].port_fallback;
      for (const auto& [key, n] : mine[c].missing) total.missing[key] += n;
    }
    std::printf("%s\n", qelt::format("arch={} cpu={} insns={} found={} share={:.4f} "
                                     "dep_breaking={} port_fallback={}",
                                     archs[c], cpus[c]->name, total.insns, total.found,
                                     total.insns ? double(total.found) / double(total.insns) : 0.0,
                                     total.same_reg, total.port_fallback)
                            .c_str());
    std::vector<std::pair<uint64_t, std::string>> miss;
    for (const auto& [key, n] : total.missing) miss.emplace_back(n, key);
    std::sort(miss.begin(), miss.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (miss.size() > top) miss.resize(top);
    for (const auto& [n, key] : miss) std::printf("  miss %llu %s\n", (unsigned long long)n, key.c_str());
  }
  std::fflush(stdout);
  std::_Exit(0);
}
