// The compressed debug sections of an object file, checked before LLVM's
// DWARF reader decompresses them: the reader makes a buffer of the size each
// compression header claims, zero-filled, before it decompresses a byte, so
// a header that claims more than its data holds costs that memory however
// small the file is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace llvm::object {
class ObjectFile;
}  // namespace llvm::object

namespace qelt {

// Compressed debug sections are decompressed whole when a DWARF reader is
// made: at most this many bytes in all, and at most half an address-space
// limit the run has.
inline constexpr uint64_t max_decompressed_dwarf_bytes = 8ull << 30;

// Why the compressed sections of `object` are not to be decompressed, in
// this order of checks: a zlib section that claims more than zlib can give
// from its bytes; a zstd section whose frames cannot be read or declare a
// size other than the claim; claims of more than the cap above in all; a
// claim of more than 16 times the compressed bytes plus 1 MiB that the data
// does not give exactly (counted without keeping it: debug sections
// compress a few times over, so the count is rare, and it costs time, not
// the memory of the claim). nullopt when they may be decompressed.
std::optional<std::string> compressed_dwarf_problem(const llvm::object::ObjectFile& object);

}  // namespace qelt
