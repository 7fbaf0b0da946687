// The JSON document of an analysis, end to end: every mode's document read
// by a strict parser, its key order, the invariants between members, repaired
// text and addresses above the signed 64-bit range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "llvm/Support/JSON.h"
#include "support/json_strict.h"
#include "support/qelt_document.h"
#include "support/measured_data.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::json_node;
using test::key_order_fault;
using test::run_qelt;
using kind = json_node::kind;

// Forwards to the shared helper and hands back only the parsed document. A test that also needs
// the raw standard output or standard error calls run_qelt itself.
json_node document(const std::vector<std::string>& args, int status = 0) {
  return test::qelt_document(args, status);
}

// The order here is the order the writer must keep, so a new counter has to be added at its place
// in the output. Four of the names, classes, regs_used, peak_live and vector_width_insns, hold
// nested objects; the rest hold plain integers.
const std::vector<std::string_view> metrics_keys = {
    "insns", "bytes", "uops", "loops", "irreducible", "calls", "branches", "cond_branches",
    "cond_branches_in_loops", "stack_refs", "stack_refs_in_loops", "dead_defs", "probes",
    "classes", "spill_stores", "spill_reloads", "spill_folded", "spill_in_loops",
    "spill_in_registers", "invariant_loads_in_loops", "callee_saved_saves",
    "callee_saved_restores", "regs_used", "peak_live", "vector_width_insns", "warnings", "infos",
    "frame_bytes"};
const std::vector<std::string_view> class_keys = {"move", "extract_insert", "const_materialize",
                                                  "narrowing", "mask_convert", "gather_setup"};
const std::vector<std::string_view> triple_keys = {"gpr", "vec", "mask"};

// Checks the members that an overview entry, a region and each side of a two-build pair have in
// common, so all three layouts fail together if this part changes. key_order_fault gives an empty
// string when the keys are right, so a failure prints the fault itself.
void expect_header(const json_node& fn) {
  EXPECT_EQ(key_order_fault(fn["function"], {"name", "demangled", "section", "lo", "hi"}), "");
  EXPECT_EQ(key_order_fault(fn["capacity"], triple_keys), "");
  const json_node& m = fn["metrics"];
  EXPECT_EQ(key_order_fault(m, metrics_keys), "");
  EXPECT_EQ(key_order_fault(m["classes"], class_keys), "");
  EXPECT_EQ(key_order_fault(m["regs_used"], triple_keys), "");
  EXPECT_EQ(key_order_fault(m["peak_live"], triple_keys), "");
  EXPECT_EQ(key_order_fault(m["vector_width_insns"], {"xmm", "ymm", "zmm"}), "");
  // Every counter is written, zero or not, as a plain integer.
  for (const json_node& v : m.items)
    if (!v.is(kind::object)) EXPECT_TRUE(v.as_uint().has_value() || v.as_int()) << v.text;
  // A function without findings passes with no check made; only the shape of the entries present
  // is fixed here, not how many there are.
  for (const json_node& f : fn["findings"].items)
    EXPECT_EQ(key_order_fault(f, {"id", "severity", "addr", "message"}), "");
}

// Returns the first entry with this label, or null, so callers assert the result before they
// dereference it. The pointer refers into the list and is good only as long as the document that
// owns it is neither destroyed nor reassigned.
const json_node* named(const json_node& list, std::string_view label) {
  for (const json_node& n : list.items)
    if (n["label"].str() == label) return &n;
  return nullptr;
}

