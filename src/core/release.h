// Emptying a string or vector so that its room goes too. Assigning an empty
// value (`s = {}`, `v = {}`) keeps the buffer: a vector assigns from an empty
// initializer list in place, and a string moved from a short one copies it
// into its own buffer. Records that stay for the rest of a run would keep
// every such buffer.
#pragma once

namespace qelt {

template <class T>
void release(T& x) {
  T().swap(x);
}

}  // namespace qelt
