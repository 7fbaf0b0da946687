// A set-up that cannot find its fixture or function fails the test that
// asked for it, and ASSERT_SET_UP ends that test there instead of letting it
// run on into a null dereference.
#include "support/loaded.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/targets.h"

namespace qelt {
namespace {

TEST(SetUp, MissingFixturesFailAndGiveNull) {
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(test::load_fixture("no_such_fixture"), nullptr),
                          "cannot load no_such_fixture");
  // A failed load is not kept: asking again fails again.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(test::load_fixture("no_such_fixture"), nullptr),
                          "cannot load no_such_fixture");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(test::load_fresh("no_such_fixture"), nullptr),
                          "cannot load no_such_fixture");
}

TEST(SetUp, MissingFunctionsFail) {
  ASSERT_SET_UP(const binary& bin, test::load_fixture("dec_decode.o"));
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(test::decode_named(bin, "no_such_function"), nullptr),
                          "no function symbol no_such_function");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(test::analysed(bin, "no_such_function"), nullptr),
                          "no function symbol no_such_function");
  func f;
  EXPECT_NONFATAL_FAILURE(f = test::func_of(bin, "no_such_function"), "no function no_such_function");
  EXPECT_EQ(f.binary, &bin);
  EXPECT_EQ(f.lo, f.hi);
  EXPECT_EQ(test::function_named(bin, "no_such_function"), nullptr);
}

TEST(SetUp, FoundOnesAreBound) {
  ASSERT_SET_UP(const binary& bin, test::load_fixture("dec_decode.o"));
  EXPECT_EQ(&bin, test::load_fixture("dec_decode.o"));  // kept for the run
  ASSERT_SET_UP(const func& f, test::decode_named(bin, "markers"));
  EXPECT_EQ(f.name, "markers");
  EXPECT_EQ(f.binary, &bin);
  ASSERT_SET_UP(const target& t, test::test_target(abi::win64));
  EXPECT_TRUE(t.triple.isOSWindows());
}

void set_up_from_null() {
  ASSERT_SET_UP(const binary& bin, static_cast<const binary*>(nullptr));
  ADD_FAILURE() << "ran on past a failed set-up with " << bin.file_path;
}

TEST(SetUp, NullEndsTheTest) {
  EXPECT_FATAL_FAILURE(set_up_from_null(), "static_cast<const binary*>(nullptr)");
}

}  // namespace
}  // namespace qelt
