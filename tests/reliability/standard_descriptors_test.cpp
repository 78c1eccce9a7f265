// Closed standard descriptors: a run started with standard input, output or
// error closed writes exactly the files of a run with all three open, and
// no console text or message ends up in a report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "reliability/reliability_fixtures.h"
#include "support/child_process.h"

namespace {

using namespace reliabilitytest;
using testsupport::ChildResult;
using testsupport::ScratchDir;

struct DescriptorCase {
  const char* name;
  std::vector<int> closed;
  std::string trace;
  int exitStatus;
};

void PrintTo(const DescriptorCase& c, std::ostream* out) {
  *out << c.name;
}

const DescriptorCase kCases[] = {
    {"InputClosed", {STDIN_FILENO}, kTrace, 0},
    {"OutputClosed", {STDOUT_FILENO}, kTrace, 0},
    {"ErrorClosed", {STDERR_FILENO}, kTrace, 0},
    {"AllThreeClosed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, kTrace, 0},
    // The message has nowhere to go, and no file takes it.
    {"ErrorClosedOnABadTrace", {STDERR_FILENO}, kTrace + "1 2 3 x\n", 1},
    {"AllThreeClosedOnABadTrace",
     {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
     kTrace + "1 2 3 x\n",
     1},
};

ChildResult runWithClosed(const fs::path& dir, const std::vector<int>& closed) {
  return testsupport::runChild(dir, SPLAYCLS_EXE, [&closed] {
    for (int fd : closed) ::close(fd);
  });
}

class ClosedDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ClosedDescriptors, RunWritesTheFilesOfAnOrdinaryRun) {
  const DescriptorCase& c = GetParam();
  ScratchDir ordinary(std::string("fds-ordinary-") + c.name);
  writeInputs(ordinary.path, kFilters, c.trace);
  const ChildResult expected = runWithClosed(ordinary.path, {});
  ASSERT_EQ(expected.exitStatus, c.exitStatus) << expected.err;

  ScratchDir dir(std::string("fds-") + c.name);
  writeInputs(dir.path, kFilters, c.trace);
  const ChildResult run = runWithClosed(dir.path, c.closed);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(namesIn(dir.path), namesIn(ordinary.path));
  EXPECT_EQ(outputsIn(dir.path), outputsIn(ordinary.path));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedDescriptors, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
