// The outputs record: a failure is kept with its step and reason, the output
// takes no more bytes from then on, and each failed output is named once.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "report/report.h"
#include "report_test_support.h"

namespace {

using reporttest::InScratchDir;

// Failures left by other tests of this process are named and forgotten.
void forgetEarlierFailures() {
  std::ostringstream ignored;
  writeOutputFailures(ignored);
}

TEST(Outputs, FailureFromAWriterOutsideTheStreamStopsTheFileAndIsNamedOnce) {
  InScratchDir scratch("outputs");
  forgetEarlierFailures();
  OutputFile& output = openOutput("log.txt");
  output.stream << "kept" << std::endl;
  recordFailure(output, ENOSPC);
  recordFailure(output, EIO);
  output.stream << "dropped" << std::endl;
  closeOutput(output);

  EXPECT_EQ(scratch.read("log.txt"), "kept\n");
  std::ostringstream err;
  EXPECT_EQ(writeOutputFailures(err), 1u);
  EXPECT_EQ(err.str(), "log.txt: cannot write: No space left on device\n");
  std::ostringstream again;
  EXPECT_EQ(writeOutputFailures(again), 0u);
  EXPECT_EQ(again.str(), "");
}

TEST(Outputs, FailedOpensAreNamedInTheirOrderOfOpening) {
  InScratchDir scratch("outputs-open");
  forgetEarlierFailures();
  std::filesystem::create_directory(scratch.dir / "b.txt");
  OutputFile& missingDirectory = openOutput("no/such/a.txt");
  OutputFile& good = openOutput("good.txt");
  OutputFile& directory = openOutput("b.txt");
  directory.stream << "nowhere" << std::endl;
  good.stream << "here" << std::endl;
  for (OutputFile* output : {&missingDirectory, &good, &directory}) closeOutput(*output);

  EXPECT_EQ(scratch.read("good.txt"), "here\n");
  std::ostringstream err;
  EXPECT_EQ(writeOutputFailures(err), 2u);
  EXPECT_EQ(err.str(),
            "no/such/a.txt: cannot open: No such file or directory\n"
            "b.txt: cannot open: Is a directory\n");
}

}  // namespace
