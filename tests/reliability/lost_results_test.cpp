// A run's results are never lost and never pass for something they are not:
// a trace that changes under the run, in place or before the comparison,
// leaves no summary; a lost output leaves no mark of a finished run; the
// files beside a summary belong to its run; and what can never be a file is
// refused before anything is made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_fixtures.h"
#include "support/child_process.h"
#include "support/run_program.h"

namespace {

using namespace reliabilitytest;
using testsupport::ChildResult;
using testsupport::RunResult;
using testsupport::ScratchDir;

const fs::path kSample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";

void copySample(const fs::path& dir) {
  fs::copy_file(kSample / kFilterName, dir / kFilterName, fs::copy_options::overwrite_existing);
  fs::copy_file(kSample / kTraceName, dir / kTraceName, fs::copy_options::overwrite_existing);
}

// The real program with its console on a small pipe that the test reads
// only when it wants the run to go on: a run that has written a page more
// than was read waits, and the test can change its inputs meanwhile.
struct HeldRun {
  pid_t child = -1;
  int console = -1;
  fs::path errFile;
  std::string seen;

  HeldRun(const fs::path& work, const std::vector<std::string>& arguments)
      : errFile(work.string() + ".stderr") {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
    std::vector<const char*> argv{SPLAYCLS_EXE};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    child = ::fork();
    if (child == 0) {
      const int devNull = ::open("/dev/null", O_RDONLY);
      const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (::chdir(work.c_str()) != 0 || devNull < 0 || err < 0) ::_exit(127);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(fds[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::close(fds[0]);
      ::execv(SPLAYCLS_EXE, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(fds[1]);
    console = fds[0];
  }

  // Reads the console until `text` has come.
  void readUntil(const std::string& text) {
    char buffer[512];
    while (seen.find(text) == std::string::npos) {
      const ssize_t got = ::read(console, buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_NE(seen.find(text), std::string::npos) << "the console never said " << text;
  }

  // Whether the run waits on its full console.
  bool waitsOnTheConsole() {
    const std::string writingTheConsole = std::to_string(SYS_write) + " 0x1 ";
    const fs::path syscall = "/proc/" + std::to_string(child) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (testsupport::readFile(syscall).starts_with(writingTheConsole)) return true;
    }
    return false;
  }

  // Lets the run go to its end; returns its exit status.
  int finish() {
    char buffer[4096];
    while (::read(console, buffer, sizeof buffer) > 0) {
    }
    ::close(console);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string err() const { return testsupport::readFile(errFile); }
  ~HeldRun() { fs::remove(errFile); }
};

// A trace that changes while a run is held: in place, to the same size and
// modification time, before the classification; or replaced by another file
// during the classification, so that only the comparison's pass sees it.
// Either way the run ends as a changed trace, and leaves no summary and no
// comparison CSV.
struct ChangeCase {
  const char* name;
  const char* heldAfter;  // console text before the change; "" for the first wait
  std::function<void(const fs::path& trace)> change;
  const char* messagePrefix;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

// One digit of the first packet made another: the same size, other packets.
std::string withOneDigitChanged(std::string text) {
  const std::size_t at = text.find_first_of("12345678");
  text[at] = static_cast<char>(text[at] + 1);
  return text;
}

void rewriteInPlaceKeepingTheTime(const fs::path& trace) {
  struct stat before {};
  ASSERT_EQ(::stat(trace.c_str(), &before), 0);
  const std::string changed = withOneDigitChanged(testsupport::readFile(trace));
  const int fd = ::open(trace.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

void replaceByAnotherFile(const fs::path& trace) {
  const fs::path other = trace.string() + ".new";
  testsupport::writeFile(other, withOneDigitChanged(testsupport::readFile(trace)));
  fs::rename(other, trace);
}

const ChangeCase kChangeCases[] = {
    {"RewrittenInPlaceBeforeTheClassification", "", rewriteInPlaceKeepingTheTime, ""},
    {"ReplacedBeforeTheComparison", "\n\nClassifying...\n", replaceByAnotherFile, "compare: "},
};

class ChangedTrace : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedTrace, EndsTheRunWithoutASummary) {
  const ChangeCase& c = GetParam();
  ScratchDir dir(std::string("lost-changed-") + c.name);
  copySample(dir.path);
  testsupport::writeFile(dir / "s.json", "an earlier run's\n");
  testsupport::writeFile(dir / "s-compare.csv", "an earlier run's\n");
  HeldRun run(dir.path, {"--no-pause", "--compare", "--summary-json", "s.json"});
  if (*c.heldAfter != '\0') run.readUntil(c.heldAfter);
  const bool held = run.waitsOnTheConsole();
  EXPECT_TRUE(held) << "the run never waited on its console";
  if (held) c.change(dir / kTraceName);
  EXPECT_EQ(run.finish(), 1);
  EXPECT_NE(run.err().find(std::string(c.messagePrefix) + kTraceName +
                           ": the file changed while the run was reading it\n"),
            std::string::npos)
      << run.err();
  EXPECT_FALSE(fs::exists(dir / "s.json"));
  EXPECT_FALSE(fs::exists(dir / "s-compare.csv"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedTrace, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An output that fails: the run leaves neither memorry.txt nor a summary,
// the marks that say every output was written, even where they were
// earlier run's.
struct LostCase {
  const char* name;
  testsupport::ChildSetup setup;
  const char* lost;  // a line of the error stream
};

void PrintTo(const LostCase& c, std::ostream* out) {
  *out << c.name;
}

const LostCase kLostCases[] = {
    {"AReportPastTheFileSizeLimit",
     [] {
       ::signal(SIGXFSZ, SIG_IGN);
       const rlimit limit{4096, 4096};
       ::setrlimit(RLIMIT_FSIZE, &limit);
     },
     "displayFile.txt: cannot write: File too large\n"},
    {"AConsoleWithoutAReader",
     [] {
       ::signal(SIGPIPE, SIG_IGN);
       int fds[2];
       if (::pipe(fds) != 0) ::_exit(127);
       ::close(fds[0]);
       ::dup2(fds[1], STDOUT_FILENO);
     },
     "standard output: cannot write: Broken pipe\n"},
};

class LostOutput : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostOutput, LeavesNoMarkOfAFinishedRun) {
  const LostCase& c = GetParam();
  ScratchDir dir(std::string("lost-output-") + c.name);
  copySample(dir.path);
  const RunResult earlier =
      testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, "--no-pause --summary-json s.json");
  ASSERT_EQ(earlier.exitStatus, 0) << earlier.err;
  const ChildResult run = testsupport::runChild(dir.path, SPLAYCLS_EXE, c.setup, 60,
                                                {"--no-pause", "--summary-json", "s.json"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(c.lost), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "memorry.txt"));
  EXPECT_FALSE(fs::exists(dir / "s.json"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LostOutput, ::testing::ValuesIn(kLostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The comparison CSV beside a summary is this run's or none: a run without
// --compare takes the earlier one away with the earlier summary.
TEST(ComparisonCsv, GoesWithTheSummaryOfARunWithoutCompare) {
  ScratchDir dir("lost-compare-csv");
  copySample(dir.path);
  const RunResult compared =
      testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, "--no-pause --compare --summary-json s.json");
  ASSERT_EQ(compared.exitStatus, 0) << compared.err;
  ASSERT_TRUE(fs::exists(dir / "s-compare.csv"));
  const RunResult plain =
      testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, "--no-pause --summary-json s.json");
  EXPECT_EQ(plain.exitStatus, 0) << plain.err;
  EXPECT_TRUE(fs::exists(dir / "s.json"));
  EXPECT_FALSE(fs::exists(dir / "s-compare.csv"));
}

// A folder where the comparison CSV must go is refused with the usage line
// before anything is made.
TEST(ComparisonCsv, OntoAFolderIsRefusedUpFront) {
  ScratchDir dir("lost-compare-folder");
  copySample(dir.path);
  fs::create_directory(dir / "s-compare.csv");
  const RunResult run =
      testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, "--no-pause --compare --summary-json s.json");
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(run.err.starts_with(
      "splaycls: the comparison CSV 's-compare.csv' is a directory\nusage: splaycls "))
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(namesIn(dir.path),
            (std::vector<std::string>{kFilterName, kTraceName, "s-compare.csv"}));
}

// The summary on the error stream comes after what the stream holds: the
// verify line is kept.
TEST(SummaryJson, OnTheErrorStreamFollowsItsText) {
  ScratchDir dir("lost-summary-stderr");
  copySample(dir.path);
  const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 60,
                                           "--no-pause --verify --summary-json /dev/stderr");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(run.err.starts_with("verify: ")) << run.err.substr(0, 80);
  const std::size_t document = run.err.find("\n{\n  \"format_version\": 2,\n  \"complete\": true,");
  EXPECT_NE(document, std::string::npos) << run.err.substr(0, 200);
  EXPECT_TRUE(run.err.ends_with("}\n"));
}

// A file the user names that is a device: the failed open names its kind.
TEST(PacketsCsv, OnADeviceNamesItsKind) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  ScratchDir dir("lost-packets-device");
  copySample(dir.path);
  const RunResult run =
      testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, "--no-pause --packets-csv /dev/full");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "/dev/full: cannot open: not a regular file (a character device)\n");
}

}  // namespace
