// The whole analysis over code made from the input: one or two small
// relocatable objects, every function as a region (--region='*'), three CPU
// models (measured tables, LLVM's model alone, no scheduling model), one
// --assume item, the analysis the driver runs, then both reports: the text
// into a discarding stream, the JSON document read back strictly. Nothing
// may crash, hang, trip a sanitizer or write a document the strict reader
// refuses.
//
// Input: two control bytes, the assumed value, per build a function count
// and sizes, in the two-build mode the length of build A's code, then the
// code (bytes missing at the end read as 0):
//   control 0: bit 0 two builds, 1 AT&T, 2 --deps, 3 --nolisting,
//              bits 4-5 --live, bit 6 a narrow --width, bit 7 two workers
//   control 1: bits 0-1 the assumed register, bits 2-3 both set: build B
//              lacks its last function
//   2 bytes    the assumed value (signed; the lowest means "unknown")
//   per build  1 byte: 1 to 4 functions; 2 bytes per function: its size
//   two builds 2 bytes: the length of build A's code
//   the rest   the code: build A's, then build B's
// An input that loads as an object file (the fixtures the corpus starts
// from) gives its first code section and its functions there instead.
//
// With QELT_FUZZ_DUMP=DIR in the environment, each run writes its objects to
// DIR (a.o, b.o) and the qelt command line that analyses them the same way
// to standard error: a finding becomes a command to reproduce.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "binary/machine/target.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/TargetParser/Triple.h"
#include "main/run/assume.h"
#include "main/run/build_caches.h"
#include "main/run/builds.h"
#include "main/settings.h"
#include "report/report.h"
#include "support/json_strict.h"
#include "support/tiny_elf.h"

