// One --assume item: the value an input of the trip analysis has at entry.
#pragma once

#include <cstdint>
#include <string>

namespace qelt {

struct assumption {
  std::string name;  // as written before the first '='
  int64_t value = 0;
};

}  // namespace qelt
