// How the process's allocator treats memory it is given back.
#pragma once

namespace qelt {

// Keeps freed memory in the process for the allocations after it: blocks up
// to 32 MiB come from the heaps rather than fresh mappings, and a heap hands
// its free top back to the system only past 4 MiB (one heap per worker
// thread: more would stay with every worker). Where the first touch of a
// page is slow (some virtual machines take 15 microseconds a page), a run
// over a large binary spends a large part of its serial time faulting in
// pages it had just freed. Call once, before any thread starts.
void keep_freed_memory();

// For a run that holds two builds at once (the two-build overview): blocks
// from 4 MiB up come from mappings of their own, handed back when freed.
// Such blocks are the large functions' passing records; kept in the heaps,
// each worker that ever met one would hold its room to the end of the run,
// beside both builds. Call after keep_freed_memory, before any thread starts.
void give_back_large_blocks();

}  // namespace qelt
