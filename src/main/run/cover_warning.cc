#include "main/run/cover_warning.h"

#include "binary/object/binary.h"
#include "binary/object/symbol_cover.h"
#include "core/fmt.h"
#include "report/text.h"

namespace qelt {

std::optional<std::string> cover_warning(const binary& bin) {
  // An executable stripped of its section headers still runs, but nothing
  // here reads code without them.
  if (bin.sections.empty())
    return qelt::format("{}: no sections to read (the file has no section headers)",
                        visible(bin.file_path));
  const code_cover c = code_cover_of(bin);
  if (c.code_bytes == 0 || (c.any_function && c.uncovered == 0)) return std::nullopt;
  const std::string path = visible(bin.file_path);
  constexpr const char* hint = "name address ranges with --region=0xLO-0xHI";
  if (!c.any_function) return qelt::format("{}: no function symbols; {}", path, hint);
  return qelt::format("{}: {} of {} bytes of code are in no function symbol; {}", path,
                      c.uncovered, c.code_bytes, hint);
}

}  // namespace qelt
