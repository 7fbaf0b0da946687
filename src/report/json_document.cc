#include "report/json_document.h"

#include <algorithm>

#include "llvm/Support/raw_ostream.h"
#include "report/sections.h"

namespace qelt {

namespace {

constexpr unsigned json_indent = 1;

}  // namespace

void write_json_document(llvm::raw_ostream& out,
                         llvm::function_ref<void(llvm::json::OStream&)> body) {
  llvm::json::OStream json(out, json_indent);
  json.objectBegin();
  json.attribute("qelt", 1);
  body(json);
  json.objectEnd();
  out << "\n";
}

std::string json_array_element(llvm::function_ref<void(llvm::json::OStream&)> members) {
  // Written straight into the string returned, with room for as much as this
  // thread's last element took: the text is copied once, from the stream's
  // buffer, rather than grown chunk by chunk or copied out of a scratch text.
  thread_local size_t last_bytes = 0;
  std::string text;
  text.reserve(last_bytes);
  llvm::raw_string_ostream out(text);
  out.SetBufferSize(section_buffer_bytes);
  uint64_t end = 0;
  {
    // The element at the depth it has in the document, so that its lines
    // are indented as there. It is written as the raw value of a one-element
    // array: the array's line break and indent come before the raw value,
    // and are dropped with all written before the element itself.
    llvm::json::OStream json(out, json_indent);
    json.objectBegin();
    json.attributeBegin("list");
    json.arrayBegin();
    json.rawValueBegin();
    out.flush();
    text.clear();
    json.object([&] { members(json); });
    end = out.tell();
    json.rawValueEnd();
    json.arrayEnd();
    json.attributeEnd();
    json.objectEnd();
  }
  out.flush();
  text.resize(std::min<uint64_t>(end, text.size()));
  last_bytes = text.size();
  return text;
}

}  // namespace qelt
