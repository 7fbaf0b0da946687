#include "report/json_document.h"

#include "llvm/Support/raw_ostream.h"

namespace qelt {

void write_json_document(llvm::raw_ostream& out,
                         llvm::function_ref<void(llvm::json::OStream&)> body) {
  llvm::json::OStream json(out, 1);
  json.objectBegin();
  json.attribute("qelt", 1);
  body(json);
  json.objectEnd();
  out << "\n";
}

}  // namespace qelt
