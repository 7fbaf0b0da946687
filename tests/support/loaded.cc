#include "support/loaded.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "analysis/analyse_func.h"
#include "binary/decode/decode.h"
#include "support/run.h"

namespace qelt::test {

const binary* load_fixture(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<binary>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[name];
  if (!slot) slot = load_fresh(name);
  return slot.get();
}

std::unique_ptr<binary> load_fresh(const std::string& name) {
  absl::StatusOr<std::unique_ptr<binary>> b = load_binary(fixture(name));
  EXPECT_TRUE(b.ok()) << "cannot load " << name << ": " << b.status();
  return b.ok() ? std::move(*b) : nullptr;
}

size_t for_each_fixture_function(
    llvm::function_ref<void(const std::string& file, const binary&, const symbol&)> visit) {
  size_t binaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixture(""))) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || file.starts_with("hostile")) continue;
    auto loaded = load_binary(entry.path().string());
    if (!loaded.ok()) continue;
    ++binaries;
    std::set<std::tuple<uint32_t, uint64_t, uint64_t>> ranges;
    for (const symbol& s : (*loaded)->symbols)
      if (s.is_function && s.size > 0 && ranges.insert({s.section, s.address, s.size}).second)
        visit(file, **loaded, s);
  }
  return binaries;
}

const section* section_named(const binary& bin, std::string_view name) {
  for (const section& sec : bin.sections)
    if (sec.name == name) return &sec;
  return nullptr;
}

const symbol* symbol_named(const binary& bin, std::string_view name) {
  for (const symbol& sym : bin.symbols)
    if (sym.name == name) return &sym;
  return nullptr;
}

const symbol* function_named(const binary& bin, std::string_view name) {
  for (const symbol& sym : bin.symbols)
    if (sym.is_function && sym.name == name) return &sym;
  return nullptr;
}

uint32_t section_index(const binary& bin, std::string_view name) {
  const section* sec = section_named(bin, name);
  EXPECT_NE(sec, nullptr) << "no section " << name;
  return sec ? static_cast<uint32_t>(sec - bin.sections.data()) : UINT32_MAX;
}

size_t count_named(const binary& bin, std::string_view name) {
  size_t n = 0;
  for (const symbol& sym : bin.symbols) n += sym.name == name;
  return n;
}

func func_of(const binary& bin, std::string_view name) {
  func f;
  f.binary = &bin;
  const symbol* s = function_named(bin, name);
  if (!s) {
    ADD_FAILURE() << "no function " << name << " in " << bin.file_path;
    return f;
  }
  f.name = s->name;
  f.demangled = s->demangled;
  f.section = s->section;
  f.lo = s->address;
  f.hi = s->address + s->size;
  return f;
}

std::unique_ptr<func> decode_named(const binary& bin, std::string_view name, bool att) {
  const symbol* s = function_named(bin, name);
  EXPECT_NE(s, nullptr) << "no function symbol " << name;
  if (!s) return nullptr;
  return decode_func(bin, s->section, s->address, s->address + s->size, std::string(name), att);
}

std::unique_ptr<func> analysed(const binary& bin, std::string_view name) {
  std::unique_ptr<func> f = decode_named(bin, name);
  if (f) analyse_func(*f);
  return f;
}

}  // namespace qelt::test
