// Outputs that cannot be written fail the run.  The run still goes to its
// end: every other file is written in full and the console is complete.
// Then one line per failed output names it and the system's reason on the
// error stream, and the exit status is 1.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "reliability/reliability_fixtures.h"
#include "support/child_process.h"
#include "support/run_program.h"

namespace {

using namespace reliabilitytest;
using testsupport::ChildResult;
using testsupport::ScratchDir;

// Enough packets for a display file of several kilobytes.
std::string longTrace() {
  std::string trace;
  for (int k = 0; k < 8; ++k) trace += kTrace;
  return trace;
}

// A complete run on a writable disk: the files and the console.
struct Reference {
  std::map<std::string, std::string> files;
  std::string console;
};

const Reference& reference() {
  static const Reference ref = [] {
    ScratchDir dir("disk-reference");
    writeInputs(dir.path, kFilters, longTrace());
    const ChildResult run = testsupport::runChild(dir.path, SPLAYCLS_EXE);
    return Reference{outputsIn(dir.path), withoutTimes(run.out)};
  }();
  return ref;
}

constexpr std::size_t kFileSizeLimit = 4096;

struct DiskCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;   // the working directory before the run
  testsupport::ChildSetup setup;                  // the child before it starts the program
  std::function<bool(const std::string&)> fails;  // which outputs fail ("" is the console)
  const char* step;
  const char* reason;
};

void PrintTo(const DiskCase& c, std::ostream* out) {
  *out << c.name;
}

const DiskCase kCases[] = {
    {"OutputNamesTakenByDirectories",
     [](const fs::path& dir) {
       for (const std::string& name : kOutputFiles) fs::create_directories(dir / name / "taken");
     },
     {},
     [](const std::string& name) { return !name.empty(); },
     "open",
     "Is a directory"},
    // A report name is never followed: every link is a failed open, except
    // memorry.txt, whose earlier file (here the link) the run removes first.
    {"OutputNamesAreLinksToAFullDevice",
     [](const fs::path& dir) {
       for (const std::string& name : kOutputFiles) fs::create_symlink("/dev/full", dir / name);
     },
     {},
     [](const std::string& name) { return !name.empty() && name != "memorry.txt"; },
     "open",
     "not a regular file (a symbolic link)"},
    {"FileSizeLimit",
     {},
     [] {
       ::signal(SIGXFSZ, SIG_IGN);
       const rlimit limit{kFileSizeLimit, kFileSizeLimit};
       ::setrlimit(RLIMIT_FSIZE, &limit);
     },
     [](const std::string& name) {
       return !name.empty() && reference().files.at(name).size() > kFileSizeLimit;
     },
     "write",
     "File too large"},
    {"ConsoleOnAFullDevice",
     {},
     [] {
       const int full = ::open("/dev/full", O_WRONLY);
       ::dup2(full, STDOUT_FILENO);
     },
     [](const std::string& name) { return name.empty(); },
     "write",
     "No space left on device"},
};

class HostileDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(HostileDisk, FailedOutputsAreNamedAndTheRunFails) {
  const DiskCase& c = GetParam();
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  const Reference& ref = reference();
  ScratchDir dir(std::string("disk-") + c.name);
  writeInputs(dir.path, kFilters, longTrace());
  if (c.prepare) c.prepare(dir.path);

  const ChildResult run = testsupport::runChild(dir.path, SPLAYCLS_EXE, c.setup);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 1) << run.err;

  std::string expectedErr;
  if (c.fails(""))
    expectedErr += std::string("standard output: cannot ") + c.step + ": " + c.reason + "\n";
  for (const std::string& name : kOutputFiles) {
    if (c.fails(name)) expectedErr += name + ": cannot " + c.step + ": " + c.reason + "\n";
  }
  EXPECT_EQ(run.err, expectedErr);
  EXPECT_EQ(withoutTimes(run.out), c.fails("") ? "" : ref.console);

  // The outputs that did not fail are complete; a failed file holds what was
  // written before its failure and nothing after.
  for (const auto& [name, bytes] : outputsIn(dir.path)) {
    const std::string& expected = ref.files.at(name);
    if (c.fails(name)) {
      EXPECT_EQ(bytes, expected.substr(0, bytes.size())) << name;
    } else {
      EXPECT_EQ(bytes, expected) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDisk, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A --packets-csv file that cannot take its blocks is named like every
// failed output, keeps what it took before the failure, and the run's own
// files are still written in full.  The sample's rules and twenty times its
// trace make a CSV of about 3 MB, past the limit, and a visit log of about
// 800 KB, which like every report (at any capacity) stays below it.
TEST(PacketsCsv, BeyondTheFileSizeLimitIsNamedAndTheRunFails) {
  constexpr rlim_t kLimit = 1536 * 1024;
  constexpr int kCopies = 20;
  ScratchDir dir("disk-packets-csv");
  const std::filesystem::path sample =
      std::filesystem::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";
  std::filesystem::copy_file(sample / "MyFilters.txt", dir / "MyFilters.txt");
  const std::string trace = testsupport::readFile(sample / "MyFilters_trace.txt");
  std::string longer;
  for (int k = 0; k < kCopies; ++k) longer += trace;
  testsupport::writeFile(dir / "MyFilters_trace.txt", longer);
  const ChildResult run = testsupport::runChild(
      dir.path, SPLAYCLS_EXE,
      [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      },
      120, {"--no-pause", "--display", "none", "--console", "summary", "--packets-csv", "p.csv"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_EQ(run.err, (dir / "p.csv").string() + ": cannot write: File too large\n");
  const std::string visits = outputsIn(dir.path).at("memaccessperpacket.txt");
  EXPECT_EQ(std::count(visits.begin(), visits.end(), '\n'), 4850 * kCopies);
  const std::uintmax_t csvBytes = std::filesystem::file_size(dir / "p.csv");
  EXPECT_GT(csvBytes, 0u);
  EXPECT_LE(csvBytes, kLimit);
}

}  // namespace
