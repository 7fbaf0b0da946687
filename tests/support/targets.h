// The targets the target-model tests run on, made once per test process.
#pragma once

#include <gtest/gtest.h>

#include "binary/machine/target.h"
#include "support/loaded.h"

namespace qelt::test {

// The System V target (x86_64-unknown-linux-gnu) or the Windows x64 one
// (x86_64-pc-windows-msvc), kept for the whole run; null and a test failure
// when it cannot be made (ASSERT_SET_UP takes it).
inline const target* test_target(abi a) {
  static const target* sysv = nullptr;
  static const target* win64 = nullptr;
  const target*& slot = a == abi::sysv ? sysv : win64;
  if (slot == nullptr) {
    auto r = make_target(llvm::Triple(a == abi::sysv ? "x86_64-unknown-linux-gnu" : "x86_64-pc-windows-msvc"), a);
    EXPECT_TRUE(r.ok()) << r.status();
    if (r.ok()) slot = r->release();
  }
  return slot;
}

}  // namespace qelt::test
