// Running qelt for a JSON document and reading it back.
#pragma once

#include <string>
#include <vector>

#include "support/json_strict.h"

namespace qelt::test {

// Runs qelt with `args`, expects `status` and a document that both the
// strict reader and LLVM's parser accept, beginning with "qelt": 1 and
// ending in a newline; returns it (an empty node when it does not parse).
json_node qelt_document(const std::vector<std::string>& args, int status = 0);

}  // namespace qelt::test
