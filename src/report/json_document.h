// The frame of every JSON document the program writes.
#pragma once

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Support/JSON.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

// Writes one JSON object indented by 1 whose first member is "qelt": 1,
// followed by the members `body` writes, then a newline. Does not flush.
void write_json_document(llvm::raw_ostream& out,
                         llvm::function_ref<void(llvm::json::OStream&)> body);

}  // namespace qelt
