// A file that cannot be loaded ends the run with "qelt: " and the reason on
// standard error, status 2, and nothing on standard output.
#include <string>

#include "gtest/gtest.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

TEST(LoadRefusal, EndsTheRunWithTheReason) {
  const std::string not_object = ": not an object file (archives/universal binaries: extract members first)";
  const std::string missing = fixture("bin_no_such_file.o");
  struct refusal {
    std::string path;
    std::string message;
  };
  const refusal cases[] = {
      {missing, missing + ": No such file or directory"},
      {fixture("bin_archive.a"), fixture("bin_archive.a") + not_object},
      {fixture("bin_fat.o"), fixture("bin_fat.o") + not_object},
      {fixture("bin_prog.bc"), fixture("bin_prog.bc") + ": The file was not recognized as a valid object file"},
      {fixture("bin_prog_i386.o"), fixture("bin_prog_i386.o") + ": unsupported architecture: i386--"},
      {fixture("bin_no_machine.o"),
       fixture("bin_no_machine.o") + ": unsupported architecture: unknown--"},
      {"-", "-: The file was not recognized as a valid object file"},  // empty standard input
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = run_qelt({c.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qelt: " + c.message + "\n");
  }
  // The first of two binaries that fails decides, before the second is read;
  // the message names which one it was.
  auto r = run_qelt({fixture("bin_archive.a"), missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qelt: " + fixture("bin_archive.a") + not_object + "\n");
  r = run_qelt({fixture("bin_prog.o"), fixture("bin_no_machine.o")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qelt: " + fixture("bin_no_machine.o") + ": unsupported architecture: unknown--\n");
}

}  // namespace
}  // namespace qelt
