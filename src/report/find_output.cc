#include "report/find_output.h"

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/decode/func.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/json_values.h"
#include "report/text.h"

namespace qelt {

namespace {

// The key of each binary in the document: its path as valid UTF-8, with
// " #2", " #3", ... after a key already taken. Two binary arguments can
// repair to one text (distinct bad bytes both become U+FFFD) or be the same
// path given twice; each keeps its own member, so no count is lost.
absl::flat_hash_map<const binary*, std::string> binary_keys(const find_result& result) {
  absl::flat_hash_map<const binary*, std::string> keys;
  absl::flat_hash_set<std::string> taken;
  for (const find_counts& counts : result.counts) {
    const std::string path = json_key(counts.binary->file_path);
    std::string key = path;
    for (int n = 2; !taken.insert(key).second; ++n) key = qelt::format("{} #{}", path, n);
    keys.emplace(counts.binary, std::move(key));
  }
  return keys;
}

}  // namespace

void print_find(llvm::raw_ostream& out, const find_result& result) {
  for (const find_counts& counts : result.counts) {
    write_title(out, title_rule, visible(counts.binary->file_path) + "\n");
    for (const find_match& m : result.matches) {
      if (m.binary != counts.binary) continue;
      out << "   " << visible_elided(m.function, 60);
      write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                     qelt::format("  {:#x}  ", m.address));
      out << visible(m.text) << "\n";
    }
    out << "   counts:";
    if (counts.by_mnemonic.empty()) out << "  none";
    for (const auto& [mnemonic, count] : counts.by_mnemonic) out << "  " << mnemonic << " " << count;
    out << "\n";
  }
}

void json_find_body(const find_result& result, llvm::json::OStream& json) {
  const absl::flat_hash_map<const binary*, std::string> keys = binary_keys(result);
  // A match names its binary by the key of that binary's counts.
  auto key_of = [&](const binary* b) {
    auto it = keys.find(b);
    return it != keys.end() ? it->second : json_key(b->file_path);
  };
  json.attributeArray("find", [&] {
    for (const find_match& m : result.matches) {
      json.object([&] {
        json.attribute("binary", key_of(m.binary));
        json_string(json, "function", m.function);
        json.attribute("addr", m.address);
        json_string(json, "text", m.text);
      });
    }
  });
  json.attributeObject("counts", [&] {
    for (const find_counts& counts : result.counts) {
      json.attributeObject(key_of(counts.binary), [&] {
        for (const auto& [mnemonic, count] : counts.by_mnemonic)
          json.attribute(json_key(mnemonic), count);
      });
    }
  });
}

}  // namespace qelt
