#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace qelt {

namespace {

absl::Status errno_status(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return absl::NotFoundError(text);
    case EACCES:
    case EPERM:
      return absl::PermissionDeniedError(text);
    default:
      return absl::InvalidArgumentError(text);
  }
}

}  // namespace

regular_file::regular_file(regular_file&& other) noexcept
    : fd(std::exchange(other.fd, -1)), size(other.size), identity(other.identity) {}

regular_file& regular_file::operator=(regular_file&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    size = other.size;
    identity = other.identity;
  }
  return *this;
}

regular_file::~regular_file() {
  if (fd >= 0) ::close(fd);
}

absl::StatusOr<regular_file> open_regular_file(const std::string& path, uint64_t max_bytes) {
  regular_file file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) return errno_status(errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return errno_status(errno);
  if (!S_ISREG(st.st_mode)) return absl::FailedPreconditionError("not a regular file");
  const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size > max_bytes) return absl::OutOfRangeError(absl::StrCat("larger than ", max_bytes, " bytes"));
  file.size = size;
  file.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return file;
}

std::optional<std::string> read_whole(const regular_file& file) {
  std::string data(static_cast<size_t>(file.size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(file.fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank: keep what was there
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

absl::StatusOr<std::string> read_to_end(const regular_file& file, uint64_t max_bytes) {
  constexpr size_t piece = size_t{64} << 10;
  std::string data;
  size_t got = 0;
  for (;;) {
    // Whole pieces, even past the limit: some files (/proc/self/pagemap)
    // take no read of an odd size.
    data.resize(got + piece);
    ssize_t n = ::pread(file.fd, data.data() + got, piece, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return absl::InvalidArgumentError(std::error_code(errno, std::generic_category()).message());
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > max_bytes)
      return absl::OutOfRangeError(absl::StrCat("larger than ", max_bytes, " bytes"));
  }
  data.resize(got);
  return data;
}

}  // namespace qelt
