/*
 * Loads fixture binaries, keeps analysis caches for them, and finds, decodes or analyses their
 * functions by name. A successful load registers caches under the binary's address through
 * add_caches(), and analysed() gets them back through caches_of(). One mutex guards the cache
 * tables and another the kept fixtures. load_fixture() holds its own while add_caches() takes the
 * other, so code that holds the caches mutex must not call load_fixture().
 */
#include "support/loaded.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "analysis/analyse_func.h"
#include "binary/decode/decode.h"
#include "support/run.h"

namespace qelt::test {

namespace {

std::mutex& caches_mutex() {
  static std::mutex mu;
  return mu;
}

// The caches of every binary the helpers here loaded, by binary. A binary
// loaded later at the address of one that is gone gets caches of its own
// when it is loaded; the old ones are kept, unused, until the process ends
// (never destroyed: their binary is gone).
std::map<const binary*, fresh_caches*>& caches_by_binary() {
  static auto* by = new std::map<const binary*, fresh_caches*>();
  return *by;
}

// Owns the caches. Each has a heap block of its own, so the pointers in the map and the references
// handed out stay valid as the vector grows.
std::vector<std::unique_ptr<fresh_caches>>& all_caches() {
  static auto* all = new std::vector<std::unique_ptr<fresh_caches>>();
  return *all;
}

// Makes the caches of a binary just loaded.
void add_caches(const binary& bin) {
  std::lock_guard<std::mutex> lock(caches_mutex());
  all_caches().push_back(std::make_unique<fresh_caches>(bin));
  caches_by_binary()[&bin] = all_caches().back().get();
}

}  // namespace

const binary* load_fixture(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<binary>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[name];
  // A failed load leaves the slot null, so the next call tries again and reports the failure
  // again.
  if (!slot) slot = load_fresh(name);
  return slot.get();
}

const analysis_caches& caches_of(const binary& bin) {
  {
    // The lock must be released before add_caches(), which takes the same non-recursive mutex. The
    // repeated call below then finds the entry.
    std::lock_guard<std::mutex> lock(caches_mutex());
    if (auto it = caches_by_binary().find(&bin); it != caches_by_binary().end())
      return it->second->analysis;
  }
  add_caches(bin);
  return caches_of(bin);
}

const dwarf_reader& dwarf_of(const binary& bin) { return caches_of(bin).loaded.dwarf; }

const dwarf_reader& dwarf_of(const func& f) { return dwarf_of(*f.binary); }

std::unique_ptr<binary> load_fresh(const std::string& name) {
  absl::StatusOr<std::unique_ptr<binary>> b = load_binary(fixture(name));
  EXPECT_TRUE(b.ok()) << "cannot load " << name << ": " << b.status();
  if (!b.ok()) return nullptr;
  // The caches are keyed by the address of the binary itself, which does not change when the
  // owning pointer is moved out.
  add_caches(**b);
  return std::move(*b);
}

// Each binary is destroyed before the next is loaded, so a visitor must not keep references to it
// or its symbols. Files that do not load are passed over without a test failure, and the directory
// order is unspecified.
size_t for_each_fixture_function(
    llvm::function_ref<void(const std::string& file, const binary&, const symbol&)> visit) {
  size_t binaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixture(""))) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || file.starts_with("hostile")) continue;
    auto loaded = load_binary(entry.path().string());
    if (!loaded.ok()) continue;
    ++binaries;
    add_caches(**loaded);
    std::set<std::tuple<uint32_t, uint64_t, uint64_t>> ranges;
    // The insertion is tested last, so a symbol that is no function cannot claim a range. Of
    // several names for one range the first is visited. The section is part of the key because
    // functions in different sections of an object file can share an address.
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
  // The pointer refers into bin.sections itself, so the difference is the index.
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
  // A null result has already been reported by decode_named() and is passed on as it is.
  if (f) analyse_func(caches_of(bin), *f);
  return f;
}

}  // namespace qelt::test
