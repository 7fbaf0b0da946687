#include "support/loaded.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "analysis/analyse_func.h"
#include "binary/decode.h"
#include "support/run.h"

namespace qelt::testing {

const binary& load_fixture(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<binary>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[name];
  if (!slot) {
    auto b = load_binary(fixture(name));
    if (!b.ok()) {
      ADD_FAILURE() << "cannot load " << name << ": " << b.status();
      std::abort();
    }
    slot = std::move(*b);
  }
  return *slot;
}

std::unique_ptr<binary> load_fresh(const std::string& name) {
  absl::StatusOr<std::unique_ptr<binary>> b = load_binary(fixture(name));
  EXPECT_TRUE(b.ok()) << name << ": " << b.status();
  return b.ok() ? std::move(*b) : nullptr;
}

const symbol* find_function(const binary& bin, std::string_view name) {
  for (const symbol& s : bin.symbols)
    if (s.is_function && s.name == name) return &s;
  return nullptr;
}

std::unique_ptr<func> decode_named(const binary& bin, std::string_view name, bool att) {
  const symbol* s = find_function(bin, name);
  EXPECT_NE(s, nullptr) << "no function symbol " << name;
  if (!s) return nullptr;
  return decode_func(bin, s->section, s->address, s->address + s->size, std::string(name), att);
}

std::unique_ptr<func> analysed(const binary& bin, std::string_view name) {
  std::unique_ptr<func> f = decode_named(bin, name);
  if (f) analyse_func(*f);
  return f;
}

std::string units_text(const binary& bin, const reg_set& s) {
  std::string out;
  for (unsigned u : s) {
    if (!out.empty()) out += ' ';
    out += bin.target->regs.unit_name(u);
  }
  return out;
}

}  // namespace qelt::testing
