// The key order of every object of the JSON documents: a walk over whole
// documents of the fixtures that meets each object at its path (members by
// name, array elements as "[]") and holds its keys to a table. An object at
// a path the table lacks fails too, so a member renamed, moved or added
// anywhere in a document shows here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/json_strict.h"
#include "support/qelt_document.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::json_node;
using test::key_order_fault;
using test::run_qelt;
using kind = json_node::kind;
using keys = std::vector<std::string_view>;

// The tables fill this by position: the first braces are `order`, the second `optional`, then
// `open`. A single inner list, as in `{{"least", "most"}}`, therefore means that every key is
// required.
struct object_keys {
  // The views point at string literals, which live as long as the program, so tables can be copied
  // and returned freely.
  keys order;
  keys optional = {};  // members of `order` that an object may leave out
  // For such an object walk() skips the key check and gives every member the path step "*", so one
  // entry serves whatever names the data brings.
  bool open = false;  // keyed by data (input names, binaries, mnemonics)
};

using key_table = std::map<std::string, object_keys>;

// Shared by capacity, regs_used and peak_live, so a change here changes what is expected of all
// three.
const keys triple = {"gpr", "vec", "mask"};
// The same list holds for a function's metrics and for each loop, so both must keep the same
// order.
const keys classes = {"move", "extract_insert", "const_materialize",
                      "narrowing", "mask_convert", "gather_setup"};

// The members every function object begins with: its symbol, capacity and
// counters.
void add_header(key_table& t, const std::string& at) {
  // Only the children of `at` are entered here. The caller adds the entry for `at` itself, because
  // a region and an overview function have different members around this common part.
  t[at + ".function"] = {{"name", "demangled", "section", "lo", "hi"}};
  t[at + ".capacity"] = {triple};
  t[at + ".metrics"] = {{"insns", "bytes", "uops", "loops", "irreducible", "calls", "branches",
                         "cond_branches",
                         "cond_branches_in_loops", "stack_refs", "stack_refs_in_loops",
                         "dead_defs", "probes", "classes", "spill_stores", "spill_reloads",
                         "spill_folded", "spill_in_loops", "spill_in_registers",
                         "invariant_loads_in_loops", "callee_saved_saves",
                         "callee_saved_restores", "regs_used", "peak_live",
                         "vector_width_insns", "warnings", "infos", "frame_bytes"}};
  t[at + ".metrics.classes"] = {classes};
  t[at + ".metrics.regs_used"] = {triple};
  t[at + ".metrics.peak_live"] = {triple};
  t[at + ".metrics.vector_width_insns"] = {{"xmm", "ymm", "zmm"}};
}

// `at` is the full path of one element, "[]" included, unlike add_header(), which appends its own
// suffixes.
void add_findings(key_table& t, const std::string& at) {
  t[at] = {{"id", "severity", "addr", "message"}};
}

// Used for both loops and units. Members in the second list may be missing, but those present
// still have their place in the first.
void add_trips(key_table& t, const std::string& at) {
  t[at] = {{"kind", "text", "least", "most", "early_exit", "why", "per_call_least",
            "per_call_most", "assumes", "fixed_inputs"},
           {"least", "most", "why", "assumes", "fixed_inputs"}};
  t[at + ".assumes[]"] = {{"smaller", "larger", "factor", "plus"}, {"factor", "plus"}};
  // Open with no entry below it: the values must not be objects, since walk() would look for
  // "plus.*" and fail.
  t[at + ".assumes[].plus"] = {{}, {}, true};
  // Both bounds have one shape. With `at` as "regions[].loops[].trips" the first pass enters
  // "regions[].loops[].trips.least" and its "terms".
  for (const char* side : {".least", ".most"}) {
    t[at + side] = {{"terms", "min", "max"}};
    t[at + side + ".terms"] = {{}, {}, true};
  }
  // The per-call bounds are arrays, hence the "[]" in the suffix, while the bounds above are
  // single objects.
  for (const char* side : {".per_call_least[]", ".per_call_most[]"})
    t[at + side] = {{"leaves", "coefficient"}};
}

// Serves each unit of a cpu and the cpu as a whole, so the two must keep the same shape.
void add_growth(key_table& t, const std::string& at) {
  t[at] = {{"least", "most", "unknown_units", "rate", "per_call"}, {"rate", "per_call"}};
  t[at + ".least[]"] = {{"leaves", "cycles"}};
  t[at + ".most[]"] = {{"leaves", "cycles"}};
  t[at + ".rate"] = {{"per", "label", "least", "most"}};
  t[at + ".per_call"] = {{"least", "most"}};
}

