// The frame of every JSON document the program writes.
#pragma once

#include <string>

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

// One object whose members `members` writes, formatted apart (on any thread)
// as the document writes an element of an array member of its root object
// ("regions": [...]): the same text, less the separator and the line break
// before the element, to be put in place with OStream::rawValue.
std::string json_array_element(llvm::function_ref<void(llvm::json::OStream&)> members);

}  // namespace qelt