TEST(JsonDocument, OverviewListsEveryFunctionWithCpus) {
  json_node doc = document({"--json", "--cpu=skylake,znver3", fixture("drv_json.o")});
  EXPECT_EQ(key_order_fault(doc, {"qelt", "cpus", "functions"}), "");
  EXPECT_EQ(doc["qelt"].text, "1");
  // Fatal, because entries 0 and 1 are indexed below. They must come in the order in which --cpu
  // names them.
  ASSERT_EQ(doc["cpus"].size(), 2u);
  for (const json_node& cpu : doc["cpus"].items)
    EXPECT_EQ(key_order_fault(cpu, {"name", "model_of", "dispatch_width", "dispatch_override",
                                    "memory_renaming", "tavlo_arch"}),
              "");
  EXPECT_EQ(doc["cpus"][0]["name"].str(), "skylake");
  EXPECT_EQ(doc["cpus"][1]["name"].str(), "znver3");

  const json_node& fns = doc["functions"];
  // The six are count_down, sixteen, chase, mem_sum, jump and one function whose name holds an
  // invalid byte. The other tests on this fixture look them up by name, so adding a function to it
  // changes this count and theirs.
  ASSERT_EQ(fns.size(), 6u);
  for (const json_node& fn : fns.items) {
    EXPECT_EQ(key_order_fault(fn, {"label", "binary", "function", "capacity", "metrics",
                                   "findings"}),
              "");
    expect_header(fn);
    EXPECT_EQ(fn["binary"].str(), fixture("drv_json.o"));
  }
  const json_node* count_down = named(fns, "count_down");
  ASSERT_NE(count_down, nullptr);
  EXPECT_EQ((*count_down)["function"]["section"].str(), ".text");
  // The fixture is an object file, so lo is an offset that starts from 0 and not a load address.
  // Number members are compared by their text, which also pins how they are printed.
  EXPECT_EQ((*count_down)["function"]["lo"].text, "0");
  EXPECT_EQ((*count_down)["metrics"]["insns"].text, "5");
  EXPECT_EQ((*count_down)["metrics"]["loops"].text, "1");
  EXPECT_EQ((*count_down)["metrics"]["spill_stores"].text, "0");
}

// The overview decodes without instruction texts; its messages still name a
// prefixed instruction by its prefix and mnemonic, as the region's do.
TEST(JsonDocument, OverviewNamesPrefixedInstructionsAsRegionsDo) {
  // The expected message quotes a uop count that depends on measured data, which a build may not
  // have.
  SKIP_WITHOUT_MEASURED_DATA();
  const json_node overview = document({"--json", "--cpu=skylake", fixture("pf_measured.o")});
  const json_node region =
      document({"--json", "--cpu=skylake", "--region=locked_add", fixture("pf_measured.o")});
  const json_node* o = named(overview["functions"], "locked_add");
  const json_node* r = named(region["regions"], "locked_add");
  ASSERT_NE(o, nullptr);
  ASSERT_NE(r, nullptr);
  // Gives the message of the first microcoded finding, or an empty string if there is none. Both
  // returns must have the same type for the lambda's return type to be deduced, hence
  // std::string() and not a bare literal.
  auto message = [](const json_node& findings) {
    for (const json_node& f : findings.items)
      if (f["id"].str() == "microcoded") return f["message"].str();
    return std::string();
  };
  const std::string said = message((*o)["findings"]);
  // The comparison with a literal has to stay beside the one between the modes: if neither mode
  // reported the finding, both messages would be empty and would still be equal.
  EXPECT_EQ(said, "lock add: 8 uops on skylake (microcode-sequenced) inside a loop");
  // The overview keeps findings directly on the function, while a region keeps them under each
  // CPU, so entry 0 is the one for skylake.
  EXPECT_EQ(said, message((*r)["cpus"][0]["findings"]));
}

