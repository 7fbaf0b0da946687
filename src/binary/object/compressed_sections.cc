#include "binary/object/compressed_sections.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <vector>

#include <sys/resource.h>

// For ZSTD_findDecompressedSize and ZSTD_WINDOWLOG_MAX, which the shared
// library exports beside the stable interface; zlib's input as const.
#define ZSTD_STATIC_LINKING_ONLY
#define ZLIB_CONST
#include <zlib.h>
#include <zstd.h>

#include "core/fmt.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/BinaryFormat/ELF.h"
#include "llvm/Object/Decompressor.h"
#include "llvm/Object/ObjectFile.h"
#include "llvm/Support/Endian.h"
#include "llvm/Support/Error.h"

namespace qelt {

namespace {

namespace obj = llvm::object;

// A claim up to this many times the compressed bytes, and the slack, is
// taken as it stands; a larger one is checked against what the data gives.
constexpr uint64_t trusted_compression_ratio = 16;
constexpr uint64_t compressed_claim_slack = uint64_t{1} << 20;

struct compressed_section {
  llvm::StringRef name;
  bool zstd = false;        // else zlib
  llvm::StringRef payload;  // the bytes after the compression header
  uint64_t claim = 0;       // what the header says they decompress to
};

const char* format_name(const compressed_section& s) { return s.zstd ? "zstd" : "zlib"; }

// zstd-compressed ELF sections (ELFCOMPRESS_ZSTD in the compression
// header); every other compressed section is zlib's.
bool zstd_compressed(const obj::ObjectFile& object, llvm::StringRef data) {
  if (!object.isELF() || data.size() < 4 || data.starts_with("ZLIB")) return false;
  const uint32_t type = llvm::support::endian::read32(
      data.data(), object.isLittleEndian() ? llvm::endianness::little : llvm::endianness::big);
  return type == llvm::ELF::ELFCOMPRESS_ZSTD;
}

// What a header alone gives away, before anything is counted.
std::optional<std::string> header_problem(const compressed_section& s) {
  if (!s.zstd) {
    // zlib cannot reach beyond about 1032:1, so a larger claim is a corrupt
    // header.
    if (s.claim > compressed_claim_slack + uint64_t{1032} * s.payload.size())
      return qelt::format("compressed section {} claims {} bytes, more than zlib can give from {}",
                          s.name.str(), s.claim, s.payload.size());
    return std::nullopt;
  }
  // zstd can pack far more than zlib, but its frames say what they hold:
  // the walk over them reads their headers and block headers only.
  const unsigned long long declared = ZSTD_findDecompressedSize(s.payload.data(), s.payload.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR)
    return qelt::format("compressed section {} holds no readable zstd frames", s.name.str());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != s.claim)
    return qelt::format("compressed section {} claims {} bytes, its zstd frames declare {}",
                        s.name.str(), s.claim, declared);
  return std::nullopt;
}

// What the data decompresses to, counted in a small buffer up to one byte
// past `limit`; or why it cannot be decompressed.
struct output_count {
  uint64_t bytes = 0;
  std::optional<std::string> damage;
};

constexpr size_t count_buffer_bytes = size_t{64} << 10;

output_count zlib_output(llvm::StringRef data, uint64_t limit) {
  output_count out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {0, "zlib could not start"};
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(count_buffer_bytes);
  size_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < data.size()) {
      const size_t piece = std::min<size_t>(data.size() - fed, size_t{1} << 30);
      z.next_in = reinterpret_cast<const Bytef*>(data.data() + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    z.next_out = buffer.get();
    z.avail_out = static_cast<uInt>(count_buffer_bytes);
    const int r = inflate(&z, Z_NO_FLUSH);
    out.bytes += count_buffer_bytes - z.avail_out;
    if (r == Z_STREAM_END || out.bytes > limit) break;
    if (r == Z_BUF_ERROR && z.avail_in == 0 && fed == data.size()) {
      out.damage = "the stream ends early";
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      out.damage = z.msg ? z.msg : "the stream is damaged";
      break;
    }
  }
  inflateEnd(&z);
  return out;
}

output_count zstd_output(llvm::StringRef data, uint64_t limit) {
  output_count out;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return {0, "zstd could not start"};
  // The window a frame asks for is allocated: no frame whose output is the
  // claim needs one much larger.
  const int window_log =
      std::clamp(static_cast<int>(std::bit_width(limit)) + 1, 10, ZSTD_WINDOWLOG_MAX);
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, window_log);
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(count_buffer_bytes);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  for (;;) {
    ZSTD_outBuffer o{buffer.get(), count_buffer_bytes, 0};
    const size_t r = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(r)) {
      out.damage = ZSTD_getErrorName(r);
      break;
    }
    out.bytes += o.pos;
    if (out.bytes > limit) break;
    if (in.pos == in.size && o.pos < o.size) {
      // All input taken and the output not filled: the data is at its end,
      // where a frame must have ended too.
      if (r != 0) out.damage = "the last frame ends early";
      break;
    }
  }
  return out;
}

