#include "report/text.h"

#include "llvm/ADT/StringRef.h"

namespace qelt {

void write_coloured(llvm::raw_ostream& out, llvm::raw_ostream::Colors colour, bool bold,
                    std::string_view text) {
  out.changeColor(colour, bold);
  out << llvm::StringRef(text.data(), text.size());
  out.resetColor();
}

void write_title(llvm::raw_ostream& out, std::string_view rule, std::string_view text) {
  write_coloured(out, llvm::raw_ostream::BLUE, true, rule);
  write_coloured(out, llvm::raw_ostream::WHITE, true, text);
}

std::string elide(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width == 0) return "~";
  return std::string(text.substr(0, width - 1)) + "~";
}

}  // namespace qelt
