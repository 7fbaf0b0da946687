#include "report/json_values.h"

#include "llvm/Support/JSON.h"

namespace qelt {

std::string json_text(std::string_view text) {
  llvm::StringRef s(text.data(), text.size());
  if (llvm::json::isUTF8(s)) return std::string(text);
  return llvm::json::fixUTF8(s);
}

}  // namespace qelt
