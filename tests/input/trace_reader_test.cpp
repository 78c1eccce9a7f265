// Reading the packet trace.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "input/input.h"
#include "support/reader_fixtures.h"
#include "support/run_program.h"

namespace {

using Numbers = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, std::uint32_t>;

Numbers numbersOf(const packetHeader& p) {
  return {p.srcIp, p.desIp, p.sp, p.dp, p.protocol, p.extra1, p.extra2};
}

std::vector<Numbers> parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<packetHeader> got;
  EXPECT_EQ(readPackets(in, got), "");
  std::vector<Numbers> all;
  for (const packetHeader& p : got) all.push_back(numbersOf(p));
  return all;
}

const Numbers FIRST{3232235777u, 167772161u, 1024, 80, 6, 0, 1};
const Numbers SECOND{1, 2, 3, 4, 17, 4294967295u, 7};

TEST(TraceReader, EveryCompleteGroupOfSevenIsOnePacket) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Numbers> packets;
  };
  const std::vector<Numbers> both = {FIRST, SECOND};
  const Case cases[] = {
      {"one packet per line", "3232235777 167772161 1024 80 6 0 1\n1 2 3 4 17 4294967295 7\n",
       both},
      {"last number is the last byte",
       "3232235777 167772161 1024 80 6 0 1\n1 2 3 4 17 4294967295 7", both},
      {"trailing blank lines",
       "3232235777\t167772161\t1024\t80\t6\t0\t1\n1\t2\t3\t4\t17\t4294967295\t7\n\n\n \t\n", both},
      {"two packets on one line", "3232235777 167772161 1024 80 6 0 1 1 2 3 4 17 4294967295 7\n",
       both},
      {"a packet over several lines",
       "3232235777\n167772161 1024\n80 6\n0\n1\n1 2 3 4 17 4294967295\n7", both},
      {"CRLF line ends", "3232235777 167772161 1024 80 6 0 1\r\n1 2 3 4 17 4294967295 7\r\n\r\n",
       both},
      {"leading zeros", "3232235777 167772161 01024 080 6 0 1\n01 02 03 04 017 04294967295 00007\n",
       both},
      {"incomplete last group dropped",
       "3232235777 167772161 1024 80 6 0 1\n1 2 3 4 17 4294967295\n",
       {FIRST}},
      {"a single number", "5", {}},
      {"empty file", "", {}},
      {"white space only", "\n\r\n\t \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text), c.packets);
  }
}

// The trace is read in chunks of 64 KB: blank padding of every length
// around that size puts the chunk boundary before, inside and after each
// number of both packets.
TEST(TraceReader, NumbersAcrossTheChunkBoundaryReadAsAnyOthers) {
  const std::string text = "3232235777 167772161 1024 80 6 0 1\n1 2 3 4 17 4294967295 7\n";
  constexpr std::size_t CHUNK = 65536;
  for (std::size_t shift = 0; shift <= text.size(); ++shift) {
    SCOPED_TRACE(shift);
    EXPECT_EQ(parse(std::string(CHUNK - shift, ' ') + text), (std::vector<Numbers>{FIRST, SECOND}));
  }
}

TEST(TraceReader, TooLongNumberAcrossTheChunkBoundaryIsCutAtTheSameByte) {
  const std::string zeros(80, '0');
  const std::string message =
      "MyFilters_trace.txt: packet 1, number 2 (destination address): bad "
      "token \"" +
      zeros.substr(0, 64) + "...\": longer than any valid token (64 bytes)";
  constexpr std::size_t CHUNK = 65536;
  for (std::size_t shift = 0; shift <= zeros.size() + 2; ++shift) {
    SCOPED_TRACE(shift);
    std::istringstream in(std::string(CHUNK - shift, '\n') + "1 " + zeros + " 3 4 5 6 7\n");
    std::vector<packetHeader> got;
    EXPECT_EQ(readPackets(in, got), message);
  }
}

TEST(TraceReader, ReaderReplacesWhatTheListHeld) {
  std::vector<packetHeader> got(5);
  std::istringstream in("1 2 3 4 5 6 7\n");
  ASSERT_EQ(readPackets(in, got), "");
  EXPECT_EQ(got.size(), 1u);
}

TEST(TraceReader, GeneratedTraceLoadsEveryPacketInFileOrder) {
  const auto dir = testsupport::sharedDataDir();
  if (dir.empty()) GTEST_SKIP() << "shared ClassBench data not present";
  std::ifstream file(dir / "acl1" / TRACE_FILE_NAME);
  std::vector<packetHeader> got;
  ASSERT_EQ(readPackets(file, got), "");
  ASSERT_EQ(got.size(), 4850u);
  EXPECT_EQ(numbersOf(got.front()), (Numbers{1105890042u, 2381320626u, 65535, 1521, 6, 0, 143}));
}

TEST(ReadTraceFile, FillsTheRunList) {
  testsupport::ScratchDir dir("load-packets");
  testsupport::writeFile(dir / TRACE_FILE_NAME, "3232235777 167772161 1024 80 6 0 1\n");
  packets.clear();
  ASSERT_FALSE(readTraceFile((dir / TRACE_FILE_NAME).string(), packets));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(numbersOf(packets[0]), FIRST);
}

}  // namespace