// One analysed region at `at`.
void add_region(key_table& t, const std::string& at) {
  // Also used for either side of a diff, so a member added to a region needs only this one change.
  // A member without an entry below, such as "ranges", must hold no objects at any depth, or
  // walk() reports them.
  t[at] = {{"label", "binary", "function", "capacity", "ranges", "metrics", "frame",
            "cfg_approximate", "inputs", "loops", "irreducible_cycles", "spills", "units", "cpus",
            "insns"}};
  add_header(t, at);
  t[at + ".irreducible_cycles[]"] = {{"entries", "blocks", "insns", "in_region"}};
  t[at + ".frame"] = {{"size", "frame_pointer", "realign", "pushes"}};
  // Only "error" may be left out; "leaves" is required even when there is an error.
  t[at + ".inputs"] = {{"error", "leaves"}, {"error"}};
  t[at + ".inputs.leaves[]"] = {{"key", "name"}};
  t[at + ".loops[]"] = {{"lo", "hi", "depth", "innermost", "insns", "calls", "internal_branches",
                         "cond_branches", "classes", "in_region", "trips"}};
  t[at + ".loops[].classes"] = {classes};
  add_trips(t, at + ".loops[].trips");
  t[at + ".spills[]"] = {{"slot", "width", "class", "confidence", "stores", "reloads", "folded"}};
  // A unit may leave out "trips", whereas the loop entry above requires the key.
  t[at + ".units[]"] = {{"label", "kind", "loop_lo", "insns", "entries", "blocks", "paths",
                         "paths_capped", "trips"},
                        {"trips"}};
  t[at + ".units[].paths[]"] = {{"blocks", "insns"}};
  add_trips(t, at + ".units[].trips");
  const std::string cpu = at + ".cpus[]";
  // Three objects named "tavlo" or holding measured data differ by path: this one describes the
  // cpu, and the one under "sched[]" has its own keys and its own optional "arch".
  t[cpu] = {{"cpu", "tavlo", "units", "growth", "findings", "sched"}, {"tavlo"}};
  t[cpu + ".tavlo"] = {{"arch", "matched", "insns"}};
  t[cpu + ".units[]"] = {{"label", "loop_lo", "ok", "error", "bound_min", "bound_max", "paths",
                          "growth"},
                         {"error"}};
  const std::string path = cpu + ".units[].paths[]";
  // The second list covers keys that a path may omit. The coverage check in the test counts object
  // paths, not keys, so an optional key that no fixture produces goes unnoticed.
  t[path] = {{"bound", "limiter", "bounds", "recurrence", "chain", "recurrence_iterations",
              "critical_path", "uops_per_iter", "fused_per_iter", "per_count_excluded",
              "llvm_data_dependent", "no_cost_excluded", "ports", "memory_chains", "deps"},
             {"recurrence_iterations", "per_count_excluded", "llvm_data_dependent",
              "no_cost_excluded"}};
  t[path + ".bounds"] = {{"latency", "ports", "ports_unit", "dispatch"}};
  t[path + ".critical_path"] = {{"cycles", "chain"}};
  t[path + ".ports[]"] = {{"unit", "load"}};
  t[path + ".memory_chains[]"] = {{"cycles", "chain"}};
  t[path + ".deps[]"] = {{"from", "to", "latency", "carried", "reg"}};
  add_growth(t, cpu + ".units[].growth");
  add_growth(t, cpu + ".growth");
  add_findings(t, cpu + ".findings[]");
  t[cpu + ".sched[]"] = {{"addr", "valid", "uops", "latency", "rthroughput", "resources",
                          "source", "from_llvm", "tavlo"},
                         {"from_llvm", "tavlo"}};
  t[cpu + ".sched[].tavlo"] = {{"uops", "slots", "tp", "div_cycles", "ports", "arch"}, {"arch"}};
  t[at + ".insns[]"] = {{"addr", "size", "text", "mnemonic", "opcode", "ref", "flags", "loop",
                         "live", "live_out", "category", "probe", "role", "file", "line",
                         "inlined_from"},
                        {"ref", "category", "probe", "role", "file", "line", "inlined_from"}};
}

// One function of the whole-binary overview at `at`.
void add_overview_function(key_table& t, const std::string& at) {
  // Findings hang directly on the function here, while in a region they sit under each cpu.
  t[at] = {{"label", "binary", "function", "capacity", "metrics", "findings"}};
  add_header(t, at);
  add_findings(t, at + ".findings[]");
}

