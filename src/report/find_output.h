// Output of the mnemonic search: the text listing and the JSON body.
#pragma once

#include "llvm/Support/JSON.h"
#include "report/find_result.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

// The text output of the search.
void print_find(llvm::raw_ostream& out, const find_result& result);

// The members "find" (one object per match: "binary", "function", "addr",
// "text") and "counts" (binary path -> mnemonic -> count) of the --find
// document; called inside write_json_document.
void json_find_body(const find_result& result, llvm::json::OStream& json);

}  // namespace qelt
