// A working directory that refuses the output files.  Output streams that
// cannot be opened, or whose writes fail, drop their output silently: the run
// still completes, writes its console output and exits 0.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

namespace fs = testsupport::fs;
using testsupport::RunResult;
using testsupport::ScratchDir;

const std::vector<std::string>& kOutputFiles = testsupport::OUTPUT_FILES;

const std::string kFilters =
    "@10.1.0.0/16\t192.168.1.0/24\t1024 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\t\n"
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n";
const std::string kTrace =
    "167837697\t3232235777\t2000\t80\t6\t0\t0\n"
    "167837697\t3232235777\t80\t80\t17\t0\t1\n"
    "1\t2\t3\t4\t5\t6\t7\n";

enum class Blocker { Directory, FullDevice };

struct DiskCase {
  const char* name;
  Blocker blocker;
};

void PrintTo(const DiskCase& c, std::ostream* out) {
  *out << c.name;
}

class HostileDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(HostileDisk, RunCompletesWithItsConsoleOutput) {
  const DiskCase& c = GetParam();
  if (c.blocker == Blocker::FullDevice && !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this machine";
  }
  ScratchDir dir(std::string("disk-") + c.name);
  testsupport::writeFile(dir / "MyFilters.txt", kFilters);
  testsupport::writeFile(dir / "MyFilters_trace.txt", kTrace);
  for (const auto& name : kOutputFiles) {
    if (c.blocker == Blocker::Directory) {
      // A directory that is not empty: nothing can replace it.
      fs::create_directories(dir / name / "taken");
    } else {
      fs::create_symlink("/dev/full", dir / name);
    }
  }

  const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30);
  ASSERT_NE(run.exitStatus, 124) << "no result within 30 s";
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error:"), std::string::npos) << run.err;

  // The console output is all there: the build, one progress line per packet, the summary.
  EXPECT_NE(run.out.find("Reading Rules ...\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" finish creat trees"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Classifying...\n"), std::string::npos) << run.out;
  for (const char* line : {"Packet 0: ", "Packet 1: ", "Packet 2: "}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  EXPECT_NE(run.out.find("rotat:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Press any key to continue . . . "), std::string::npos) << run.out;

  for (const auto& name : kOutputFiles) {
    if (c.blocker == Blocker::Directory) {
      EXPECT_TRUE(fs::is_directory(dir / name)) << name;
    } else {
      EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDisk,
    ::testing::Values(DiskCase{"OutputNamesTakenByDirectories", Blocker::Directory},
                      DiskCase{"OutputFilesOnAFullDevice", Blocker::FullDevice}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
