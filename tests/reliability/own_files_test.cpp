// A run writes only its own files.  It never writes over an input, the JSON
// summary never takes the place of an input or a report, a report name never
// leads out of the folder or blocks the run, two runs never share a folder,
// and a run that did not reach its end never leaves files that pass for a
// finished one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_fixtures.h"
#include "support/child_process.h"
#include "support/run_program.h"

namespace {

using namespace reliabilitytest;
using testsupport::RunResult;
using testsupport::ScratchDir;

// What one entry of a tree is: its kind, its bytes (a link: its target) and
// when it was last changed.
struct EntryState {
  char kind = '?';
  std::string content;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const EntryState&) const = default;
};

using TreeState = std::map<std::string, EntryState>;

// Every entry under `root`, links not followed.
TreeState treeState(const fs::path& root) {
  TreeState state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    EntryState& e = state[fs::relative(entry.path(), root).string()];
    e.modifiedSeconds = info.st_mtim.tv_sec;
    e.modifiedNanoseconds = info.st_mtim.tv_nsec;
    if (S_ISLNK(info.st_mode)) {
      e.kind = 'l';
      e.content = fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      e.kind = 'f';
      e.content = testsupport::readFile(entry.path());
    } else {
      e.kind = S_ISDIR(info.st_mode) ? 'd' : 'p';
    }
  }
  return state;
}

// "<WORK>" in a message stands for the run's folder.
std::string inWork(std::string text, const fs::path& work) {
  const std::string mark = "<WORK>";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
    text.replace(at, mark.size(), work.string());
  return text;
}

