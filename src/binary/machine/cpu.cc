#include "binary/machine/cpu.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "binary/machine/bundle.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/MC/MCSchedule.h"
#include "llvm/TargetParser/Host.h"

namespace qelt {

namespace {

constexpr cpu_traits row(std::string_view name, cpu_vendor v, uint32_t zen, std::string_view arch,
                         uint32_t microcode, uint32_t width, avx_sse_class avx,
                         std::string_view note) {
  cpu_traits t;
  t.name = name;
  t.vendor = v;
  t.zen_gen = zen;
  t.tavlo_arch = arch;
  t.microcode_uops = microcode;
  t.dispatch_width_override = width;
  t.avx_sse = avx;
  t.avx_sse_note = note;
  return t;
}

// Quirk traits, applied on top of a row.
enum quirk : unsigned {
  q_memory_renaming = 1,
  q_jcc = 2,
  q_gds = 4,
  q_avx512_license = 8,
  q_lcp_exempt = 16,
  q_zmm_double = 32,
  q_slow_compress = 64,
};

constexpr cpu_traits with(cpu_traits t, unsigned q) {
  t.memory_renaming = q & q_memory_renaming;
  t.jcc_erratum = q & q_jcc;
  t.gds = q & q_gds;
  t.avx512_license = q & q_avx512_license;
  t.lcp_mov_exempt = q & q_lcp_exempt;
  t.zmm_double_pumped = q & q_zmm_double;
  t.slow_compress_store = q & q_slow_compress;
  return t;
}

using v = cpu_vendor;
using a = avx_sse_class;
constexpr std::string_view hsw_note = "~70 cycles";
constexpr std::string_view glc_note = "~200 cycles (measured on Golden Cove)";
constexpr std::string_view zen_note = "~100-130 cycles";

constexpr std::array<cpu_traits, cpu_table_size> table = {
    row("x86-64", v::generic, 0, "", 4, 0, a::unknown, ""),
    with(row("haswell", v::intel, 0, "HSW", 4, 0, a::transition, hsw_note), q_lcp_exempt),
    with(row("broadwell", v::intel, 0, "BDW", 4, 0, a::transition, hsw_note), q_lcp_exempt),
    with(row("skylake", v::intel, 0, "SKL", 4, 0, a::merge, ""), q_jcc | q_gds | q_lcp_exempt),
    with(row("skylake-avx512", v::intel, 0, "SKX", 4, 0, a::merge, ""),
         q_jcc | q_gds | q_avx512_license | q_lcp_exempt),
    with(row("cascadelake", v::intel, 0, "CLX", 4, 0, a::merge, ""),
         q_jcc | q_gds | q_avx512_license | q_lcp_exempt),
    with(row("cooperlake", v::intel, 0, "CLX", 4, 0, a::merge, ""),
         q_gds | q_avx512_license | q_lcp_exempt),
    with(row("icelake-client", v::intel, 0, "ICL", 4, 0, a::unknown, ""), q_gds),
    with(row("icelake-server", v::intel, 0, "ICL", 4, 0, a::unknown, ""), q_gds),
    with(row("tigerlake", v::intel, 0, "TGL", 4, 0, a::unknown, ""), q_gds),
    with(row("rocketlake", v::intel, 0, "RKL", 4, 0, a::unknown, ""), q_gds),
    // Golden Cove's decoders deliver up to five micro-operations of one
    // instruction without the microcode sequencer (DIV r64, ADC m64,r64 and
    // the gathers among them): so do its cores in the server rows.
    with(row("alderlake", v::intel, 0, "ADL-P", 5, 0, a::transition, glc_note), q_memory_renaming),
    with(row("raptorlake", v::intel, 0, "ADL-P", 5, 0, a::transition, glc_note), q_memory_renaming),
    row("meteorlake", v::intel, 0, "MTL-P", 4, 0, a::unknown, ""),
    row("arrowlake", v::intel, 0, "ARL-P", 4, 0, a::unknown, ""),
    row("lunarlake", v::intel, 0, "", 4, 0, a::unknown, ""),
    with(row("sapphirerapids", v::intel, 0, "EMR", 5, 0, a::unknown, ""), q_memory_renaming),
    with(row("emeraldrapids", v::intel, 0, "EMR", 5, 0, a::unknown, ""), q_memory_renaming),
    row("graniterapids", v::intel, 0, "", 4, 0, a::unknown, ""),
    row("znver1", v::amd, 1, "ZEN+", 2, 0, a::none, ""),
    // From Zen 2 on, AMD's cores rename a reload of a just-stored slot (same
    // base and displacement) onto the stored register: the "memory file" of
    // AMD's optimization guides for families 17h (models 30h on), 19h and 1Ah.
    with(row("znver2", v::amd, 2, "ZEN2", 2, 0, a::transition, zen_note), q_memory_renaming),
    with(row("znver3", v::amd, 3, "ZEN3", 2, 0, a::transition, zen_note), q_memory_renaming),
    with(row("znver4", v::amd, 4, "ZEN4", 2, 0, a::merge, ""),
         q_zmm_double | q_slow_compress | q_memory_renaming),
    with(row("znver5", v::amd, 5, "ZEN5", 2, 8, a::merge, ""), q_memory_renaming),
};

std::string_view common_prefix(std::string_view x, std::string_view y) {
  auto [ix, iy] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
  return x.substr(0, size_t(ix - x.begin()));
}

std::vector<std::string> port_names_of(const llvm::MCSchedModel& sm) {
  const unsigned n = sm.ProcResourceTable ? sm.getNumProcResourceKinds() : 0;
  std::string_view prefix;
  if (n >= 3) {
    prefix = sm.getProcResource(1)->Name;
    for (unsigned i = 2; i < n; ++i) prefix = common_prefix(prefix, sm.getProcResource(i)->Name);
  }
  std::vector<std::string> names;
  names.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    std::string_view name = sm.getProcResource(i)->Name;
    if (!prefix.empty() && name.size() > prefix.size() && name.starts_with(prefix))
      name.remove_prefix(prefix.size());
    names.emplace_back(name);
  }
  return names;
}

// Whether MOV r16,imm16 escapes the length-changing-prefix stall, as the
// measured table shows it: where ADD or CMP r16,imm16 run a cycle or more
// slower than their imm8 forms, the stall shows, and a MOV r16,imm16 at
// least a cycle faster than the stalled form escapes it. Where the table
// shows no stall (its loops ran from the uop cache) or lacks the forms, the
// row's trait stands.
bool lcp_mov_exempt_of(const form_table* forms, bool row_trait) {
  if (forms == nullptr) return row_trait;
  auto tp = [&](const char* key) -> std::optional<float> {
    const form_record* r = find_form(*forms, key);
    if (r == nullptr || !(r->plain.tp > 0)) return std::nullopt;
    return r->plain.tp;
  };
  const std::optional<float> mov = tp("mov r16,i16");
  if (!mov) return row_trait;
  std::optional<float> stalled;
  for (auto [imm16, imm8] : {std::pair{"add r16,i16", "add r16,i8"}, {"cmp r16,i16", "cmp r16,i8"}}) {
    const std::optional<float> slow = tp(imm16), fast = tp(imm8);
    if (slow && fast && *slow >= *fast + 1 && (!stalled || *slow < *stalled)) stalled = slow;
  }
  if (!stalled) return row_trait;
  return *mov + 1 <= *stalled;
}

}  // namespace

