// What a loop's stores do to the memory its entry knows, on hand-made
// stores and a hand-made plan: loop 0 with its own stores, and loop 1 nested
// in it with stores through one register each. At the entry rsp is the
// entry stack pointer - 0x28, rbp a frame address of its own (- 0x30), rdi
// a parameter, rbx a frame address within a range, rcx unknown; the frame
// holds cells at -0x10 (8 bytes), -0x18 (8) and -0x20 (4).
#include "analysis/trips/loop_stores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/trips/forms_testing.h"
#include "analysis/trips/memory.h"
#include "binary/decode/func.h"
#include "support/targets.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;

enum : uint32_t { rsp = 0, rdi = 1 };

struct own_store {
  const char* base;
  int64_t disp;
  uint8_t width;
  const char* index = nullptr;
};

struct nested_store {
  const char* base;
  int64_t disp;
  uint8_t width;
};

struct store_case {
  const char* what;
  std::vector<own_store> own;
  std::vector<nested_store> nested;
  std::string want;
  std::vector<const char*> defs = {};     // registers loop 0 writes
  std::vector<const char*> unknown = {};  // registers unknown at the entry
  bool calls = false;
  bool escaped = false;
  bool nested_indexed = false;
};

unsigned unit(const reg_model& rm, const char* name) {
  const opt_reg_unit u = rm.find_unit(name);
  EXPECT_GE(u, 0) << name;
  return unsigned(u);
}

// "slots rsp-0x10:8 rdi+0x8:4; partly 1; broad; frame", parts left out when
// empty or false.
std::string run(const target& t, const store_case& c) {
  const reg_model& rm = t.regs;
  func f;
  walk_ctx ctx = test::walk_context(&t, &f, {test::named_input("rsp"), test::named_input("rdi", 1)});
  walk_plan p;
  p.loop_pre = {0, 1};
  p.loop_post = {1, 1};
  p.loop_defs.assign(2, reg_set{});
  for (const char* r : c.defs) p.loop_defs[0].set(unit(rm, r));
  p.loop_calls = {uint8_t(c.calls), 0};
  p.loop_takes_frame_address = {0, 0};
  p.own_stores.assign(2, {});
  for (const own_store& s : c.own) {
    insn in;
    in.base = int16_t(unit(rm, s.base));
    if (s.index) in.index = int16_t(unit(rm, s.index));
    in.scale = s.index ? 8 : 1;
    in.displacement = s.disp;
    in.access_size = s.width;
    p.own_stores[0].push_back(uint32_t(f.insns.size()));
    f.insns.push_back(in);
  }
  p.nest_store_bases.assign(2, reg_set{});
  p.nest_store_indexed = {uint8_t(c.nested_indexed), 0};
  p.nest_store_odd = {0, 0};
  for (const nested_store& s : c.nested) {
    const unsigned u = unit(rm, s.base);
    p.nest_store_bases[0].set(u);
    p.nest_store_bases[1].set(u);
    p.store_sites.push_back({int16_t(u), s.disp, s.width, 1});
  }
  p.store_sites_by_loop = p.store_sites;
  auto place = [](const walk_plan::access_site& s) { return std::tie(s.base, s.disp, s.width); };
  std::sort(p.store_sites.begin(), p.store_sites.end(),
            [&](const auto& a, const auto& b) { return place(a) < place(b); });
  std::sort(p.store_sites_by_loop.begin(), p.store_sites_by_loop.end(),
            [&](const auto& a, const auto& b) { return place(a) < place(b); });

  walk_state E = empty_state(ctx);
  E.regs.edit(unit(rm, "rsp")) = lin({{rsp, 1}}, -0x28);
  E.regs.edit(unit(rm, "rbp")) = lin({{rsp, 1}}, -0x30);
  E.regs.edit(unit(rm, "rdi")) = lin({{rdi, 1}});
  E.regs.edit(unit(rm, "rbx")) = lin({{rsp, 1}}, -0x40, -0x30);
  for (const char* r : c.unknown) E.regs.reset(unit(rm, r));
  E.frame_escaped = c.escaped;
  E.cells.push_back({lin({{rsp, 1}}, -0x10), 8, cst(1)});
  E.cells.push_back({lin({{rsp, 1}}, -0x18), 8, cst(2)});
  E.cells.push_back({lin({{rsp, 1}}, -0x20), 4, cst(3)});

  const loop_stores s = classify_loop_stores(ctx, p, 0, E);
  std::vector<std::string> parts;
  if (!s.slots.empty()) {
    std::string slots = "slots";
    for (const store_slot& x : s.slots)
      slots += " " + address_text(ctx, x.address, false) + ":" + std::to_string(x.width);
    parts.push_back(slots);
  }
  if (!s.partly.empty()) {
    std::string partly = "partly";
    for (size_t k : s.partly) partly += " " + std::to_string(k);
    parts.push_back(partly);
  }
  if (s.broad) parts.push_back("broad");
  if (s.frame) parts.push_back("frame");
  std::string out;
  for (const std::string& x : parts) out += (out.empty() ? "" : "; ") + x;
  return out;
}

TEST(LoopStores, ClassifiesTheStoresOfALoopAndItsNest) {
  const target* t = test::test_target(abi::sysv);
  ASSERT_TRUE(t);
  const store_case cases[] = {
      // Fixed addresses are slots, each address once with its first width.
      {"own stores to fixed addresses",
       {{"rsp", 0x18, 8}, {"rdi", 8, 4}, {"rsp", 0x18, 4}}, {}, "slots rsp-0x10:8 rdi+0x8:4"},
      {"own store through a register the loop moves", {{"rdi", 0, 8}}, {}, "broad", {"rdi"}},
      {"own store to a frame address of no exact offset", {{"rbx", 0, 8}}, {}, "frame"},
      {"own store through an unknown index", {{"rdi", 0, 8, "rcx"}}, {}, "broad"},
      {"own store of unknown size into the frame", {{"rsp", 0x18, 0}}, {}, "frame"},
      // Through rbp (entry - 0x30): the cell at -0x10 rewritten whole is a
      // slot, the one at -0x18 rewritten in one byte is unknown, and a
      // store above the return address is a slot, cell or not.
      {"nested stores into the frame", {},
       {{"rbp", 0x20, 8}, {"rbp", 0x19, 1}, {"rbp", 0x40, 8}},
       "slots rsp+0x10:8 rsp-0x10:8; partly 1"},
      {"nested store with a width of its own", {}, {{"rbp", 0x20, 4}}, "partly 0"},
      {"nested store through a pointer", {}, {{"rdi", 0, 8}}, "broad"},
      {"nested store through a frame address of no exact offset", {}, {{"rbx", 0, 8}}, "frame"},
      {"nested store through a register the loop writes", {}, {{"rbp", 0x20, 8}}, "broad", {"rbp"}},
      {"nested store with an index", {}, {}, "broad", {}, {}, false, false, true},
      // A call writes memory broadly, and the frame once a frame address
      // may reach it: in a register but rsp, or escaped before.
      {"call, no frame address outside rsp", {}, {}, "broad", {}, {"rbp", "rbx"}, true},
      {"call, a frame address in rbp", {}, {}, "broad; frame", {}, {"rbx"}, true},
      {"call, the frame escaped", {}, {}, "broad; frame", {}, {"rbp", "rbx"}, true, true},
  };
  for (const store_case& c : cases) EXPECT_EQ(run(*t, c), c.want) << c.what;
}

}  // namespace
}  // namespace qelt