void add_cpus(key_table& t) {
  t["cpus[]"] = {{"name", "model_of", "dispatch_width", "dispatch_override", "memory_renaming",
                  "tavlo_arch"}};
}

key_table regions_table() {
  key_table t;
  // The root has the empty path, because walked() starts there, and its members get no leading
  // dot: "regions", not ".regions".
  t[""] = {{"qelt", "cpus", "regions"}};
  add_cpus(t);
  add_region(t, "regions[]");
  return t;
}

key_table diffs_table() {
  key_table t;
  t[""] = {{"qelt", "cpus", "diffs"}};
  add_cpus(t);
  t["diffs[]"] = {{"paired_by", "a", "b", "bytes", "opcodes", "unit_pairs", "units_only_a",
                   "units_only_b", "alignment"},
                  {"alignment"}};
  add_region(t, "diffs[].a");
  add_region(t, "diffs[].b");
  t["diffs[].bytes"] = {{"identical", "insns_differ", "insns_moved", "size_delta"}};
  t["diffs[].opcodes[]"] = {{"mnemonic", "a", "b"}};
  t["diffs[].unit_pairs[]"] = {
      {"a", "b", "path_pairs", "paths_capped", "head_a", "head_b", "per_input", "alike",
       "insns_differ", "work"},
      {"head_a", "head_b", "per_input", "work"}};
  // "inlined_at" is optional on the head, and its elements carry only a file and a line, with no
  // further nesting.
  t["diffs[].unit_pairs[].head_a"] = {{"file", "line", "inlined_at"}, {"inlined_at"}};
  t["diffs[].unit_pairs[].head_b"] = {{"file", "line", "inlined_at"}, {"inlined_at"}};
  t["diffs[].unit_pairs[].head_a.inlined_at[]"] = {{"file", "line"}};
  t["diffs[].unit_pairs[].head_b.inlined_at[]"] = {{"file", "line"}};
  t["diffs[].unit_pairs[].per_input"] = {{"input", "name", "a", "b"}};
  t["diffs[].unit_pairs[].work"] = {{"a", "b"}};
  t["diffs[].alignment[]"] = {{"op", "a", "b"}, {"a", "b"}};
  return t;
}

key_table overview_table() {
  key_table t;
  t[""] = {{"qelt", "cpus", "functions"}};
  add_cpus(t);
  add_overview_function(t, "functions[]");
  return t;
}

key_table two_build_overview_table() {
  key_table t;
  t[""] = {{"qelt", "cpus", "functions"}};
  add_cpus(t);
  t["functions[]"] = {{"a", "b", "bytes"}, {"bytes"}};
  add_overview_function(t, "functions[].a");
  add_overview_function(t, "functions[].b");
  t["functions[].bytes"] = {{"identical", "insns_differ", "insns_moved", "size_delta"}};
  return t;
}

key_table find_table() {
  key_table t;
  t[""] = {{"qelt", "find", "counts"}};
  t["find[]"] = {{"binary", "function", "addr", "text"}};
  // Two open levels: a member "x" of "counts" is looked up as "counts.*", and that object's own
  // members may have any names but must not be objects.
  t["counts"] = {{}, {}, true};
  t["counts.*"] = {{}, {}, true};
  return t;
}

// Holds every object under `n` (at `at`) to `table`; records the paths met.
void walk(const json_node& n, const std::string& at, const key_table& table,
          std::set<std::string>& met) {
  // An array adds "[]" for each element and no entry of its own, so an empty array records nothing
  // in `met`. An array within an array would give "[][]".
  if (n.is(kind::array)) {
    for (const json_node& e : n.items) walk(e, at + "[]", table, met);
    return;
  }
  // Numbers, strings, booleans and null have no keys to check, so a member that is null instead of
  // an object passes without being recorded.
  if (!n.is(kind::object)) return;
  met.insert(at);
  auto it = table.find(at);
  // The walk stops at an unknown object, so a renamed member gives one failure for the object and
  // not one more for everything beneath it.
  if (it == table.end()) {
    ADD_FAILURE() << "an object at '" << at << "' that no entry of the table names";
    return;
  }
  const object_keys& want = it->second;
  // EXPECT rather than ASSERT, so a wrong order here does not hide faults further down.
  if (!want.open) EXPECT_EQ(key_order_fault(n, want.order, want.optional), "") << at;
  // `keys` and `items` run in parallel for an object; for an array only `items` is read.
  for (size_t k = 0; k < n.keys.size(); ++k) {
    // From "" the member "cpus" stays "cpus"; from "regions[]" the member "frame" becomes
    // "regions[].frame"; from the open "counts" any member becomes "counts.*".
    const std::string child = at.empty() ? n.keys[k] : at + "." + (want.open ? "*" : n.keys[k]);
    walk(n.items[k], child, table, met);
  }
}