namespace qelt {
namespace {

// The most code one build gets: enough for loops, nests and findings, small
// enough that a run stays quick under the sanitizers.
constexpr size_t max_code = 1024;
constexpr size_t max_functions = 4;

// Names that take the demangler, the .cold suffix and plain C names.
const char* const function_names[max_functions] = {"f0", "_Z4loopPim", "f2.cold", "main"};

struct fuzz_build {
  std::vector<uint8_t> code;
  std::vector<uint64_t> sizes;  // one per function, laid out one after the other
};

struct fuzz_case {
  uint8_t control = 0;
  uint8_t control2 = 0;
  int16_t assumed = 0;
  std::vector<fuzz_build> builds;  // one or two
};

struct input_reader {
  std::span<const uint8_t> rest;
  uint8_t byte() {
    if (rest.empty()) return 0;
    const uint8_t b = rest[0];
    rest = rest.subspan(1);
    return b;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  std::vector<uint8_t> take(size_t n) {
    n = std::min(n, rest.size());
    std::vector<uint8_t> out(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    rest = rest.subspan(n);
    return out;
  }
};

fuzz_case from_bytes(std::span<const uint8_t> data) {
  input_reader in{data};
  fuzz_case c;
  c.control = in.byte();
  c.control2 = in.byte();
  c.assumed = static_cast<int16_t>(in.word());
  c.builds.resize(c.control & 1 ? 2 : 1);
  for (fuzz_build& b : c.builds) {
    b.sizes.resize(1 + in.byte() % max_functions);
    for (uint64_t& s : b.sizes) s = in.word();
  }
  size_t first = in.rest.size();
  if (c.builds.size() == 2) first = in.word() % (in.rest.size() + 1);
  c.builds[0].code = in.take(std::min(first, max_code));
  if (c.builds.size() == 2) c.builds[1].code = in.take(max_code);
  return c;
}

// The first code section of a loadable object and its function symbols:
// function i runs to the start of function i + 1, the last one has its own
// size. Controls come from the last bytes of the file. Build B, when there
// is one, starts at the second function.
std::optional<fuzz_case> from_object(std::span<const uint8_t> data) {
  auto loaded = load_binary_from(
      llvm::MemoryBuffer::getMemBufferCopy(
          llvm::StringRef(reinterpret_cast<const char*>(data.data()), data.size()), "seed"),
      "seed");
  if (!loaded.ok()) return std::nullopt;
  const binary& bin = **loaded;
  for (size_t k = 0; k < bin.sections.size(); ++k) {
    const section& s = bin.sections[k];
    if (!s.is_text || s.contents.empty()) continue;
    std::vector<const symbol*> funcs;
    for (const symbol& sym : bin.symbols)
      if (sym.is_function && sym.section == k && sym.address >= s.address &&
          sym.address < s.address + s.contents.size() && funcs.size() < max_functions)
        funcs.push_back(&sym);
    const uint64_t start = funcs.empty() ? s.address : funcs[0]->address;
    const uint64_t skip = start - s.address;
    fuzz_build a;
    a.code.assign(s.contents.begin() + static_cast<std::ptrdiff_t>(skip),
                  s.contents.begin() +
                      static_cast<std::ptrdiff_t>(std::min<uint64_t>(s.contents.size(), skip + max_code)));
    for (size_t i = 0; i < funcs.size(); ++i)
      a.sizes.push_back(i + 1 < funcs.size() ? funcs[i + 1]->address - funcs[i]->address
                                             : funcs[i]->size);
    if (a.sizes.empty()) a.sizes.push_back(a.code.size());
    fuzz_case c;
    const size_t n = data.size();
    c.control = data[n - 1];
    c.control2 = n >= 2 ? data[n - 2] : 0;
    c.assumed = static_cast<int16_t>(n >= 4 ? data[n - 3] | (data[n - 4] << 8) : 0);
    c.builds.push_back(a);
    if (c.control & 1) {
      fuzz_build b;
      const uint64_t cut = a.sizes.size() > 1 ? std::min<uint64_t>(a.sizes[0], a.code.size()) : 0;
      b.code.assign(a.code.begin() + static_cast<std::ptrdiff_t>(cut), a.code.end());
      b.sizes.assign(a.sizes.begin() + (a.sizes.size() > 1 ? 1 : 0), a.sizes.end());
      c.builds.push_back(b);
    }
    return c;
  }
  return std::nullopt;
}

std::unique_ptr<binary> object_of(const fuzz_build& b, size_t functions, const std::string& name) {
  std::vector<test::elf_function> symbols;
  uint64_t at = 0;
  for (size_t i = 0; i < functions; ++i) {
    symbols.push_back({function_names[i], at, b.sizes[i]});
    at = std::min<uint64_t>(at + b.sizes[i], b.code.size());
  }
  const std::string bytes = test::relocatable_elf(b.code, symbols);
  if (const char* dir = std::getenv("QELT_FUZZ_DUMP"))
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << bytes;
  auto loaded = load_binary_from(llvm::MemoryBuffer::getMemBufferCopy(bytes, name), name);
  // What the loader refuses ends a run with its message; nothing to analyse.
  if (!loaded.ok()) return nullptr;
  return *std::move(loaded);
}

struct cpu_set {
  std::unique_ptr<target> tgt;
  std::vector<std::unique_ptr<cpu_model>> models;
  std::vector<const cpu_model*> cpus;
};

// The CPU models, made once on a target of the objects' triple; like the
// driver's models on build A's target, they serve every binary.
const cpu_set& cpus() {
  static const cpu_set* set = [] {
    auto* s = new cpu_set;
    auto t = make_target(llvm::Triple("x86_64-unknown-linux-gnu"), abi::sysv);
    if (!t.ok()) std::abort();
    s->tgt = *std::move(t);
    for (const char* name : {"skylake", "graniterapids", "i486"}) {
      auto m = make_cpu(*s->tgt, name);
      if (!m.ok()) std::abort();
      s->cpus.push_back(m->get());
      s->models.push_back(*std::move(m));
    }
    return s;
  }();
  return *set;
}

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "analysis fuzzer: %s\n", what.c_str());
  std::abort();
}

void run_case(const fuzz_case& c) {
  const bool two = c.builds.size() == 2;
  std::vector<std::unique_ptr<binary>> binaries;
  for (size_t k = 0; k < c.builds.size(); ++k) {
    size_t functions = c.builds[k].sizes.size();
    if (k == 1 && (c.control2 & 0xc) == 0xc && functions > 1) --functions;
    std::unique_ptr<binary> bin = object_of(c.builds[k], functions, k == 0 ? "a.o" : "b.o");
    if (!bin) return;
    binaries.push_back(std::move(bin));
  }

  run_settings settings;
  settings.specs = {"*"};
  settings.overview = false;
  settings.att = c.control & 2;
  settings.report.deps = c.control & 4;
  settings.report.listing = !(c.control & 8);
  static const char* const live[] = {"", "all", "gpr", "rax,rcx"};
  settings.report.live = live[(c.control >> 4) & 3];
  if (c.control & 0x40) settings.report.width = 48;
  static const char* const registers[] = {"rdi", "rsi", "rdx", "rcx"};
  const std::string value = c.assumed == INT16_MIN ? "-9223372036854775808"
                                                   : std::to_string(c.assumed);
  auto assumptions = parse_assumptions({std::string(registers[c.control2 & 3]) + "=" + value});
  if (!assumptions.ok()) fault("assumption refused: " + std::string(assumptions.status().message()));

  if (const char* dir = std::getenv("QELT_FUZZ_DUMP")) {
    std::string command = "qelt --cpu=skylake,graniterapids,i486 --region='*' --assume=" +
                          assumptions->front().name + "=" + value;
    if (settings.att) command += " --att";
    if (settings.report.deps) command += " --deps";
    if (!settings.report.listing) command += " --nolisting";
    if (!settings.report.live.empty()) command += " --live=" + settings.report.live;
    if (settings.report.width != 110) command += " --width=" + std::to_string(settings.report.width);
    for (const auto& bin : binaries) command += " " + std::string(dir) + "/" + bin->file_path;
    std::fprintf(stderr, "%s [--json]\n", command.c_str());
  }

  const std::span<const cpu_model* const> models = cpus().cpus;
  const std::vector<std::unique_ptr<build_caches>> caches = caches_of(binaries);
  analysed_run run = analyse_run(caches, settings, models, *assumptions, c.control & 0x80 ? 2 : 1);
  // As the driver does: a run with nothing to report writes only the JSON
  // document, with its empty list.
  const report_input input = report_input_of(run, models, settings, two, 1);
  if (run.status == 0) {
    llvm::raw_null_ostream text;
    print_report(text, input);
  }
  std::string doc;
  llvm::raw_string_ostream json(doc);
  write_json_report(json, input);
  json.flush();
  std::string error;
  std::optional<test::json_node> root = test::parse_json_strict(doc, &error);
  if (!root) fault("strict JSON reader: " + error);
  const test::json_node& body = (*root)[two ? "diffs" : "regions"];
  if (body.size() != (two ? run.pairs.size() : run.a.size()))
    fault("JSON lists " + std::to_string(body.size()) + " entries");
  if (!two && run.status == 0)
    for (size_t k = 0; k < body.size(); ++k)
      if (body[k]["cpus"].size() != models.size()) fault("a region without its three CPU models");
}

}  // namespace
}  // namespace qelt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  std::optional<qelt::fuzz_case> c;
  if (size >= 4 && data[0] == 0x7f && data[1] == 'E' && data[2] == 'L' && data[3] == 'F')
    c = qelt::from_object(input);
  qelt::run_case(c ? *c : qelt::from_bytes(input));
  return 0;
}