std::span<const cpu_traits, cpu_table_size> cpu_table() { return table; }

namespace {

// The name as make_cpu resolves it: lower case, "_" as "-", native/host as
// the host CPU, zenN as znverN.
std::string normalise_cpu_name(std::string_view name) {
  std::string n = absl::StrReplaceAll(absl::AsciiStrToLower(absl::string_view(name.data(), name.size())),
                                      {{"_", "-"}});
  if (n == "native" || n == "host") n = llvm::sys::getHostCPUName().str();
  if (n.size() == 4 && n.starts_with("zen") && absl::ascii_isdigit(n[3]))
    n = absl::StrCat("znver", n.substr(3));
  return n;
}

}  // namespace

const llvm::MCSchedClassDesc* class_desc_of(const cpu_model& cpu, uint32_t sched_class) {
  if (sched_class == 0 || !cpu.has_sched_model) return nullptr;
  const llvm::MCSchedModel& sm = cpu.sti->getSchedModel();
  if (sched_class >= sm.NumSchedClasses) return nullptr;
  return sm.getSchedClassDesc(sched_class);
}

std::optional<class_figures> class_figures_of(const cpu_model& cpu, uint32_t sched_class) {
  const llvm::MCSchedClassDesc* d = class_desc_of(cpu, sched_class);
  if (d == nullptr || d->NumMicroOps == llvm::MCSchedClassDesc::VariantNumMicroOps ||
      d->NumMicroOps == llvm::MCSchedClassDesc::InvalidNumMicroOps)
    return std::nullopt;
  const class_costs c = class_costs_of(cpu, *d, sched_class);
  return class_figures{d->NumMicroOps, c.latency, c.rthroughput};
}

