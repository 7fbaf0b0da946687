#include "report/find_output.h"

#include "absl/container/flat_hash_set.h"
#include "analysis/region_analysis.h"
#include "binary/binary.h"
#include "binary/func.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/json_values.h"
#include "report/text.h"

namespace qelt {

namespace {

const func& func_of(const find_match& m) { return *m.analysis->func; }
const insn& insn_of(const find_match& m) { return func_of(m).insns[m.insn_index]; }

}  // namespace

void print_find(llvm::raw_ostream& out, const find_result& result) {
  for (const find_counts& counts : result.counts) {
    write_title(out, title_rule, visible(counts.binary->file_path) + "\n");
    for (const find_match& m : result.matches) {
      const func& f = func_of(m);
      if (f.binary != counts.binary) continue;
      const insn& in = insn_of(m);
      out << "   " << visible_elided(f.demangled, 60);
      write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                     qelt::format("  {:#x}  ", in.address));
      out << visible(in.text) << "\n";
    }
    out << "   counts:";
    if (counts.by_mnemonic.empty()) out << "  none";
    for (const auto& [mnemonic, count] : counts.by_mnemonic) out << "  " << mnemonic << " " << count;
    out << "\n";
  }
}

void json_find_body(const find_result& result, llvm::json::OStream& json) {
  json.attributeArray("find", [&] {
    for (const find_match& m : result.matches) {
      const func& f = func_of(m);
      const insn& in = insn_of(m);
      json.object([&] {
        json.attribute("binary", json_text(f.binary->file_path));
        json.attribute("function", json_text(f.demangled));
        json.attribute("addr", in.address);
        json.attribute("text", json_text(in.text));
      });
    }
  });
  // A key may appear once in an object: a path given twice (the same file,
  // so the same counts) is listed once, under its first entry.
  json.attributeObject("counts", [&] {
    absl::flat_hash_set<std::string> written;
    for (const find_counts& counts : result.counts) {
      std::string key = json_text(counts.binary->file_path);
      if (!written.insert(key).second) continue;
      json.attributeObject(key, [&] {
        for (const auto& [mnemonic, count] : counts.by_mnemonic)
          json.attribute(json_text(mnemonic), count);
      });
    }
  });
}

}  // namespace qelt
