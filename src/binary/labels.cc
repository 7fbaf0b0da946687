#include "binary/labels.h"

#include <algorithm>

#include "binary/demangle.h"
#include "binary/plt.h"
#include "binary/symbols.h"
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

}  // namespace

std::string address_label(const binary& bin, uint32_t section, uint64_t address) {
  const std::vector<symbol>& syms = bin.symbols;
  auto it = std::upper_bound(syms.begin(), syms.end(), std::pair{section, address},
                             [](const std::pair<uint32_t, uint64_t>& key, const symbol& s) {
                               return key < std::pair{s.section, s.address};
                             });
  const symbol* func = nullptr;
  while (it != syms.begin()) {
    --it;
    if (it->section != section) break;
    if (it->is_function) {
      func = &*it;
      break;
    }
  }
  if (func) {
    uint64_t span = std::max<uint64_t>(func->size, 1);
    uint64_t end = func->address + span;
    if (end < func->address) end = UINT64_MAX;
    if (address >= end) func = nullptr;
  }
  if (!func) {
    // A call into a shared library goes through its PLT stub, which no
    // symbol covers; it is named as other disassemblers name it.
    if (const plt_entry* stub = plt_entry_at(bin, address)) return stub->demangled + "@plt";
    return qelt::format("{:#x}", address);
  }
  std::string label = func->demangled.size() < 61 ? func->demangled : short_name(func->name).first;
  if (address != func->address) label += qelt::format("+{:#x}", address - func->address);
  return label;
}

std::pair<std::string, std::string> short_name(std::string_view name) {
  std::string_view m = name.substr(0, stem_cut(name));
  if (std::pair<std::string, std::string> ms; msvc_short_name(m, ms)) return ms;
  if (std::optional<function_parts> parts = itanium_function_parts(m)) {
    std::string scope = without_template_args(parts->scope);
    std::string qualified = scope.empty() ? parts->base : scope + "::" + parts->base;
    return {std::move(qualified), std::move(parts->base)};
  }
  std::string plain = demangle_bounded(m);
  return {plain, plain};
}

}  // namespace qelt
