// Values of the JSON documents.
#pragma once

#include <string>
#include <string_view>

namespace qelt {

// `text` as a JSON string value or key: text that is not valid UTF-8 (names
// and paths come from untrusted files) has each bad sequence replaced by
// U+FFFD.
std::string json_text(std::string_view text);

}  // namespace qelt
