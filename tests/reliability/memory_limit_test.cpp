// Memory limits: a run under a 48 MB address-space limit.  A trace file is
// never held, so one larger than the limit runs to its end; a trace that must
// be held (it comes through a pipe) and does not fit ends the run with "Out
// of memory!" and status 1 before any file is created; a huge token costs no
// memory, whether it is refused or never read.
//
// Trees estimated beyond what the limit leaves are named on the error stream
// before the build; the run goes on, and only fails if it really runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_fixtures.h"
#include "support/child_process.h"

#if defined(__SANITIZE_ADDRESS__)
#define SPLAYCLS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPLAYCLS_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using namespace reliabilitytest;
using testsupport::ChildResult;
using testsupport::ScratchDir;

constexpr rlim_t kAddressSpace = rlim_t{48} << 20;

// More packets than the limit holds: their records alone take 56 MB.
constexpr std::size_t kPacketsBeyondTheLimit = 2000000;
std::string packetsBeyondTheLimit() {
  const std::string packet = "0 0 0 0 0 0 0\n";
  std::string trace;
  trace.reserve(packet.size() * kPacketsBeyondTheLimit);
  for (std::size_t k = 0; k < kPacketsBeyondTheLimit; ++k) trace += packet;
  return trace;
}

// A token larger than the limit.
std::string hugeToken(char c) {
  return std::string(std::size_t{64} << 20, c);
}

const std::string kFilterLine = kFilters.substr(0, kFilters.find('\n') + 1);

// The inputs are made when a case runs, not when the cases are listed.
struct MemoryCase {
  const char* name;
  std::string (*filters)();
  std::string (*trace)();
  int exitStatus;
  std::string err;  // the whole error stream
  // The trace reaches the run through a pipe (its standard input), not as a file.
  bool throughAPipe = false;
};

// What a completed run of the beyond-the-limit trace is started with: the
// display and the per-packet console lines would only make the case slow.
const std::vector<std::string> kBatchArguments = {"--display", "none", "--console", "summary",
                                                  "--no-pause"};

void PrintTo(const MemoryCase& c, std::ostream* out) {
  *out << c.name;
}

const MemoryCase kCases[] = {
    {"TraceFileBeyondTheLimit", [] { return kFilters; }, packetsBeyondTheLimit, 0, ""},
    {"PipedTraceBeyondTheLimit", [] { return kFilters; }, packetsBeyondTheLimit, 1,
     "Out of memory!\n", true},
    // The trace is refused at its first token: no room is set aside for the
    // packets that follow it.
    {"LongTraceWithABadFirstToken", [] { return kFilters; },
     [] { return "x " + packetsBeyondTheLimit(); }, 1,
     "MyFilters_trace.txt: packet 1, number 1 (source address): bad token \"x\": expected an "
     "unsigned decimal number 0-4294967295\n"},
    {"HugeTraceToken", [] { return kFilters; }, [] { return "1 " + hugeToken('7') + "\n"; }, 1,
     "MyFilters_trace.txt: packet 1, number 2 (destination address): bad token \"" +
         std::string(64, '7') + "...\": longer than any valid token (64 bytes)\n"},
    {"HugeSeparatorToken",
     [] {
       const std::size_t colon = kFilterLine.find(':');
       return kFilterLine.substr(0, colon) + hugeToken(':') + kFilterLine.substr(colon + 1);
     },
     [] { return kTrace; }, 0, ""},
};

