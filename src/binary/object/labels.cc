#include "binary/object/labels.h"

#include <algorithm>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "binary/object/demangle.h"
#include "binary/object/function_names.h"
#include "binary/object/plt.h"
#include "binary/object/symbols.h"
#include "core/fmt.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/Demangle/MicrosoftDemangle.h"
#include "llvm/Demangle/Utility.h"

namespace qelt {

namespace {

std::string without_template_args(std::string_view text) {
  std::string out;
  int depth = 0;
  for (char c : text) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      depth = std::max(depth - 1, 0);
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

// The printed text of one node of an MSVC-demangled name.
std::string ms_text(const llvm::ms_demangle::Node& node) {
  llvm::itanium_demangle::OutputBuffer out;
  node.output(out, llvm::ms_demangle::OF_Default);
  std::string text(static_cast<std::string_view>(out));
  std::free(out.getBuffer());
  return text;
}

// The short names of an MSVC-mangled function name ("?member@Cls@ns@@QEAAHH@Z"
// gives ns::Cls::member and member); false when it names no function.
bool msvc_short_name(std::string_view name, std::pair<std::string, std::string>& out) {
  // The parser recurses with the nesting of the name: long names are left
  // to the bounded demangler.
  if (!name.starts_with('?') || name.size() > demangle_direct_length) return false;
  llvm::ms_demangle::Demangler demangler;
  std::string_view rest = name;
  llvm::ms_demangle::SymbolNode* sym = demangler.parse(rest);
  if (demangler.Error || sym == nullptr ||
      sym->kind() != llvm::ms_demangle::NodeKind::FunctionSymbol || sym->Name == nullptr ||
      sym->Name->Components == nullptr || sym->Name->Components->Count == 0)
    return false;
  out.first = without_template_args(ms_text(*sym->Name));
  out.second = without_template_args(ms_text(*sym->Name->getUnqualifiedIdentifier()));
  return true;
}

// The short name that labels a function of a long demangled name, made
// once per thread for each name: the calls to one function repeat it, and
// each would demangle the name again.
const std::string& long_name_label(std::string_view name) {
  constexpr size_t limit = 1024;
  thread_local absl::flat_hash_map<std::string, std::string> labels;
  if (auto it = labels.find(absl::string_view(name.data(), name.size())); it != labels.end())
    return it->second;
  if (labels.size() >= limit) labels.clear();
  return labels.emplace(std::string(name), short_name(name).first).first->second;
}

}  // namespace

namespace {

// Appends function_label's text to `out`; false (nothing appended) when no
// function holds the address.
bool append_function_label(std::string& out, const binary& bin, uint32_t section,
                           uint64_t address) {
  const symbol* func = enclosing_function(bin, section, address);
  if (!func) return false;
  if (func->demangled.size() < 61)
    out += func->demangled;
  else
    out += long_name_label(func->name);
  if (address != func->address) out += qelt::format("+{:#x}", address - func->address);
  return true;
}

}  // namespace

std::optional<std::string> function_label(const binary& bin, uint32_t section,
                                          uint64_t address) {
  std::string label;
  if (!append_function_label(label, bin, section, address)) return std::nullopt;
  return label;
}

void append_address_label(std::string& out, const binary& bin, uint32_t section,
                          uint64_t address) {
  if (append_function_label(out, bin, section, address)) return;
  // A call into a shared library goes through its PLT stub, which no
  // symbol covers; it is named as other disassemblers name it.
  if (const plt_entry* stub = plt_entry_of(bin, address)) {
    out += stub->demangled;
    out += "@plt";
    return;
  }
  out += qelt::format("{:#x}", address);
}

std::string address_label(const binary& bin, uint32_t section, uint64_t address) {
  std::string label;
  append_address_label(label, bin, section, address);
  return label;
}

std::string relocation_label(const binary& bin, const relocation_map::value_type& rel,
                             uint64_t insn_end) {
  auto st = bin.section_targets.find(rel.first);
  if (st == bin.section_targets.end() || st->second.section >= bin.sections.size())
    return rel.second;
  const section_target& t = st->second;
  // A PC-relative field counts from the end of its instruction, so the
  // addend is short of the target by the distance from the field to there
  // (4 for a branch displacement).
  const uint64_t field = rel.first.second;
  const uint64_t bias = t.pc_relative && insn_end > field ? insn_end - field : 0;
  const int64_t offset = static_cast<int64_t>(static_cast<uint64_t>(t.addend) + bias);
  const section& sec = bin.sections[t.section];
  if (offset >= 0) {
    const uint64_t at = sec.address + static_cast<uint64_t>(offset);
    if (at >= sec.address)
      if (std::optional<std::string> label = function_label(bin, t.section, at)) return *label;
  }
  if (offset > 0) return qelt::format("{}+{:#x}", sec.name, static_cast<uint64_t>(offset));
  if (offset < 0) return qelt::format("{}-{:#x}", sec.name, 0 - static_cast<uint64_t>(offset));
  return sec.name;
}

namespace {

// short_name of the stem `m`; `parsed` holds its Itanium parts when the
// caller has them already, else they are parsed here, after the MSVC test.
std::pair<std::string, std::string> short_name_of_stem(
    std::string_view m, std::optional<std::optional<function_parts>> parsed) {
  if (std::pair<std::string, std::string> ms; msvc_short_name(m, ms)) return ms;
  std::optional<function_parts> parts =
      parsed ? std::move(*parsed) : itanium_function_parts(m);
  if (parts) {
    std::string scope = without_template_args(parts->scope);
    std::string qualified = scope.empty() ? parts->base : scope + "::" + parts->base;
    return {std::move(qualified), std::move(parts->base)};
  }
  std::string plain = demangle_bounded(m);
  return {plain, plain};
}

}  // namespace

std::pair<std::string, std::string> short_name(std::string_view name) {
  return short_name_of_stem(name.substr(0, stem_cut(name)), std::nullopt);
}

std::pair<std::string, std::string> short_name(std::string_view name,
                                               std::optional<function_parts> stem_parts) {
  return short_name_of_stem(name.substr(0, stem_cut(name)), std::move(stem_parts));
}

}  // namespace qelt
