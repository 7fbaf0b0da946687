// Whether the build embeds measured instruction-form data, for the tests
// that need it. A checkout without the bundle (QELT_BUNDLE) builds with an
// empty one, and every CPU then uses LLVM's scheduling models alone.
#pragma once

#include <gtest/gtest.h>

namespace qelt::test {

bool have_measured_data();

}  // namespace qelt::test

// Ends the test as skipped, saying why, in a build without measured data.
#define SKIP_WITHOUT_MEASURED_DATA()                                                \
  do {                                                                              \
    if (!::qelt::test::have_measured_data())                                        \
      GTEST_SKIP() << "no measured data: this build embeds an empty bundle "        \
                      "(QELT_BUNDLE was missing)";                                  \
  } while (0)
