#include "binary/dwarf/split_dwarf.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <llvm/ADT/SmallString.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFObject.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/Path.h>

#include "binary/dwarf/split_index.h"
#include "binary/object/binary.h"
#include "binary/object/compressed_sections.h"
#include "binary/dwarf/dwarf_context.h"
#include "binary/dwarf/dwarf_sanity.h"
#include "core/fmt.h"
#include "core/notices.h"
#include "core/regular_file.h"

namespace qelt {

// One split-DWARF file as read here.
struct split_file {
  enum class verdict {
    // LLVM gets no object from the path (no such file, not permitted, no
    // object file): it goes on without it.
    absent,
    // The file must not reach LLVM.
    refused,
    // LLVM may open it; units are checked one by one in `context`.
    readable,
  };
  std::string path;
  verdict state = verdict::absent;
  std::unique_ptr<llvm::MemoryBuffer> buffer;
  std::unique_ptr<llvm::object::ObjectFile> object;
  std::unique_ptr<llvm::DWARFContext> context;
  // Problems the reader reported in this file, counted as they come.
  uint64_t problems = 0;
};

split_dwarf_checks::split_dwarf_checks() = default;
split_dwarf_checks::~split_dwarf_checks() = default;

namespace {

// The path LLVM opens for a skeleton unit, built as LLVM builds it: the DWO
// name, after the compilation directory when the name is relative. None
// when the unit names no file or has no DWO id, since LLVM then opens
// nothing.
std::optional<std::string> split_file_of(llvm::DWARFUnit& unit) {
  if (unit.isDWOUnit()) return std::nullopt;
  llvm::DWARFDie die = unit.getUnitDIE();
  if (!die) return std::nullopt;
  std::optional<const char*> name = llvm::dwarf::toString(die.find(
      unit.getVersion() >= 5 ? llvm::dwarf::DW_AT_dwo_name : llvm::dwarf::DW_AT_GNU_dwo_name));
  if (!name || *name == nullptr) return std::nullopt;
  std::optional<const char*> dir = llvm::dwarf::toString(die.find(llvm::dwarf::DW_AT_comp_dir));
  llvm::SmallString<128> path;
  if (llvm::sys::path::is_relative(*name) && dir && *dir && **dir)
    llvm::sys::path::append(path, *dir);
  llvm::sys::path::append(path, *name);
  if (!unit.getDWOId()) return std::nullopt;
  return std::string(path.str());
}

void refuse(split_file& f, std::string_view why) {
  f.state = split_file::verdict::refused;
  add_notice(f.path, qelt::format("{}; split DWARF not read", why));
  f.context.reset();
  f.object.reset();
  f.buffer.reset();
}

// Reads the file at `path` as LLVM would and checks it: what LLVM reports
// while it makes its reader and reads the units' headers and first entries
// must be nothing.
void check_file(split_file& f) {
  absl::StatusOr<regular_file> file = open_regular_file(f.path, max_split_dwarf_bytes);
  if (!file.ok()) {
    const absl::StatusCode code = file.status().code();
    if (code == absl::StatusCode::kNotFound || code == absl::StatusCode::kPermissionDenied)
      return;  // LLVM's own open fails at once as well
    // A FIFO, a device, a directory or an oversized file: LLVM would block,
    // read without end or take the memory.
    f.state = split_file::verdict::refused;
    return;
  }
  auto buffer = llvm::MemoryBuffer::getOpenFile(file->fd, f.path, file->size,
                                                /*RequiresNullTerminator=*/false);
  if (!buffer) return refuse(f, buffer.getError().message());
  f.buffer = std::move(*buffer);
  auto made = llvm::object::ObjectFile::createObjectFile(f.buffer->getMemBufferRef());
  if (!made) {
    // LLVM cannot make an object of it either, and goes on without it.
    llvm::consumeError(made.takeError());
    f.buffer.reset();
    return;
  }
  f.object = std::move(*made);
  if (std::optional<std::string> p = compressed_dwarf_problem(*f.object)) return refuse(f, *p);
  if (std::optional<std::string> p = split_index_problem(*f.object)) return refuse(f, *p);
  split_file* self = &f;
  auto report = [self](llvm::Error err) {
    llvm::handleAllErrors(std::move(err), [&](const llvm::ErrorInfoBase& info) {
      ++self->problems;
      add_notice(self->path, info.message());
    });
  };
  // As LLVM makes the readers of split files.
  f.context = llvm::DWARFContext::create(*f.object,
                                         llvm::DWARFContext::ProcessDebugRelocations::Ignore,
                                         nullptr, "", report, report, /*ThreadSafe=*/false);
  // LLVM reads the first entry of every split unit when it looks for one
  // by its id.
  for (const auto& unit : f.context->dwo_units())
    if (!dwarf_dies_in_bounds(*unit, /*unit_die_only=*/true))
      return refuse(f, qelt::format("split unit at {:#x} runs past its section",
                                    unit->getOffset()));
  if (f.problems != 0) return refuse(f, "file damaged");
  f.state = split_file::verdict::readable;
}

split_file& file_at(const dwarf_reader& dw, const std::string& path) {
  std::shared_ptr<split_dwarf_checks>& made = dw.state->split;
  if (!made) made = std::make_shared<split_dwarf_checks>();
  auto [it, fresh] = made->files.try_emplace(path);
  if (fresh) {
    it->second = std::make_unique<split_file>();
    it->second->path = path;
    check_file(*it->second);
  }
  return *it->second;
}

// Whether the split unit with `id` in readable file `f` reads without a
// problem in qelt's reader: its entries, its checks and its line table.
bool unit_sound(split_file& f, uint64_t id) {
  llvm::DWARFCompileUnit* unit = f.context->getDWOCompileUnitForHash(id);
  if (unit == nullptr) return false;  // LLVM finds none either
  const uint64_t before = f.problems;
  bool sound = dwarf_dies_in_bounds(*unit);
  if (sound) {
    if (llvm::Error err = unit->tryExtractDIEsIfNeeded(/*CUDieOnly=*/false)) {
      add_notice(f.path, llvm::toString(std::move(err)));
      sound = false;
    }
  }
  sound = sound && dwarf_unit_usable(*unit);
  if (sound && unit->getUnitDIE().find(llvm::dwarf::DW_AT_stmt_list)) {
    llvm::Expected<const llvm::DWARFDebugLine::LineTable*> table =
        f.context->getLineTableForUnit(unit, [&](llvm::Error err) {
          ++f.problems;
          add_notice(f.path, llvm::toString(std::move(err)));
        });
    if (!table) {
      add_notice(f.path, llvm::toString(table.takeError()));
      sound = false;
    }
  }
  if (sound && f.problems == before) return true;
  add_notice(f.path, qelt::format("split unit {:#x} is damaged; not read", id));
  return false;
}

}  // namespace

bool split_dwarf_openable(const dwarf_reader& dw, llvm::DWARFUnit& unit) {
  // The unit is one of the binary's DWARF reader, made with its state.
  std::shared_ptr<split_dwarf_checks>& made = dw.state->split;
  if (!made) made = std::make_shared<split_dwarf_checks>();
  auto [known, fresh] = made->units.try_emplace(&unit, true);
  if (!fresh) return known->second;
  std::optional<std::string> own = split_file_of(unit);
  if (!own) return true;
  // LLVM looks for the package first, under its binary's name, and takes
  // it for every unit once it can open it.
  split_file* f = &file_at(dw, (unit.getContext().getDWARFObj().getFileName() + ".dwp").str());
  if (f->state == split_file::verdict::absent) f = &file_at(dw, *own);
  bool ok = true;
  if (f->state == split_file::verdict::refused)
    ok = false;
  else if (f->state == split_file::verdict::readable)
    ok = unit_sound(*f, *unit.getDWOId());
  // Looked up again: checking a file may have grown the table.
  dw.state->split->units[&unit] = ok;
  return ok;
}

llvm::DWARFUnit* split_unit_of(const dwarf_reader& dw, llvm::DWARFUnit& unit) {
  if (unit.isDWOUnit() || !split_file_of(unit) || !split_dwarf_openable(dw, unit)) return nullptr;
  // The skeleton's own entry when LLVM found no split unit.
  llvm::DWARFDie top = unit.getNonSkeletonUnitDIE(/*ExtractUnitDIEOnly=*/true);
  llvm::DWARFUnit* split = top ? top.getDwarfUnit() : nullptr;
  if (split == nullptr || split == &unit || !split->isDWOUnit()) return nullptr;
  if (!dwarf_unit_usable(*split)) return nullptr;
  return split;
}

bool split_unit_missing(const dwarf_reader& dw, llvm::DWARFUnit& unit) {
  return !unit.isDWOUnit() && split_file_of(unit) && split_unit_of(dw, unit) == nullptr;
}

}  // namespace qelt
