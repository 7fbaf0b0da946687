// Files that the program opens by name: the binaries named on the command
// line, and the source and split-DWARF files that a binary's debug
// information names, which are as untrusted as the binary. Only regular files
// are taken, and the open does not wait: a FIFO with no writer would block it
// for ever, and a device such as /dev/zero would be read until memory runs
// out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/statusor.h"

namespace qelt {

// What tells two files apart whatever the path that names them.
struct file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;

  friend bool operator==(const file_identity&, const file_identity&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const file_identity& id) {
    return H::combine(std::move(h), id.device, id.inode);
  }
};

// An open regular file; the descriptor is closed with the record.
struct regular_file {
  int fd = -1;
  uint64_t size = 0;  // at the time of the check
  file_identity identity;

  regular_file() = default;
  regular_file(regular_file&& other) noexcept;
  regular_file& operator=(regular_file&& other) noexcept;
  regular_file(const regular_file&) = delete;
  regular_file& operator=(const regular_file&) = delete;
  ~regular_file();
};

// Opens `path` for reading without blocking and checks the opened descriptor
// (so that the file cannot be swapped between the check and the read): a
// regular file of at most `max_bytes`. Otherwise the status says why: the
// system's words ("No such file or directory") with NotFound when there is
// no such file, PermissionDenied when it may not be read, InvalidArgument
// for any other failed open; "not a regular file" with FailedPrecondition;
// "larger than N bytes" with OutOfRange.
absl::StatusOr<regular_file> open_regular_file(const std::string& path, uint64_t max_bytes);

// The bytes of an opened file from its start: what is there now, so a file
// that shrank since it was opened gives fewer; none on a read error.
std::optional<std::string> read_whole(const regular_file& file);

// The bytes of an opened file from its start to its end, however many its
// size said there were (files under /proc say 0): a read error gives the
// system's words with InvalidArgument, more than `max_bytes` OutOfRange
// "larger than N bytes".
absl::StatusOr<std::string> read_to_end(const regular_file& file, uint64_t max_bytes);

}  // namespace qelt
