#include "support/measured_data.h"

#include "binary/machine/bundle.h"

namespace qelt::test {

bool have_measured_data() {
  static const bool present = !read_bundle_index().entries.empty();
  return present;
}

}  // namespace qelt::test