class MemoryLimit : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryLimit, RunEndsWithItsMessageAndNoFileOfARefusedRun) {
#ifdef SPLAYCLS_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
  const MemoryCase& c = GetParam();
  ScratchDir dir(std::string("memory-") + c.name);
  const std::string trace = c.trace();
  writeInputs(dir.path, c.filters(), c.throughAPipe ? "" : trace);
  std::vector<std::string> arguments;
  std::thread writer;
  const std::string fifo = (dir.path / "trace.fifo").string();
  if (c.throughAPipe) {
    // The run's standard input is a FIFO that a thread fills; a run that
    // gives up early only makes the thread's writes fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    writer = std::thread([&fifo, &trace] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      for (std::size_t at = 0; fd >= 0 && at < trace.size();) {
        const ssize_t wrote = ::write(fd, trace.data() + at, trace.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
      if (fd >= 0) ::close(fd);
    });
    arguments = {"--trace", "/dev/stdin"};
  } else if (c.exitStatus == 0) {
    arguments = kBatchArguments;
  }
  const ChildResult run = testsupport::runChild(
      dir.path, SPLAYCLS_EXE,
      [&fifo, &c] {
        const rlimit limit{kAddressSpace, kAddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
        if (c.throughAPipe) ::dup2(::open(fifo.c_str(), O_RDONLY), STDIN_FILENO);
      },
      60, arguments);
  if (writer.joinable()) writer.join();
  if (c.throughAPipe) std::filesystem::remove(fifo);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.err, c.err);
  if (c.exitStatus == 0 && trace.size() > kTrace.size()) {
    const std::string log = testsupport::readFile(dir.path / "memaccessperpacket.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
              static_cast<std::ptrdiff_t>(kPacketsBeyondTheLimit))
        << "every packet classified";
  }
  if (c.exitStatus != 0) {
    EXPECT_EQ(run.out, "start");
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{kFilterName, kTraceName}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryLimit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 10,000 rules at a capacity of 32,768: estimated at 65 MB of trees, more
// than the whole limit.  The same rule 10,000 times makes a dozen nodes,
// which fit; 10,000 different source ranges make 20,000 nodes of 4 KB,
// which do not.
std::string rulesOf(bool different) {
  std::string rules;
  for (int k = 0; k < 10000; ++k) {
    rules += "@10." + std::to_string(different ? k / 256 : 1) + "." +
             std::to_string(different ? k % 256 : 0) + ".0/24\t" +
             kFilterLine.substr(kFilterLine.find('\t') + 1);
  }
  return rules;
}

struct EstimateCase {
  const char* name;
  bool differentRules;
  bool compare;
  int exitStatus;
  std::string warning;  // a pattern: the room left under the limit varies
  std::string after;    // what the error stream holds after the warning
};

void PrintTo(const EstimateCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kRoom = "more than the [0-9.]+ MB left under the address-space limit; ";

const EstimateCase kEstimateCases[] = {
    {"FitsDespiteTheEstimate", false, false, 0,
     "splaycls: warning: the trees of 10000 rules at a capacity of 32768 may take about 65 MB, " +
         kRoom + "--max-rules fit lowers it to about 20 MB; the run goes on\n",
     ""},
    // The comparison's policies, built one at a time, need no more.
    {"ComparisonFitsDespiteTheEstimate", false, true, 0,
     "splaycls: warning: the trees of 10000 rules at a capacity of 32768 may take about 65 MB, " +
         kRoom + "--max-rules fit lowers it to about 20 MB; the run goes on\n",
     "compare: 1 packets, differences from splay: frozen 0, balanced 0, linear 0, list 0, tss "
     "0\n"},
    {"RunsOutAfterTheWarning", true, false, 1,
     "splaycls: warning: the trees of 10000 rules at a capacity of 32768 may take about 65 MB, " +
         kRoom + "--max-rules fit lowers it to about 20 MB; the run goes on\n",
     "Out of memory!\n"},
};

class EstimateBeyondTheLimit : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateBeyondTheLimit, WarnsBeforeTheBuildAndGoesOn) {
#ifdef SPLAYCLS_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
  const EstimateCase& c = GetParam();
  ScratchDir dir(std::string("memory-estimate-") + c.name);
  writeInputs(dir.path, rulesOf(c.differentRules), kTrace.substr(0, kTrace.find('\n') + 1));
  std::vector<std::string> arguments = kBatchArguments;
  arguments.insert(arguments.end(), {"--max-rules", "32768"});
  if (c.compare) arguments.push_back("--compare");
  const ChildResult run = testsupport::runChild(
      dir.path, SPLAYCLS_EXE,
      [] {
        const rlimit limit{kAddressSpace, kAddressSpace};
        ::setrlimit(RLIMIT_AS, &limit);
      },
      60, arguments);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex(c.warning + c.after))) << run.err;
  // Said before the build: a run that goes on writes every report, one
  // that runs out has written none of the build's.
  const std::string heights = testsupport::readFile(dir.path / "searchFile.txt");
  if (c.exitStatus == 0) {
    EXPECT_TRUE(fs::exists(dir.path / "memorry.txt"));
    EXPECT_NE(heights.find("hieght src bad az search:"), std::string::npos) << heights;
  } else {
    EXPECT_EQ(heights, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimateBeyondTheLimit, ::testing::ValuesIn(kEstimateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