// A scratch folder with the run's folder `work` in it, holding the inputs
// and the files of a finished run, and a file outside it.
struct FinishedRun {
  ScratchDir base;
  fs::path work;
  fs::path outside;
  explicit FinishedRun(const std::string& name, const std::string& arguments = "")
      : base(name), work(base / "work"), outside(base / "outside.txt") {
    fs::create_directory(work);
    writeInputs(work);
    testsupport::writeFile(outside, "not the run's\n");
    const RunResult run = testsupport::runIn(work, SPLAYCLS_EXE, 60, arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
  }
};

// An exclusive lock on a folder or a file, as a run takes it.
struct FolderLock {
  int fd;
  explicit FolderLock(const fs::path& folder) : fd(::open(folder.c_str(), O_RDONLY)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~FolderLock() { ::close(fd); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
};

struct RefusedCase {
  const char* name;
  std::function<void(const fs::path& work)> prepare;  // after the finished run
  std::string arguments;
  const char* lockedFolder;  // or file, relative to the work folder; nullptr: none
  std::string out;
  std::string err;  // the whole error stream
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

void hardLink(const fs::path& work, const std::string& from, const std::string& to) {
  fs::remove(work / to);
  fs::create_hard_link(work / from, work / to);
}

const std::string kWouldWrite = ": the run would write over it\n";
const std::string kByALink = " (the same file, by a link)" + kWouldWrite;

const RefusedCase kRefusedCases[] = {
    {"InputHardLinkedToAReport",
     [](const fs::path& work) { hardLink(work, kFilterName, "displayFile.txt"); }, "", nullptr, "",
     "splaycls: the output file 'displayFile.txt' is the filter file 'MyFilters.txt'" + kByALink},
    {"ReportNameLinkedToTheTrace",
     [](const fs::path& work) {
       fs::remove(work / "timeFile.txt");
       fs::create_symlink(kTraceName, work / "timeFile.txt");
     },
     "", nullptr, "",
     "splaycls: the output file 'timeFile.txt' is the trace 'MyFilters_trace.txt'" + kByALink},
    {"InputLinkedIntoTheOutputFolder",
     [](const fs::path& work) {
       fs::create_directory(work / "R");
       fs::create_hard_link(work / kFilterName, work / "R" / "searchFile.txt");
     },
     "--out R", nullptr, "",
     "splaycls: the output file '<WORK>/R/searchFile.txt' is the filter file "
     "'<WORK>/MyFilters.txt'" +
         kByALink},
    {"SummaryHardLinkedToTheTrace",
     [](const fs::path& work) { hardLink(work, kTraceName, "s.json"); }, "--summary-json s.json",
     nullptr, "",
     "splaycls: the JSON summary '<WORK>/s.json' is the trace 'MyFilters_trace.txt'" + kByALink},
    {"SummaryThroughALinkedFolderOntoAReport",
     [](const fs::path& work) {
       fs::create_directory(work / "R");
       testsupport::writeFile(work / "R" / "timeFile.txt", "an earlier run's\n");
       fs::create_directory_symlink("R", work / "L");
     },
     "--out R --summary-json L/timeFile.txt", nullptr, "",
     "splaycls: the JSON summary '<WORK>/L/timeFile.txt' is the output file "
     "'<WORK>/R/timeFile.txt'" +
         kByALink},
    // A link at the summary's or the packets CSV's name, leading nowhere
    // yet, to a name the run will write: followed to where it leads.
    {"SummaryLinkToTheEndMarkNotThereYet",
     [](const fs::path& work) { fs::create_symlink("R/memorry.txt", work / "L"); },
     "--out R --summary-json L", nullptr, "",
     "splaycls: the JSON summary '<WORK>/L' is the output file '<WORK>/R/memorry.txt'" + kByALink},
    {"SummaryLinkToAReportNotThereYet",
     [](const fs::path& work) { fs::create_symlink("R/timeFile.txt", work / "L"); },
     "--out R --summary-json L", nullptr, "",
     "splaycls: the JSON summary '<WORK>/L' is the output file '<WORK>/R/timeFile.txt'" + kByALink},
    {"SummaryLinkToThePacketsCsvNotThereYet",
     [](const fs::path& work) { fs::create_symlink("p.csv", work / "L"); },
     "--summary-json L --packets-csv p.csv", nullptr, "",
     "splaycls: the packets CSV '<WORK>/p.csv' is the JSON summary '<WORK>/L'" + kByALink},
    {"PacketsCsvLinkThroughALinkToAReportNotThereYet",
     [](const fs::path& work) {
       fs::create_symlink("M", work / "P");
       fs::create_symlink(work / "R" / "port.txt", work / "M");
     },
     "--out R --packets-csv P", nullptr, "",
     "splaycls: the packets CSV '<WORK>/P' is the output file '<WORK>/R/port.txt'" + kByALink},
    {"PacketsCsvInUse",
     [](const fs::path& work) { testsupport::writeFile(work / "p.csv", "another run's\n"); },
     "--packets-csv p.csv", "p.csv", "start",
     "splaycls: the packets CSV '<WORK>/p.csv' is in use by another run; nothing was changed\n"},
    {"FolderInUse",
     {},
     "",
     ".",
     "start",
     "splaycls: the output folder '<WORK>' is in use by another run; nothing was changed\n"},
    {"OutputFolderInUse",
     [](const fs::path& work) {
       fs::create_directory(work / "R");
       testsupport::writeFile(work / "R" / "memorry.txt", "an earlier run's\n");
     },
     "--out R --summary-json R/s.json", "R", "start",
     "splaycls: the output folder '<WORK>/R' is in use by another run; nothing was changed\n"},
};

class RefusedOwnFiles : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOwnFiles, NamesTheClashAndChangesNothing) {
  const RefusedCase& c = GetParam();
  FinishedRun finished(std::string("own-refused-") + c.name);
  if (c.prepare) c.prepare(finished.work);
  backdateFiles(finished.work);
  const TreeState before = treeState(finished.base.path);
  std::optional<FolderLock> lock;
  if (c.lockedFolder != nullptr) lock.emplace(finished.work / c.lockedFolder);

  const RunResult run = testsupport::runIn(finished.work, SPLAYCLS_EXE, 60, c.arguments);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, inWork(c.err, finished.work));
  EXPECT_TRUE(treeState(finished.base.path) == before) << "a file was created or changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOwnFiles, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A report name that is not a regular file: a failed open like any other,
// and whatever it leads to is left alone.
struct NameCase {
  const char* name;
  const char* report;
  std::function<void(const fs::path& name)> make;
  const char* reason;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

void makeFifo(const fs::path& name) {
  ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
}

const NameCase kNameCases[] = {
    {"LinkToAFileOutside", "peymayeshFile.txt",
     [](const fs::path& name) { fs::create_symlink("../outside.txt", name); },
     "not a regular file (a symbolic link)"},
    {"LinkToAMissingFileOutside", "displayFile.txt",
     [](const fs::path& name) { fs::create_symlink("../absent.txt", name); },
     "not a regular file (a symbolic link)"},
    {"LinkToDevNull", "port.txt",
     [](const fs::path& name) { fs::create_symlink("/dev/null", name); },
     "not a regular file (a symbolic link)"},
    {"PipeWithoutAReader", "timeFile.txt", makeFifo, "not a regular file (a named pipe)"},
    {"PipeWithAReader", "searchFile.txt", makeFifo, "not a regular file (a named pipe)"},
};

class ReportNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReportNames, ThatAreNotRegularFilesFailTheirOpen) {
  const NameCase& c = GetParam();
  FinishedRun finished(std::string("own-names-") + c.name);
  fs::remove(finished.work / c.report);
  c.make(finished.work / c.report);
  const int reader = std::string(c.name) == "PipeWithAReader"
                         ? ::open((finished.work / c.report).c_str(), O_RDONLY | O_NONBLOCK)
                         : -1;
  TreeState before = treeState(finished.base.path);

  const RunResult run = testsupport::runIn(finished.work, SPLAYCLS_EXE, 60);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, std::string(c.report) + ": cannot open: " + c.reason + "\n");
  // The name and everything outside the folder are as they were; the other
  // reports were written again.
  TreeState after = treeState(finished.base.path);
  for (TreeState* state : {&before, &after}) {
    for (auto it = state->begin(); it != state->end();) {
      const bool writtenByTheRun =
          it->first == "work" || (it->first.starts_with("work/") && it->second.kind == 'f');
      it = writtenByTheRun ? state->erase(it) : std::next(it);
    }
  }
  EXPECT_TRUE(after == before) << "the name or a file outside the folder changed";
  // A run that lost a report leaves no mark of a finished one.
  EXPECT_FALSE(fs::exists(finished.work / "memorry.txt"));
  if (reader >= 0) {
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "the pipe's reader was written to";
    ::close(reader);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> temporaryFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// The JSON summary may go to a device or a pipe the user names: written
// there directly, never through a temporary name.
TEST(SummaryJson, GoesStraightToDevicesPipesAndTheConsole) {
  FinishedRun finished("own-json-special");
  const fs::path& work = finished.work;

  const RunResult toNull =
      testsupport::runIn(work, SPLAYCLS_EXE, 60, "--no-pause --summary-json /dev/null");
  EXPECT_EQ(toNull.exitStatus, 0) << toNull.err;
  EXPECT_EQ(toNull.err, "");
  struct stat null {};
  ASSERT_EQ(::lstat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));

  // The console is a file here: the document takes its place among the
  // console's text, which is kept whole, and the prompt follows it.
  const RunResult toConsole =
      testsupport::runIn(work, SPLAYCLS_EXE, 60, "--no-pause --summary-json /dev/stdout");
  EXPECT_EQ(toConsole.exitStatus, 0) << toConsole.err;
  EXPECT_TRUE(toConsole.out.starts_with("startReading Rules ...\n")) << toConsole.out.substr(0, 80);
  const std::size_t document = toConsole.out.find("{\n  \"format_version\": 2,\n");
  ASSERT_NE(document, std::string::npos);
  EXPECT_NE(toConsole.out.find("\"complete\": true", document), std::string::npos);
  EXPECT_TRUE(toConsole.out.ends_with("}\nPress any key to continue . . . \n"));

  // A FIFO with a reader takes the whole document; without one the summary
  // fails at once rather than waiting.
  const fs::path fifo = finished.base / "summary.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const RunResult toFifo = testsupport::runIn(work, SPLAYCLS_EXE, 60,
                                              "--no-pause --summary-json '" + fifo.string() + "'");
  EXPECT_EQ(toFifo.exitStatus, 0) << toFifo.err;
  std::string received;
  char buffer[4096];
  for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
    received.append(buffer, got);
  ::close(reader);
  EXPECT_TRUE(received.starts_with("{\n  \"format_version\": 2,\n  \"complete\": true,"))
      << received.substr(0, 80);
  EXPECT_TRUE(received.ends_with("}\n"));

  const RunResult noReader = testsupport::runIn(
      work, SPLAYCLS_EXE, 60, "--no-pause --summary-json '" + fifo.string() + "'");
  EXPECT_EQ(noReader.exitStatus, 1);
  EXPECT_EQ(noReader.err, "splaycls: cannot write the JSON summary '" + fifo.string() +
                              "': No such device or address\n");
  EXPECT_TRUE(temporaryFilesIn(finished.base.path).empty());
  EXPECT_TRUE(temporaryFilesIn(work).empty());
}

// A summary that cannot be written whole is not there at all, and neither
// is the earlier run's.  At the capacity of its two rules every report of
// the run stays below the limit, and only the summary goes past it.
TEST(SummaryJson, AFailedWriteLeavesNoDocument) {
  FinishedRun finished("own-json-failed", "--summary-json s.json");
  ASSERT_TRUE(fs::exists(finished.work / "s.json"));
  const testsupport::ChildResult run =
      testsupport::runChild(finished.work, SPLAYCLS_EXE,
                            [] {
                              ::signal(SIGXFSZ, SIG_IGN);
                              const rlimit limit{2048, 2048};
                              ::setrlimit(RLIMIT_FSIZE, &limit);
                            },
                            60, {"--no-pause", "--max-rules", "fit", "--summary-json", "s.json"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("splaycls: cannot write the JSON summary '" +
                         (finished.work / "s.json").string() + "': File too large\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(finished.work / "s.json"));
  EXPECT_TRUE(temporaryFilesIn(finished.work).empty());
}

// A run stopped after its outputs were opened leaves neither the earlier
// run's memorry.txt nor its summary.  The run is held mid-way by a console
// pipe that nobody reads: once the pipe is full, the repetition reports or
// the classification wait on it.
TEST(UnfinishedRun, LeavesNoFileOfAFinishedOne) {
  FinishedRun finished("own-unfinished", "--summary-json s.json");
  const fs::path& work = finished.work;
  ASSERT_TRUE(fs::exists(work / "memorry.txt"));
  ASSERT_TRUE(fs::exists(work / "s.json"));
  const fs::path sample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";
  fs::copy_file(sample / kFilterName, work / kFilterName, fs::copy_options::overwrite_existing);
  fs::copy_file(sample / kTraceName, work / kTraceName, fs::copy_options::overwrite_existing);

  int console[2];
  ASSERT_EQ(::pipe(console), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int devNull = ::open("/dev/null", O_RDWR);
    if (::chdir(work.c_str()) != 0) ::_exit(127);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(console[1], STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    ::execl(SPLAYCLS_EXE, SPLAYCLS_EXE, "--summary-json", "s.json", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(console[1]);
  // Waits until the run is blocked writing to its full console.
  const std::string writingTheConsole = std::to_string(SYS_write) + " 0x1 ";
  const fs::path syscall = "/proc/" + std::to_string(child) + "/syscall";
  const int capacity = ::fcntl(console[0], F_GETPIPE_SZ);
  bool blocked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!blocked && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int held = 0;
    ::ioctl(console[0], FIONREAD, &held);
    blocked = held > capacity / 2 && testsupport::readFile(syscall).starts_with(writingTheConsole);
  }
  EXPECT_TRUE(blocked) << "the run never waited on its console";
  if (blocked) {
    EXPECT_FALSE(fs::exists(work / "memorry.txt"));
    EXPECT_FALSE(fs::exists(work / "s.json"));
    EXPECT_TRUE(fs::exists(work / "displayFile.txt"));
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(console[0]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(work / "memorry.txt"));
  EXPECT_FALSE(fs::exists(work / "s.json"));
  EXPECT_TRUE(temporaryFilesIn(work).empty());
}

}  // namespace
