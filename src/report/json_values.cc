#include "report/json_values.h"

#include <cmath>

namespace qelt {

std::string json_text(std::string_view text) {
  llvm::StringRef s(text.data(), text.size());
  if (llvm::json::isUTF8(s)) return std::string(text);
  return llvm::json::fixUTF8(s);
}

llvm::json::Value json_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

llvm::json::Value json_ratio(int64_t num, int64_t den) {
  return json_number(static_cast<double>(num) / static_cast<double>(den));
}

}  // namespace qelt
