// Memory limits: a run under a 48 MB address-space limit.  Memory that runs
// out while an input is read ends the run with "Out of memory!" and status 1
// before any file is created; a huge token costs no memory, whether it is
// refused or never read.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ostream>
#include <string>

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
std::string packetsBeyondTheLimit() {
  constexpr std::size_t PACKETS = 2000000;
  const std::string packet = "0 0 0 0 0 0 0\n";
  std::string trace;
  trace.reserve(packet.size() * PACKETS);
  for (std::size_t k = 0; k < PACKETS; ++k) trace += packet;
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
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
  *out << c.name;
}

const MemoryCase kCases[] = {
    {"TraceBeyondTheLimit", [] { return kFilters; }, packetsBeyondTheLimit, 1, "Out of memory!\n"},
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
  writeInputs(dir.path, c.filters(), c.trace());
  const ChildResult run = testsupport::runChild(dir.path, SPLAYCLS_EXE, [] {
    const rlimit limit{kAddressSpace, kAddressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
  });
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, c.exitStatus);
  EXPECT_EQ(run.err, c.err);
  if (c.exitStatus != 0) {
    EXPECT_EQ(run.out, "start");
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{kFilterName, kTraceName}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryLimit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