namespace {

class_costs make_class_costs(const llvm::MCSubtargetInfo& sti, const llvm::MCSchedClassDesc& d) {
  class_costs c;
  if (d.NumMicroOps == llvm::MCSchedClassDesc::VariantNumMicroOps ||
      d.NumMicroOps == llvm::MCSchedClassDesc::InvalidNumMicroOps)
    return c;
  c.known = true;
  c.latency = llvm::MCSchedModel::computeInstrLatency(sti, d);
  c.rthroughput = llvm::MCSchedModel::getReciprocalThroughput(sti, d);
  int16_t most = 0;
  for (unsigned k = 0; k < d.NumWriteLatencyEntries; ++k) {
    const llvm::MCWriteLatencyEntry* e = sti.getWriteLatencyEntry(&d, k);
    if (e->Cycles >= most) {
      most = e->Cycles;
      c.write_resource = uint16_t(e->WriteResourceID);
    }
  }
  return c;
}

}  // namespace

class_costs class_costs_of(const cpu_model& cpu, const llvm::MCSchedClassDesc& d,
                           uint32_t sched_class) {
  if (sched_class < cpu.class_table.size()) return cpu.class_table[sched_class];
  return make_class_costs(*cpu.sti, d);
}

absl::StatusOr<std::unique_ptr<cpu_model>> make_cpu(const target& t, std::string_view name) {
  std::string n = normalise_cpu_name(name);
  if (!t.sti || !t.sti->isCPUStringValid(n))
    return absl::InvalidArgumentError(absl::StrCat("unknown cpu '", n, "' (see --cpus)"));

  auto m = std::make_unique<cpu_model>();
  static std::atomic<uint64_t> next_serial{1};
  m->serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  m->name = std::move(n);
  size_t own_row = table.size();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].name == m->name) {
      own_row = i;
      break;
    }
  m->traits = &table[own_row < table.size() ? own_row : 0];

  m->sti.reset(t.llvm_target->createMCSubtargetInfo(t.triple, m->name, ""));
  if (!m->sti)
    return absl::InvalidArgumentError(absl::StrCat("unknown cpu '", m->name, "' (see --cpus)"));
  const llvm::MCSchedModel& sm = m->sti->getSchedModel();
  m->has_sched_model = sm.hasInstrSchedModel();
  m->port_names = port_names_of(sm);
  m->features = resolve_tuning_features(*m->sti);
  if (m->has_sched_model) {
    m->class_table.resize(sm.NumSchedClasses);
    for (unsigned c = 1; c < sm.NumSchedClasses; ++c)
      m->class_table[c] = make_class_costs(*m->sti, *sm.getSchedClassDesc(c));
  }

  // CPUs that share an LLVM scheduling model share its processor-resource
  // table; name the first earlier row that does. The generic subtarget looks
  // each row's model up by name: a subtarget of its own would cost a
  // feature-set resolution per row.
  if (sm.hasInstrSchedModel() && own_row != 0) {
    for (size_t i = 0; i < own_row; ++i) {
      const llvm::StringRef other(table[i].name.data(), table[i].name.size());
      if (t.sti->isCPUStringValid(other) &&
          t.sti->getSchedModelForCPU(other).ProcResourceTable == sm.ProcResourceTable) {
        m->model_of = std::string(table[i].name);
        // The Intel rows that share a model share the design of its core;
        // Zen 5 is wider than the Zen 4 of its model (six ALUs and four
        // AGUs to four and three, full-width 512-bit units), and its own
        // table lacks whole families (dividers, most LEA forms) that Zen 4's
        // has.
        if (m->traits->vendor == cpu_vendor::amd && table[i].vendor == cpu_vendor::amd)
          m->borrows_from = &table[i];
        break;
      }
    }
  }

  const uint32_t w = m->traits->dispatch_width_override;
  const uint32_t issue = sm.IssueWidth;
  m->dispatch_width = w != 0 ? w : issue;
  m->dispatch_override = w != 0 && w != issue;

  if (!m->traits->tavlo_arch.empty()) m->forms = form_table_for(t, m->traits->tavlo_arch);
  if (m->borrows_from && !m->borrows_from->tavlo_arch.empty() &&
      m->borrows_from->tavlo_arch != m->traits->tavlo_arch)
    m->borrowed_forms = form_table_for(t, m->borrows_from->tavlo_arch);
  m->lcp_mov_exempt = lcp_mov_exempt_of(m->forms, m->traits->lcp_mov_exempt);
  return m;
}

}  // namespace qelt