TEST(JsonDocument, BinaryWithoutFunctionsGivesEmptyList) {
  // Runs the tool directly because the last check needs the raw output: the exact ending with the
  // empty list, the closing brace and one newline, which parsing would lose.
  test::run_result r = run_qelt({"--json", fixture("drv_json_empty.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::optional<json_node> doc = test::parse_json_strict(r.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ(key_order_fault(*doc, {"qelt", "cpus", "functions"}), "");
  EXPECT_TRUE((*doc)["functions"].is(kind::array));
  EXPECT_EQ((*doc)["functions"].size(), 0u);
  EXPECT_THAT(r.out, ::testing::EndsWith("\"functions\": []\n}\n"));
}

// --json that selects nothing still writes the whole document with its empty
// list, while the run keeps its status 1 and its warnings stay on standard
// error.
TEST(JsonDocument, NothingSelectedStillGivesTheDocument) {
  const std::string tiny = fixture("drv_tiny.o"), empty = fixture("drv_json_empty.o");
  // One selection that matches nothing: args follow the common options, list is the name of the
  // document's third key, and err is the complete text expected on standard error.
  struct empty_case {
    std::vector<std::string> args;
    std::string list;
    std::string err;
  };
  // One binary gives a regions document and two give diffs. The warning comes once per binary
  // argument, so the same path given twice is reported twice. In the last case the summary reads 0
  // of 1/0 because count_down matches once in the first binary and not at all in the second.
  const empty_case cases[] = {
      {{"--region=nosuch", tiny}, "regions", "qelt: " + tiny + ": no symbol matches 'nosuch'\n"},
      {{"--region=nosuch", tiny, tiny},
       "diffs",
       "qelt: " + tiny + ": no symbol matches 'nosuch'\nqelt: " + tiny +
           ": no symbol matches 'nosuch'\n"},
      {{"--region=count_down", tiny, empty},
       "diffs",
       "qelt: " + empty + ": no function symbols; name address ranges with --region=0xLO-0xHI\n"
       "qelt: " + empty + ": no symbol matches 'count_down'\n"
       "qelt: 0 of 1/0 regions paired across builds\n"},
  };
  for (const empty_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"--json", "--cpu=skylake"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Status 1 is passed as the expected result; with the default of 0 these runs would count as
    // failures.
    json_node doc = document(args, 1);
    EXPECT_EQ(key_order_fault(doc, {"qelt", "cpus", c.list}), "");
    EXPECT_EQ(doc["cpus"].size(), 1u);
    EXPECT_TRUE(doc[c.list].is(kind::array));
    EXPECT_EQ(doc[c.list].size(), 0u);
    // The helper returns only the document, so a second run with the same arguments fetches
    // standard error. The whole text is compared, so an extra or reordered warning fails too.
    EXPECT_EQ(run_qelt(args).err, c.err);
  }
}

// The invariants of one region object on every CPU model.
void expect_region(const json_node& region, size_t cpu_count) {
  // Adds the region's label to every failure reported until this function returns, which tells
  // apart the regions that callers check in a loop.
  SCOPED_TRACE(region["label"].str());
  // No list of optional keys is given, so each member must be present even when its list is empty.
  // Where a third argument is passed, as for inputs below, it names the keys that may be left out.
  EXPECT_EQ(key_order_fault(region, {"label", "binary", "function", "capacity", "ranges",
                                     "metrics", "frame", "cfg_approximate", "inputs", "loops",
                                     "irreducible_cycles", "spills", "units", "cpus", "insns"}),
            "");
  expect_header(region);
  for (const json_node& r : region["ranges"].items) {
    // A fatal failure leaves only this helper, not the test that called it. It guards the two
    // reads on the next line, which also reject an empty range because lo must be strictly below
    // hi.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_LT(*r[0].as_uint(), *r[1].as_uint());
  }
  EXPECT_EQ(key_order_fault(region["frame"], {"size", "frame_pointer", "realign", "pushes"}), "");
  EXPECT_EQ(key_order_fault(region["inputs"], {"error", "leaves"}, {"error"}), "");
  // Shared by loops and loop units, which carry the same trips object. Both bounds are present
  // exactly when the kind is scaling or bounded: count_down's loop scales and has them, while
  // chase's loop is unknown and must have neither.
  auto expect_trips = [](const json_node& t) {
    EXPECT_EQ(key_order_fault(t, {"kind", "text", "least", "most", "early_exit", "why",
                                  "per_call_least", "per_call_most"},
                              {"least", "most", "why"}),
              "");
    const std::string& k = t["kind"].str();
    const bool bounds = k == "scaling" || k == "bounded";
    EXPECT_EQ(t.has("least"), bounds) << k;
    EXPECT_EQ(t.has("most"), bounds) << k;
    if (bounds) EXPECT_EQ(key_order_fault(t["least"], {"terms", "min", "max"}), "");
  };
  for (const json_node& l : region["loops"].items) {
    EXPECT_EQ(key_order_fault(l, {"lo", "hi", "depth", "innermost", "insns", "calls",
                                  "internal_branches", "cond_branches", "classes", "in_region",
                                  "trips"}),
              "");
    expect_trips(l["trips"]);
  }
  for (const json_node& u : region["units"].items) {
    // A unit that is not a loop still writes loop_lo, as null, but leaves trips out altogether.
    // The two checks below tie both forms to the kind in each direction.
    const bool loop = u["kind"].str() == "loop";
    EXPECT_EQ(key_order_fault(u, {"label", "kind", "loop_lo", "insns", "entries", "blocks",
                                  "paths", "paths_capped", "trips"},
                              {"trips"}),
              "");
    EXPECT_EQ(u.has("trips"), loop);
    EXPECT_EQ(u["loop_lo"].is(kind::null), !loop);
    if (loop) expect_trips(u["trips"]);
  }
  // One entry for each CPU asked for. Units and scheduling entries under a CPU are then held to
  // the region's own units and insns counts, so a reader can match them by position.
  ASSERT_EQ(region["cpus"].size(), cpu_count);
  const size_t insn_count = region["insns"].size();
  for (const json_node& cpu : region["cpus"].items) {
    EXPECT_EQ(key_order_fault(cpu, {"cpu", "tavlo", "units", "growth", "findings", "sched"},
                              {"tavlo"}),
              "");
    EXPECT_EQ(cpu["units"].size(), region["units"].size());
    for (const json_node& ue : cpu["units"].items) {
      EXPECT_EQ(key_order_fault(ue, {"label", "loop_lo", "ok", "error", "bound_min", "bound_max",
                                     "paths", "growth"},
                                {"error"}),
                "");
      // An error is written exactly when ok is false; a unit that could be evaluated must not
      // carry one.
      EXPECT_EQ(ue.has("error"), !ue["ok"].flag);
      for (const json_node& p : ue["paths"].items) {
        // The list has no recurrence_iterations, so a region with a recurrence over several
        // iterations cannot be passed through this helper as it stands. That member has a test of
        // its own.
        EXPECT_EQ(key_order_fault(p, {"bound", "limiter", "bounds", "recurrence", "chain",
                                      "critical_path", "uops_per_iter", "fused_per_iter", "ports",
                                      "memory_chains", "deps"}),
                  "");
        for (const json_node& d : p["deps"].items)
          EXPECT_EQ(key_order_fault(d, {"from", "to", "latency", "carried", "reg"}), "");
      }
      EXPECT_EQ(key_order_fault(ue["growth"], {"least", "most", "unknown_units", "rate"},
                                {"rate"}),
                "");
    }
    ASSERT_EQ(cpu["sched"].size(), insn_count);
    // Counts the instructions that carry a tavlo object, to be compared with the total the CPU
    // states about itself once the loop is done.
    size_t matched = 0;
    for (const json_node& c : cpu["sched"].items) {
      EXPECT_EQ(key_order_fault(c, {"addr", "valid", "uops", "latency", "rthroughput",
                                    "resources", "source", "from_llvm", "tavlo"},
                                {"from_llvm", "tavlo"}),
                "");
      // The source and the optional member must agree both ways: an entry that names tavlo as its
      // source has to show the numbers, and one from another source must not.
      EXPECT_EQ(c.has("tavlo"), c["source"].str() == "tavlo");
      if (c.has("tavlo")) {
        ++matched;
        EXPECT_EQ(key_order_fault(c["tavlo"], {"uops", "slots", "tp", "div_cycles", "ports", "arch"},
                                  {"arch"}),
                  "");
      }
    }
    // With a summary, its matched count must equal the entries counted above and insns the whole
    // region. Without one, no instruction may claim a tavlo source, so a partial result cannot go
    // unnoticed.
    if (cpu.has("tavlo")) {
      EXPECT_EQ(cpu["tavlo"]["matched"].text, std::to_string(matched));
      EXPECT_EQ(cpu["tavlo"]["insns"].text, std::to_string(insn_count));
    } else {
      EXPECT_EQ(matched, 0u);
    }
  }
  for (const json_node& in : region["insns"].items) {
    EXPECT_EQ(key_order_fault(in, {"addr", "size", "text", "mnemonic", "opcode", "ref", "flags",
                                   "loop", "live", "live_out", "category", "probe", "role",
                                   "file", "line", "inlined_from"},
                              {"ref", "category", "probe", "role", "file", "line",
                               "inlined_from"}),
              "");
    // Fatal because the next line reads the fourth element.
    ASSERT_EQ(in["live"].size(), 4u);
    EXPECT_EQ(in["live"][3].text, "0");
  }
}

TEST(JsonDocument, RegionsHoldEveryMemberInOrder) {
  // skylake has measured tables; x86-64 has none.
  json_node doc =
      document({"--json", "--region=*", "--cpu=skylake,x86-64", fixture("drv_json.o")});
  EXPECT_EQ(key_order_fault(doc, {"qelt", "cpus", "regions"}), "");
  EXPECT_EQ(doc["cpus"][1]["tavlo_arch"].str(), "");
  const json_node& regions = doc["regions"];
  ASSERT_EQ(regions.size(), 6u);
  for (const json_node& region : regions.items) expect_region(region, 2);

  const json_node* count_down = named(regions, "count_down");
  ASSERT_NE(count_down, nullptr);
  const json_node& cd = *count_down;
  // Whether the first CPU has a summary depends on the build, so the expectation follows
  // have_measured_data and the test runs either way. The second CPU must fall back to llvm for
  // every instruction in both kinds of build.
  EXPECT_EQ(cd["cpus"][0].has("tavlo"), test::have_measured_data());
  EXPECT_FALSE(cd["cpus"][1].has("tavlo"));
  for (const json_node& c : cd["cpus"][1]["sched"].items) EXPECT_EQ(c["source"].str(), "llvm");
  ASSERT_EQ(cd["loops"].size(), 1u);
  EXPECT_EQ(cd["loops"][0]["trips"]["kind"].str(), "scaling");
  EXPECT_TRUE(cd["loops"][0]["in_region"].flag);
  EXPECT_FALSE(cd["inputs"].has("error"));
  // xor eax, eax: a zero idiom with its role; the loop's add names its loop.
  const json_node& xor_insn = cd["insns"][0];
  EXPECT_EQ(xor_insn["mnemonic"].str(), "xor");
  EXPECT_EQ(xor_insn["opcode"].str(), "XOR32rr");
  EXPECT_EQ(xor_insn["role"].str(), "zero idiom");
  EXPECT_TRUE(xor_insn["loop"].is(kind::null));
  // An instruction names its loop by the loop's start address, the same number as lo in the loops
  // list; one outside any loop, such as the xor, has null.
  EXPECT_EQ(cd["insns"][1]["loop"].text, cd["loops"][0]["lo"].text);

  const json_node* sixteen = named(regions, "sixteen");
  ASSERT_NE(sixteen, nullptr);
  EXPECT_EQ((*sixteen)["loops"][0]["trips"]["kind"].str(), "bounded");
  EXPECT_EQ((*sixteen)["insns"][0]["role"].str(), "callee-saved save");

  const json_node* chase = named(regions, "chase");
  ASSERT_NE(chase, nullptr);
  // The loop whose trip count cannot be told: it must give a reason in why, which expect_trips
  // only allows and does not demand.
  const json_node& chase_trips = (*chase)["loops"][0]["trips"];
  EXPECT_EQ(chase_trips["kind"].str(), "unknown");
  EXPECT_TRUE(chase_trips.has("why"));

  // A recurrence through memory: one memory chain, equal to the recurrence.
  const json_node* mem_sum = named(regions, "mem_sum");
  ASSERT_NE(mem_sum, nullptr);
  // The first path of the first unit on skylake. The cycles and the recurrence are compared as
  // text, so both must be printed with the same digits.
  const json_node& path = (*mem_sum)["cpus"][0]["units"][0]["paths"][0];
  ASSERT_EQ(path["memory_chains"].size(), 1u);
  EXPECT_EQ(path["memory_chains"][0]["cycles"].text, path["recurrence"].text);

  const json_node* jump = named(regions, "jump");
  ASSERT_NE(jump, nullptr);
  EXPECT_TRUE((*jump)["cfg_approximate"].flag);
}

// A recurrence that closes over two iterations (two registers that trade
// places) says how many; one that closes in one leaves the member out.
TEST(JsonDocument, RecurrenceOverIterationsSaysHowMany) {
  json_node doc = document(
      {"--json", "--region=xchg_*", "--cpu=znver5", "--nolisting", fixture("pf_floors.o")});
  const json_node* chain = named(doc["regions"], "xchg_chain");
  const json_node* twice = named(doc["regions"], "xchg_twice");
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(twice, nullptr);
  const json_node& over_two = (*chain)["cpus"][0]["units"][0]["paths"][0];
  // Comparing optionals makes a value that is not an unsigned integer an ordinary failure, where
  // dereferencing an empty optional would be undefined.
  EXPECT_EQ(over_two["recurrence_iterations"].as_uint(), std::optional<uint64_t>(2));
  EXPECT_EQ(over_two["chain"].size(), 6u);
  EXPECT_FALSE((*twice)["cpus"][0]["units"][0]["paths"][0].has("recurrence_iterations"));
}

TEST(JsonDocument, InvalidUtf8NamesAreRepaired) {
  // The three bytes are U+FFFD in UTF-8, the replacement character that stands in for the invalid
  // byte. A hex escape takes in every hex digit after it, so this literal works only because the n
  // of name is not one; a name starting with a to f would need the string split.
  const std::string repaired = "bad\xef\xbf\xbdname";
  // The pattern stops before the invalid byte, so the argument itself is plain ASCII.
  json_node doc = document({"--json", "--region=bad*", fixture("drv_json.o")});
  ASSERT_EQ(doc["regions"].size(), 1u);
  const json_node& region = doc["regions"][0];
  EXPECT_EQ(region["label"].str(), repaired);
  EXPECT_EQ(region["function"]["name"].str(), repaired);
  EXPECT_EQ(region["function"]["demangled"].str(), repaired);

  doc = document({"--json", fixture("drv_json.o")});
  EXPECT_NE(named(doc["functions"], repaired), nullptr);
}

TEST(JsonDocument, KernelAddressesAreUnsigned) {
  // This is 18446744071562067968, above the signed maximum of 9223372036854775807. Written as a
  // signed number it would come out as -2147483648, so comparing the text catches a wrong
  // conversion at each place that prints an address.
  constexpr uint64_t base = 0xffffffff80000000;
  json_node doc = document({"--json", fixture("drv_json_kernel")});
  const json_node* count_down = named(doc["functions"], "count_down");
  ASSERT_NE(count_down, nullptr);
  EXPECT_EQ((*count_down)["function"]["lo"].text, std::to_string(base));

  // Reassigning the document ends the life of the nodes count_down points to, so it must not be
  // used from here on.
  doc = document({"--json", "--region=count_down", fixture("drv_json_kernel")});
  const json_node& region = doc["regions"][0];
  EXPECT_EQ(region["ranges"][0][0].text, std::to_string(base));
  EXPECT_EQ(region["insns"][0]["addr"].text, std::to_string(base));
  // The function opens with xor eax, eax, which takes two bytes, so its loop starts at base + 2.
  // The add found further down is the loop's first instruction and has the same address.
  EXPECT_EQ(region["loops"][0]["lo"].text, std::to_string(base + 2));
  EXPECT_EQ(region["units"][0]["loop_lo"].text, std::to_string(base + 2));
  EXPECT_EQ(region["cpus"][0]["sched"][0]["addr"].text, std::to_string(base));
  for (const json_node& in : region["insns"].items) EXPECT_GE(*in["addr"].as_uint(), base);

  doc = document({"--json", "--find=add", fixture("drv_json_kernel")});
  EXPECT_EQ(doc["find"][0]["addr"].text, std::to_string(base + 2));
}

TEST(JsonDocument, SourcePositionsOnlyWithSource) {
  json_node doc = document({"--json", "--region=rp_inl", fixture("rp_listing.o")});
  for (const json_node& in : doc["regions"][0]["insns"].items) EXPECT_FALSE(in.has("file"));
  doc = document({"--json", "--source", "--region=rp_inl", fixture("rp_listing.o")});
  // Set once any instruction is attributed to rp_square; not every instruction has to be inlined.
  bool inlined = false;
  size_t placed = 0;
  for (const json_node& in : doc["regions"][0]["insns"].items) {
    // The three come together, or not at all (an address without a line).
    EXPECT_EQ(in.has("file"), in.has("line"));
    EXPECT_EQ(in.has("file"), in.has("inlined_from"));
    if (!in.has("file")) continue;
    ++placed;
    EXPECT_THAT(in["file"].str(), ::testing::EndsWith("listing.c"));
    EXPECT_TRUE(in["line"].as_uint().has_value());
    inlined = inlined || in["inlined_from"].str() == "rp_square";
  }
  // Without this the loop would also pass if no instruction had a position. More than half must
  // have one: of 9 instructions, 9 / 2 is 4, so at least 5.
  EXPECT_GT(placed, doc["regions"][0]["insns"].size() / 2);
  EXPECT_TRUE(inlined);
}

// Finds a pair by the label of either side, so a function that exists in only one build is found
// too. The label is read even from a side that is null, as for added, so json_node has to accept
// member access on null. The result is null if neither side of any pair matches.
const json_node* pair_named(const json_node& list, std::string_view label) {
  for (const json_node& n : list.items)
    for (const char* side : {"a", "b"})
      if (n[side]["label"].str() == label) return &n;
  return nullptr;
}

TEST(JsonDocument, TwoBuildSurveyPairsFunctions) {
  json_node doc = document({"--json", fixture("drv_json.o"), fixture("drv_json_b.o")});
  EXPECT_EQ(key_order_fault(doc, {"qelt", "cpus", "functions"}), "");
  const json_node& fns = doc["functions"];
  // The first build's six functions each give an entry, paired or not, and added, which only the
  // second build has, makes the seventh.
  ASSERT_EQ(fns.size(), 7u);
  for (const json_node& p : fns.items) {
    EXPECT_EQ(key_order_fault(p, {"a", "b", "bytes"}, {"bytes"}), "");
    const bool both = !p["a"].is(kind::null) && !p["b"].is(kind::null);
    // The byte comparison exists only where there are two functions to compare, so it must be
    // absent when either side is null.
    EXPECT_EQ(p.has("bytes"), both);
    for (const char* side : {"a", "b"})
      if (!p[side].is(kind::null)) {
        EXPECT_EQ(key_order_fault(p[side], {"label", "binary", "function", "capacity",
                                            "metrics", "findings"}),
                  "");
        expect_header(p[side]);
      }
    if (both) {
      EXPECT_EQ(key_order_fault(p["bytes"],
                                {"identical", "insns_differ", "insns_moved", "size_delta"}),
                "");
      EXPECT_EQ(p["bytes"]["identical"].flag, p["bytes"]["insns_differ"].text == "0");
    }
  }
  const json_node* chase = pair_named(fns, "chase");
  ASSERT_NE(chase, nullptr);
  EXPECT_TRUE((*chase)["b"].is(kind::null));
  const json_node* added = pair_named(fns, "added");
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE((*added)["a"].is(kind::null));
  EXPECT_EQ((*added)["b"]["binary"].str(), fixture("drv_json_b.o"));
  const json_node* count_down = pair_named(fns, "count_down");
  ASSERT_NE(count_down, nullptr);
  EXPECT_FALSE((*count_down)["bytes"]["identical"].flag);
  // The second build's count_down has one more instruction, a three-byte inc, so one instruction
  // differs and the size grows by 3.
  EXPECT_EQ((*count_down)["bytes"]["insns_differ"].text, "1");
  EXPECT_EQ((*count_down)["bytes"]["size_delta"].text, "3");
  const json_node* sixteen = pair_named(fns, "sixteen");
  ASSERT_NE(sixteen, nullptr);
  EXPECT_TRUE((*sixteen)["bytes"]["identical"].flag);
}

TEST(JsonDocument, DiffsHoldBothRegionsAndTheirComparison) {
  // The semicolon separates two patterns, and the checks below rely on the diffs coming in that
  // order: count_down first, then sixteen.
  json_node doc = document({"--json", "--region=count_down;sixteen", "--cpu=skylake",
                            fixture("drv_json.o"), fixture("drv_json_b.o")});
  EXPECT_EQ(key_order_fault(doc, {"qelt", "cpus", "diffs"}), "");
  const json_node& diffs = doc["diffs"];
  ASSERT_EQ(diffs.size(), 2u);
  for (const json_node& d : diffs.items) {
    EXPECT_EQ(key_order_fault(d, {"paired_by", "a", "b", "bytes", "opcodes", "unit_pairs",
                                  "units_only_a", "units_only_b", "alignment"}),
              "");
    EXPECT_EQ(d["paired_by"].str(), "name");
    expect_region(d["a"], 1);
    expect_region(d["b"], 1);
    for (const json_node& o : d["opcodes"].items)
      EXPECT_EQ(key_order_fault(o, {"mnemonic", "a", "b"}), "");
    for (const json_node& up : d["unit_pairs"].items) {
      // No debug information: no head sources.
      EXPECT_EQ(key_order_fault(
                    up, {"a", "b", "path_pairs", "paths_capped", "alike", "insns_differ"}),
                "");
      EXPECT_FALSE(up["paths_capped"].flag);
      for (const json_node& pp : up["path_pairs"].items) EXPECT_EQ(pp.size(), 2u);
    }
    for (const json_node& step : d["alignment"].items) {
      const std::string& op = step["op"].str();
      // A step marked - exists only in A, one marked + only in B, and one marked = has an address
      // on both sides.
      EXPECT_EQ(step.has("a"), op != "+") << op;
      EXPECT_EQ(step.has("b"), op != "-") << op;
    }
  }
  const json_node& cd = diffs[0];
  EXPECT_EQ(cd["a"]["label"].str(), "count_down");
  EXPECT_EQ(cd["b"]["binary"].str(), fixture("drv_json_b.o"));
  EXPECT_FALSE(cd["bytes"]["identical"].flag);
  // Only mnemonics whose counts differ are listed: xor and add occur equally often in both builds
  // and are left out, and the identical sixteen gives an empty list.
  ASSERT_EQ(cd["opcodes"].size(), 1u);
  EXPECT_EQ(cd["opcodes"][0]["mnemonic"].str(), "inc");
  EXPECT_EQ(cd["opcodes"][0]["a"].text, "0");
  EXPECT_EQ(cd["opcodes"][0]["b"].text, "1");
  ASSERT_EQ(cd["unit_pairs"].size(), 1u);
  EXPECT_EQ(cd["unit_pairs"][0]["path_pairs"][0][0].text, "0");
  EXPECT_EQ(cd["units_only_a"].size(), 0u);
  EXPECT_EQ(cd["units_only_b"].size(), 0u);
  // Five instructions kept, the inc inserted before the ret: written by
  // address, the inserted one at B's 0xa.
  const json_node& steps = cd["alignment"];
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[4]["op"].str(), "+");
  // A's ret is at 10. In B the inc takes that address and, being three bytes long, moves the ret
  // to 13, so the last step pairs 10 with 13.
  EXPECT_EQ(steps[4]["b"].text, "10");
  EXPECT_EQ(steps[5]["op"].str(), "=");
  EXPECT_EQ(steps[5]["a"].text, "10");
  EXPECT_EQ(steps[5]["b"].text, "13");
  EXPECT_TRUE(diffs[1]["bytes"]["identical"].flag);
  EXPECT_EQ(diffs[1]["opcodes"].size(), 0u);
}

TEST(JsonDocument, StreamsTooDifferentHaveNoAlignment) {
  json_node doc = document({"--json", "--region=wide", "--nolisting", fixture("drv_json_wide.o"),
                            fixture("drv_json_wide_b.o")});
  ASSERT_EQ(doc["diffs"].size(), 1u);
  const json_node& d = doc["diffs"][0];
  // The same keys as in an ordinary diff but without alignment, which must be absent here and not
  // written as an empty list.
  EXPECT_EQ(key_order_fault(d, {"paired_by", "a", "b", "bytes", "opcodes", "unit_pairs",
                                "units_only_a", "units_only_b"}),
            "");
  EXPECT_FALSE(d["bytes"]["identical"].flag);
}

// One member of "counts" per binary argument, never one key twice: the same
// path given twice, and two paths whose bad bytes repair to one text, get
// " #2" on the later key, which their matches name as their binary too.
TEST(JsonDocument, FindCountsKeepOneMemberPerBinary) {
  const std::string dir = test::fresh_temp_dir("qelt_twice");
  // Neither 0xff nor 0xfe can occur in valid UTF-8, so each is replaced by the same character. The
  // files stay distinct on disk while their repaired names are equal, which is what forces the
  // suffix.
  const std::string odd_a = dir + "/drv_\xff.o", odd_b = dir + "/drv_\xfe.o";
  const std::string repaired = dir + "/drv_\xef\xbf\xbd.o";
  for (const std::string& p : {odd_a, odd_b})
    std::filesystem::copy_file(fixture("drv_json.o"), p,
                               std::filesystem::copy_options::overwrite_existing);
  struct twice_case {
    std::vector<std::string> paths;
    std::string key;  // the first binary's key; the second is key + " #2"
  };
  const twice_case cases[] = {
      {{fixture("drv_json.o"), fixture("drv_json.o")}, fixture("drv_json.o")},
      {{odd_a, odd_b}, repaired},
  };
  for (const twice_case& c : cases) {
    SCOPED_TRACE(c.key);
    test::run_result r = run_qelt({"--json", "--find=add", c.paths[0], c.paths[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string error;
    std::optional<json_node> doc = test::parse_json_strict(r.out, &error);
    ASSERT_TRUE(doc) << error;
    const json_node& counts = (*doc)["counts"];
    // The keys are compared as an ordered list, so a merged, missing or swapped member fails here
    // before the lookups by key below.
    ASSERT_EQ(counts.keys, (std::vector<std::string>{c.key, c.key + " #2"}));
    EXPECT_EQ(counts[c.key]["add"].text, "4");
    EXPECT_EQ(counts[c.key + " #2"]["add"].text, "4");
    const json_node& find = (*doc)["find"];
    // Four matches from each binary, grouped in argument order: indexes 0 to 3 must name the first
    // key and 4 to 7 the one with the suffix.
    ASSERT_EQ(find.size(), 8u);
    for (size_t k = 0; k < find.size(); ++k)
      EXPECT_EQ(find[k]["binary"].str(), k < 4 ? c.key : c.key + " #2") << k;
  }
  std::remove(odd_a.c_str());
  std::remove(odd_b.c_str());
}

}  // namespace
}  // namespace qelt