// The claim of a section above the trusted ratio, checked against what its
// data gives.
std::optional<std::string> content_problem(const compressed_section& s) {
  if (s.claim <= compressed_claim_slack + trusted_compression_ratio * s.payload.size())
    return std::nullopt;
  const output_count c = s.zstd ? zstd_output(s.payload, s.claim) : zlib_output(s.payload, s.claim);
  if (c.damage)
    return qelt::format("compressed section {} claims {} bytes, its {} data is damaged ({})",
                        s.name.str(), s.claim, format_name(s), *c.damage);
  if (c.bytes > s.claim)
    return qelt::format("compressed section {} claims {} bytes, its {} data gives more",
                        s.name.str(), s.claim, format_name(s));
  if (c.bytes < s.claim)
    return qelt::format("compressed section {} claims {} bytes, its {} data gives {}",
                        s.name.str(), s.claim, format_name(s), c.bytes);
  return std::nullopt;
}

// The most bytes the compressed sections of one binary may decompress to.
uint64_t decompressed_dwarf_cap() {
  uint64_t cap = max_decompressed_dwarf_bytes;
  // Under an address-space limit, half of it: the rest is the run's own.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    cap = std::min<uint64_t>(cap, limit.rlim_cur / 2);
  return cap;
}

}  // namespace

std::optional<std::string> compressed_dwarf_problem(const obj::ObjectFile& object) {
  std::vector<compressed_section> sections;
  uint64_t total = 0;
  for (const obj::SectionRef& sec : object.sections()) {
    if (!sec.isCompressed()) continue;
    auto data = sec.getContents();
    if (!data) {
      llvm::consumeError(data.takeError());
      continue;  // the reader cannot read it either
    }
    // The DWARF reader decompresses a section even when its name cannot be
    // read; the name plays no part in the header.
    llvm::StringRef name;
    if (auto n = sec.getName())
      name = *n;
    else
      llvm::consumeError(n.takeError());
    const bool is64 = object.getBytesInAddress() == 8;
    auto dec = obj::Decompressor::create(name, *data, object.isLittleEndian(), is64);
    if (!dec) {
      llvm::consumeError(dec.takeError());
      continue;
    }
    // A header that LLVM could read lies wholly inside the data.
    const size_t header =
        is64 ? sizeof(llvm::ELF::Elf64_Chdr) : sizeof(llvm::ELF::Elf32_Chdr);
    compressed_section s{name, zstd_compressed(object, *data),
                         data->drop_front(std::min(header, data->size())),
                         dec->getDecompressedSize()};
    if (std::optional<std::string> p = header_problem(s)) return p;
    total = total + s.claim < total ? UINT64_MAX : total + s.claim;
    sections.push_back(s);
  }
  if (const uint64_t cap = decompressed_dwarf_cap(); total > cap)
    return qelt::format("compressed sections decompress to {} bytes, more than the {} bytes "
                        "allowed for them",
                        total, cap);
  for (const compressed_section& s : sections)
    if (std::optional<std::string> p = content_problem(s)) return p;
  return std::nullopt;
}

}  // namespace qelt
