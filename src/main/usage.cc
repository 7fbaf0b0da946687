/*
 * Holds the help text of the program and hands it to Abseil's flags library together with rules
 * for which flags the help lists and what --version prints. install_usage gives Abseil callbacks
 * rather than finished answers, so they run later, while a help or version flag is being handled.
 * The grouping works in two steps that share the name "qelt": one callback renames the file that
 * defines the program's own flags, and the filters then accept just that name.
 */
#include "main/usage.h"

#include <string>

#include "absl/flags/usage.h"
#include "absl/flags/usage_config.h"
#include "llvm/Config/llvm-config.h"
#include "main/flags.h"
#include "main/version.h"

namespace qelt {

// One string built from adjacent literals, which the compiler joins without adding anything, so
// each line carries its own "\n" and a bare "\n" makes the blank line between sections. The last
// line has none. Lines are wrapped by hand, with two spaces of indent below a section's first
// line. Some characters, such as "−", "·" and "┆", take several bytes in UTF-8, so a line's byte
// length can exceed its width on screen. The text is fixed: limits it quotes, such as the 8 paths
// per unit and the exit statuses, have to be edited here when the behaviour changes.
const char* const usage_text =
    "analyse one build, diff two builds, or survey a whole binary.\n"
    "\n"
    "usage: qelt [flags] <binary> [<binary-b>]\n"
    "\n"
    "  one binary: analyse regions;\n"
    "  two binaries: diff regions paired by symbol identity\n"
    "  without --region: whole-binary overview (size, spills, register pressure, findings)\n"
    "\n"
    "regions (--region='SPEC;SPEC;...'):\n"
    "  NAME            symbol: mangled, demangled, base name (f, ns::f) or glob (*blend*)\n"
    "  re:REGEX        regex over demangled names\n"
    "  mark:NAME       QELT_BEGIN(NAME)/QELT_END(NAME) markers (include/qelt/markers)\n"
    "  inline:PATTERN  every inlined and out-of-line instance of a function (DWARF)\n"
    "  callers:PATTERN whole functions with a direct call (or tail jump) to a PATTERN symbol\n"
    "  FILE:L[-L]      code attributed to source lines (DWARF)\n"
    "  0xLO-0xHI       address range (or 0xLO+LEN)\n"
    "\n"
    "estimates: each innermost loop in the region is a unit, else the region is. A unit lists its\n"
    "  acyclic block paths depth-first from its head (a region: from each entry), fall-through before\n"
    "  taken, so path 1 is the straight-line layout; a loop's paths end at the back edge (loop exits\n"
    "  are not followed), a region's at an exit; at most 8, side by side and unweighted. Each path's\n"
    "  cycles per iteration (or pass) get static lower bounds from its instructions' costs (below),\n"
    "  each instruction once:\n"
    "    latency     loops: the path's loop-carried recurrence; regions: its critical path\n"
    "    ports       the busiest set of execution units, uops spread over their allowed ports at best\n"
    "    dispatch    fused-domain uops, less macro-fused jcc, per dispatch width\n"
    "  A macro-fused flag producer and jcc (each CPU family's pairs) are one uop on the jump's\n"
    "  ports. A rep string instruction adds what every count costs; its path line says\n"
    "  \"+ rep stosb per count\" beside the bound.\n"
    "  The largest is the path's bound and names its limiter. Nothing models branch direction or\n"
    "  prediction, or the front end. The path line's uops are fused-domain micro-operations per\n"
    "  iteration (a load folded into an operation counts once), not the sum of the listing's.\n"
    "  A cycle entered at more than one place (a remainder loop entered past its top) is no loop\n"
    "  and gets no unit: the region counts it (irreducible N) and the listing marks it with ┆.\n"
    "\n"
    "trips: each loop's iterations per entry and per call as forms over the function's inputs\n"
    "  (parameters at entry, memory at their addresses: n/16, (end − begin)/64, m·n), from a\n"
    "  symbolic walk for large inputs: inputs are large, positive and far apart (pointers furthest),\n"
    "  residues such as n & 7 non-zero; --assume fixes an input (stride=1). A loop is scaling (grows\n"
    "  with the inputs), bounded (a remainder or peel), unreached (for large inputs: another version\n"
    "  runs) or unknown (its exits test loaded data). Growth is iterations per call times bound,\n"
    "  summed over the units: cycles per unit of the inputs (cycles/n), comparable across builds\n"
    "  that vectorize or unroll differently, which cycles per iteration are not. Diffs compare it and\n"
    "  pair loops growing with the same inputs, then by source line and instructions. Where the\n"
    "  --assume values decide an answer alone, it is a plain number: \"not entered\", and growth\n"
    "  gives the cycles per call (50 cycles/call).\n"
    "\n"
    "costs: per instruction, the listing's uops (unfused micro-operations of the instruction form),\n"
    "  latency and throughput and the bounds' uops, ports and operand latencies come from the tavlo\n"
    "  measurements built into qelt when the CPU has a tavlo architecture (--cpus) that measured\n"
    "  the instruction form (with one register throughout: its same-register variant, e.g.\n"
    "  xor eax, eax breaks dependencies), else from LLVM's scheduling model; the listing's source\n"
    "  column and each CPU's summary line show which\n"
    "\n"
    "listing notes: spill/reload roles (a stack slot, or a register of another class: gcc parks gprs\n"
    "  in xmm registers; spill update: a read-modify-write of a slot), dead (unused result),\n"
    "  opaque/early-clobber probes (QELT_OPAQUE, QELT_EC_COPY) with live g/v/k, lowering classes\n"
    "  (move, extract_insert, const_materialize, narrowing, mask_convert, gather_setup), finding ids,\n"
    "  irreducible-entry (control enters a cycle that is no loop there)\n"
    "\n"
    "tools/qelt-ir [--pre] FUNC -- COMPILER ARGS...   machine IR after (--pre: before) register\n"
    "  allocation from one clang/gcc run\n"
    "\n"
    "exit status: 0 success; 1 --find matched nothing, no region analysed, or bad flags; 2 errors";

namespace {

// What --version prints: "qelt VERSION (LLVM VERSION)" and a newline.
std::string version_text() {
  // Abseil's own text would name the program and its own build type, which
  // says nothing of qelt's.
  return "qelt " + std::string(qelt_version) + " (LLVM " LLVM_VERSION_STRING ")\n";
}

}  // namespace

// Abseil refuses a second usage message and ends the program, so this may run at most once per
// process.
void install_usage() {
  // Only qelt's own flags appear under --help and --helpshort; --helpfull
  // still lists Abseil's flags under their own files.
  const std::string own_file = flags_source_file();
  // Callbacks left unset here are filled with Abseil's defaults when the configuration is
  // installed, so only the behaviour that differs needs a member.
  absl::FlagsUsageConfig config;
  // Abseil passes the filters a file name that has already gone through normalize_filename, which
  // is why the comparison is with "qelt" and not with a source path. The two strings must stay
  // equal, or --help would list no flags of the program.
  auto is_qelt = [](absl::string_view file) { return file == "qelt"; };
  config.contains_helpshort_flags = is_qelt;
  config.contains_help_flags = is_qelt;
  // own_file is captured by value because Abseil keeps the callback after install_usage returns,
  // when a reference to the local string would dangle. The match is on the whole path: a flag
  // defined in another source file keeps that file's name and so stays out of --help.
  config.normalize_filename = [own_file](absl::string_view file) {
    return file == own_file ? std::string("qelt") : std::string(file);
  };
  // The function itself is stored, not its result, so the text is put together when Abseil asks
  // for it. LLVM_VERSION_STRING is a literal from the LLVM headers, so the release shown is the
  // one compiled against.
  config.version_string = version_text;
  absl::SetFlagsUsageConfig(config);
  absl::SetProgramUsageMessage(usage_text);
}

}  // namespace qelt
