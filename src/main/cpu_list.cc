#include "main/cpu_list.h"

#include "binary/machine/bundle.h"
#include "binary/machine/cpu.h"
#include "binary/machine/target.h"
#include "core/fmt.h"

namespace qelt {

namespace {

std::string cpu_line(const cpu_model& m, const cpu_traits& row) {
  std::string line = qelt::format("  {:<16}dispatch {:<2}", m.name, m.dispatch_width);
  const std::pair<bool, const char*> traits[] = {
      {row.jcc_erratum, " jcc-erratum"},
      {row.gds, " gds"},
      {row.avx512_license, " avx512-license"},
      {m.lcp_mov_exempt, " lcp-mov-exempt"},
      {row.zmm_double_pumped, " zmm-double-pumped"},
      {row.slow_compress_store, " slow-compress-store"},
      {row.memory_renaming, " memory-renaming"},
  };
  for (auto [on, text] : traits)
    if (on) line += text;
  line += " avx-sse:";
  line += avx_sse_class_name(row.avx_sse);
  if (!row.tavlo_arch.empty() && embedded_bundle_has(row.tavlo_arch)) {
    line += " tavlo:";
    line += row.tavlo_arch;
  }
  if (!m.model_of.empty()) line += qelt::format("  [sched model of {}]", m.model_of);
  line += '\n';
  return line;
}

}  // namespace

absl::Status print_cpu_list(llvm::raw_ostream& out) {
  auto t = make_target(llvm::Triple("x86_64-unknown-linux-gnu"), abi::sysv);
  if (!t.ok()) return t.status();
  bool measured = false;
  for (const cpu_traits& row : cpu_table()) {
    auto m = make_cpu(**t, row.name);
    if (!m.ok()) continue;
    out << cpu_line(**m, row);
    measured = measured || (*m)->forms != nullptr;
  }
  if (!measured)
    out << "  no measurements built in: every CPU uses LLVM's scheduling models\n";
  out << "  any other LLVM x86 CPU name is accepted with generic rules\n";
  return absl::OkStatus();
}

}  // namespace qelt
