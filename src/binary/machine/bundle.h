// The built-in measurement bundle ("data/tavlo.bin"): a text header with one
// index line per architecture, then one zstd frame of form lines per
// architecture. The index is read on first use; each architecture's block is
// decompressed and indexed once and then kept for the rest of the process.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "binary/machine/form_table.h"
#include "binary/machine/target.h"

namespace qelt {

struct arch_entry {
  std::string_view code;  // architecture code, a view into the bundle
  uint64_t offset = 0;    // from the start of the data
  uint64_t csize = 0;     // compressed size
  uint64_t usize = 0;     // decompressed size
  std::string_view frame; // the compressed bytes, checked to lie in the bundle
  std::once_flag once;    // guards the parse of this block
  std::unique_ptr<form_table> table;  // null until parsed
};

struct bundle_index {
  std::deque<arch_entry> entries;  // index-line order (a deque: entries don't move)
  uint64_t data_start = 0;         // offset of the data in the bundle
};

// Frames larger than this are treated as a corrupt index line.
inline constexpr uint64_t max_block_size = uint64_t{1} << 30;

// The bundle embedded into the executable at build time.
std::string_view embedded_bundle();

// Reads the index of a bundle. Header faults are fatal errors
// ("data/tavlo.bin: not a tavlo bundle", "data/tavlo.bin: bad index line").
bundle_index read_bundle_index(std::string_view bundle);
// The index of the embedded bundle.
bundle_index read_bundle_index();

// One measurement: "UOPS SLOTS TP DIV PORTS"; lenient, all zero when malformed.
measurement parse_measurement(std::string_view text);

// The record of `key` in the table; null when it has none. A block's line is
// parsed on its key's first lookup, once, whichever thread asks.
const form_record* find_form(const form_table& table, std::string_view key);

// The number of records of a table: those given whole and the block's lines.
size_t form_count(const form_table& table);

// The measured table of an architecture code, indexed on the first request;
// null when no index line has exactly that code.
const form_table* form_table_for(const target& t, std::string_view code);
// The same over a given index (the embedded one is used by the overload above).
const form_table* form_table_for(bundle_index& index, const target& t, std::string_view code);

// Whether the embedded bundle has a block for the architecture code (a
// build made without measurements has none), read from its index alone.
bool embedded_bundle_has(std::string_view code);

// Whether the micro-operation counts of the architecture's block were
// measured. The EMR and ZEN5 blocks take every count from the cost classes of
// their vendors' models (the bundle's build log: "uops from class, SLOTS 0"
// for all of their forms), so a finding about microcode that rests on them
// says so.
bool uops_measured(std::string_view code);

// Whether `table` is a table of the embedded bundle handed out by
// form_table_for: such a table lives until the process ends, so that a cache
// may keep what it found there by the table's address. Thread-safe.
bool is_embedded_table(const form_table* table);

}  // namespace qelt