// Returns the paths met so that the caller can also ask whether an object appeared at all; the
// walk alone cannot notice one that is absent from the document.
std::set<std::string> walked(const std::vector<std::string>& args, const key_table& table,
                             int status = 0) {
  // Failures name the last argument, which tells the runs apart; `args` must not be empty.
  SCOPED_TRACE(args.back());
  std::set<std::string> met;
  walk(test::qelt_document(args, status), "", table, met);
  return met;
}

TEST(JsonKeys, EveryObjectOfEveryDocumentInOrder) {
  const std::string json = fixture("drv_json.o"), json_b = fixture("drv_json_b.o");
  // Regions with and without measured tables, with dependencies, from a
  // fixture of loops of every trip kind; spill slots from gcc's code; source
  // positions from a fixture with line tables.
  const key_table regions = regions_table();
  // `met` gathers paths over several runs, since the closing loop asks for every entry of the
  // regions table and the runs supply them together.
  std::set<std::string> met =
      walked({"--json", "--deps", "--region=*", "--cpu=skylake,x86-64", json}, regions);
  for (const std::string& m :
       walked({"--json", "--region=*", "--cpu=skylake", fixture("sp_cold_gcc.o")}, regions))
    met.insert(m);
  // The result is dropped, so this run checks key order only and does not count towards the
  // coverage of the table.
  walked({"--json", "--source", "--region=rp_inl", fixture("rp_listing.o")}, regions);
  // A cycle that is no loop (clang's remainder loop entered at two points);
  // trips that take an order of two typed inputs, and one of three (an
  // alias check's b - a > 4·n).
  for (const std::string& m :
       walked({"--json", "--region=*", "--cpu=skylake", fixture("rp_remainder.o")}, regions))
    met.insert(m);
  for (const std::string& m : walked({"--json", "--region=re:^(guard_above|add_arrays)$",
                                      "--cpu=skylake", fixture("trip_run_clang_o2_g")},
                                     regions))
    met.insert(m);
  // A recurrence over two iterations.
  walked({"--json", "--region=xchg_chain", "--cpu=znver5", fixture("pf_floors.o")}, regions);
  // Trips that rest on the values --assume gives alone, and the cycles per
  // call they give.
  for (const std::string& m : walked({"--json", "--region=rect", "--cpu=skylake",
                                      "--assume=n=10,m=5", fixture("rp_assumed.o")},
                                     regions))
    met.insert(m);
  // Each entry of the table stands for objects that the documents hold.
  for (const auto& [path, want] : regions) EXPECT_TRUE(met.count(path)) << path;

  // The diff table is tested for chosen paths only, not for every entry, so an entry missing from
  // that list can go stale unseen.
  const std::set<std::string> diffs =
      walked({"--json", "--region=*", "--cpu=skylake", json, json_b}, diffs_table());
  for (const char* path : {"diffs[].bytes", "diffs[].opcodes[]", "diffs[].unit_pairs[]",
                           "diffs[].alignment[]",
                           "diffs[].b.cpus[].units[].paths[].bounds"})
    EXPECT_TRUE(diffs.count(path)) << path;
  // Key order only again, here for a pair compared with --nolisting.
  walked({"--json", "--region=wide", "--nolisting", fixture("drv_json_wide.o"),
          fixture("drv_json_wide_b.o")},
         diffs_table());

  // Without --region the document is the overview, so its root holds "functions" instead of
  // "regions".
  EXPECT_TRUE(walked({"--json", "--cpu=skylake", json}, overview_table())
                  .count("functions[].findings[]"));
  // Two files without --region give the paired form, in which each function has sides "a" and "b".
  const std::set<std::string> two = walked({"--json", json, json_b}, two_build_overview_table());
  EXPECT_TRUE(two.count("functions[].bytes"));
  EXPECT_TRUE(two.count("functions[].b.metrics.classes"));
  // Meeting "counts.*" proves that "counts" was not empty and that its values are objects.
  EXPECT_TRUE(walked({"--json", "--find=add*", json, json_b}, find_table()).count("counts.*"));
}

}  // namespace
}  // namespace qelt
