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
  // Written into a text each thread keeps, so that a large element grows no
  // string of its own chunk by chunk; what is returned is one copy of the
  // element. A text grown past a few megabytes is let go afterwards.
  constexpr size_t kept_bytes = 4 << 20;
  thread_local std::string text;
  text.clear();
  llvm::raw_string_ostream out(text);
  out.SetBufferSize(section_buffer_bytes);
  uint64_t begin = 0, end = 0;
  {
    // The element at the depth it has in the document, so that its lines
    // are indented as there.
    llvm::json::OStream json(out, json_indent);
    json.objectBegin();
    json.attributeBegin("list");
    json.arrayBegin();
    begin = out.tell();
    json.object([&] { members(json); });
    end = out.tell();
    json.arrayEnd();
    json.attributeEnd();
    json.objectEnd();
  }
  out.flush();
  begin = std::min<uint64_t>(text.find('{', begin), end);
  std::string element = text.substr(begin, end - begin);
  if (text.capacity() > kept_bytes) std::string().swap(text);
  return element;
}

}  // namespace qelt
