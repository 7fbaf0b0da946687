// Input files read through a memory mapping. A file that shrinks while it is
// mapped (truncated, rewritten by a build) turns every read of its lost pages
// into SIGBUS, which would end the run with a signal. For the mappings noted
// here the run ends instead with "qelt: PATH: file changed while being read"
// and status 2, from whichever thread read them; a SIGBUS elsewhere gives the
// same message without a path.
#pragma once

#include <cstddef>
#include <string_view>

namespace qelt {

// The mapping [data, data + size) holds the file at `path`. The first call
// installs the SIGBUS handler. Up to 16 mappings are told apart by path;
// later ones get the message without one. Never forgotten: a mapping lives
// until the process ends.
void note_mapped_file(const void* data, size_t size, std::string_view path);

}  // namespace qelt
