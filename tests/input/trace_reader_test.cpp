// Reading the packet trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "input/input.h"
#include "support/reader_fixtures.h"
#include "support/run_program.h"

namespace {

using Numbers = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, std::uint32_t>;

// Reads packet traces in two ways and checks that both give the same packets. The one-pass readers
// fill a list from a stream or a path; readTrace first checks and counts the input, after which a
// cursor opened on its result hands out the packets block by block. A regular file is streamed
// again by that cursor, while the packets of a pipe are held in memory between the two steps.
// Packets are compared as tuples of their seven numbers, and the later tests also cover the digest
// and a file that changes between the passes.
Numbers numbersOf(const packetHeader& p) {
  return {p.srcIp, p.desIp, p.sp, p.dp, p.protocol, p.extra1, p.extra2};
}

// Fails the test if the reader returns a message, so it suits only valid traces, including those
// whose incomplete last group is dropped.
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
  // Line ends carry no meaning, as packets are formed by counting seven numbers. Leading zeros do
  // not switch to octal: "017" is 17, not 15, and "080" is 80. Six numbers at the end of the file
  // are dropped without a message.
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
    // The padding ends shift bytes before the boundary, so exactly the first shift bytes of the
    // text lie in the first chunk: none of them at 0, the whole text at the last step. The
    // parentheses around the expected value keep the macro from splitting it at its comma.
    EXPECT_EQ(parse(std::string(CHUNK - shift, ' ') + text), (std::vector<Numbers>{FIRST, SECOND}));
  }
}

TEST(TraceReader, TooLongNumberAcrossTheChunkBoundaryIsCutAtTheSameByte) {
  // Eighty zeros exceed the 64-byte limit by 16, so the message must show 64 of them and then
  // "...", wherever the token is divided.
  const std::string zeros(80, '0');
  const std::string message =
      "MyFilters_trace.txt: packet 1, number 2 (destination address): bad "
      "token \"" +
      zeros.substr(0, 64) + "...\": longer than any valid token (64 bytes)";
  constexpr std::size_t CHUNK = 65536;
  // The token starts two bytes after the padding, behind "1 ". At shift 2 the boundary lies just
  // before the first zero, and at 82 just after the last.
  for (std::size_t shift = 0; shift <= zeros.size() + 2; ++shift) {
    SCOPED_TRACE(shift);
    std::istringstream in(std::string(CHUNK - shift, '\n') + "1 " + zeros + " 3 4 5 6 7\n");
    std::vector<packetHeader> got;
    EXPECT_EQ(readPackets(in, got), message);
  }
}

TEST(TraceReader, ReaderReplacesWhatTheListHeld) {
  // Five packets are there beforehand, so a reader that appended would leave six.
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
  // The first packet is compared in full; for the others only the count is checked.
  EXPECT_EQ(numbersOf(got.front()), (Numbers{1105890042u, 2381320626u, 65535, 1521, 6, 0, 143}));
}

TEST(ReadTraceFile, FillsTheRunList) {
  testsupport::ScratchDir dir("load-packets");
  testsupport::writeFile(dir / TRACE_FILE_NAME, "3232235777 167772161 1024 80 6 0 1\n");
  packets.clear();
  // Reads into the program's own packet list, not a local one; false means that there was no
  // error.
  ASSERT_FALSE(readTraceFile((dir / TRACE_FILE_NAME).string(), packets));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(numbersOf(packets[0]), FIRST);
}

// Every packet a cursor hands over, block after block, and whether the pass
// ended early.
std::vector<Numbers> walk(TraceCursor& cursor, std::size_t& blocks) {
  std::vector<Numbers> all;
  blocks = 0;
  // An empty block ends the loop both at the end of the trace and after an error. Callers
  // therefore have to look at cursor.error afterwards to tell a complete pass from a stopped one.
  for (auto block = nextPackets(cursor); !block.empty(); block = nextPackets(cursor)) {
    ++blocks;
    for (const packetHeader& p : block) all.push_back(numbersOf(p));
  }
  return all;
}

// A trace file is checked and counted by the first pass and converted again
// by the cursor: the same packets as the one-pass reader, wherever the chunk
// boundaries fall, and the digest of its bytes.
TEST(TraceCursor, FileIsCountedThenStreamedAsTheReaderReadsIt) {
  testsupport::ScratchDir dir("trace-cursor");
  const std::string text = "3232235777 167772161 1024 80 6 0 1\n1 2 3 4 17 4294967295 7\n";
  const std::vector<Numbers> both = {FIRST, SECOND};
  constexpr std::size_t CHUNK = 65536;
  // Steps of three keep the number of large files down while still moving the boundary through the
  // text.
  for (std::size_t shift = 0; shift <= text.size(); shift += 3) {
    SCOPED_TRACE(shift);
    // Two chunks' worth of packets first, so that the cursor hands over more than one block.
    const std::string lead = testsupport::repeated("1 2 3 4 17 4294967295 7\n", 2 * CHUNK / 24);
    // The lead is 131072 / 24 = 5461 packets of 24 bytes, or 131064 bytes, 8 short of two chunks.
    // With the padding, the boundary at 196608 falls 8 + shift bytes into the final text.
    const std::string all = lead + std::string(CHUNK - shift, ' ') + text;
    testsupport::writeFile(dir / TRACE_FILE_NAME, all);
    TraceInput trace;
    // Starts with three entries to show that readTrace empties the list for a file.
    std::vector<packetHeader> held(3);
    ASSERT_FALSE(readTrace((dir / TRACE_FILE_NAME).string(), trace, held));
    EXPECT_TRUE(trace.streamed);
    EXPECT_TRUE(held.empty()) << "a trace file is never held";
    // 5461 packets from the lead and two from the final text make 5463.
    EXPECT_EQ(trace.packetCount, 2 * CHUNK / 24 + 2);
    // The digest covers the whole file, padding included, and not just the bytes of the numbers.
    EXPECT_EQ(trace.digest.bytes, all.size());
    TraceCursor cursor = openTraceCursor(trace, held);
    std::size_t blocks = 0;
    const std::vector<Numbers> got = walk(cursor, blocks);
    // Checked before the packets, since a pass that stopped early would also return a shorter
    // list.
    EXPECT_EQ(cursor.error, "");
    EXPECT_GT(blocks, 1u);
    // The one-pass reader provides the expected packets; the next line compares the last two with
    // literal values, so that the two readers cannot simply agree on a wrong result.
    EXPECT_EQ(got, parse(all));
    EXPECT_EQ(std::vector<Numbers>(got.end() - 2, got.end()), both);
  }
}

TEST(TraceCursor, DigestIsTheFilesSha256) {
  testsupport::ScratchDir dir("trace-digest");
  testsupport::writeFile(dir / TRACE_FILE_NAME, "1 2 3 4 5 6 7\n");
  TraceInput trace;
  std::vector<packetHeader> held;
  ASSERT_FALSE(readTrace((dir / TRACE_FILE_NAME).string(), trace, held));
  EXPECT_EQ(trace.digest.sha256,
            "2d3fcf25b8bf7be4818270b2012897aaa124a6e725e127713ff9072747f2ec5d");
  EXPECT_EQ(trace.digest.bytes, 14u);
  // Computes the digest apart from any parsing, which shows that the one gathered during the first
  // pass describes the same bytes.
  const InputDigest whole = digestFile((dir / TRACE_FILE_NAME).string());
  EXPECT_EQ(whole.sha256, trace.digest.sha256);
  EXPECT_EQ(whole.bytes, 14u);
  EXPECT_EQ(digestFile(dir.path.string()).sha256, "") << "a folder has no digest";
}

// A pipe can be read once: its packets are held, with no room to spare, and
// the cursor walks them; a pipe has no digest.
TEST(TraceCursor, PipeIsHeldWithTheCapacityItNeeds) {
  // 5000 lines of 35 bytes make 175000 bytes, more than a pipe holds by default on Linux, so the
  // text cannot be written in full before the reading starts.
  const std::string text = testsupport::repeated("3232235777 167772161 1024 80 6 0 1\n", 5000);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Writes from a second thread while readTrace reads in this one. Closing the write end
  // afterwards is what lets the reader see the end of the input.
  std::thread writer([&] {
    for (std::size_t at = 0; at < text.size();) {
      // A write may accept only part of the data, so the loop moves on by the number of bytes
      // taken and gives up on an error.
      const ssize_t wrote = ::write(ends[1], text.data() + at, text.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    ::close(ends[1]);
  });
  TraceInput trace;
  std::vector<packetHeader> held;
  // The path names the open read end of the pipe, so readTrace can take it like any other file
  // name.
  const auto error = readTrace("/dev/fd/" + std::to_string(ends[0]), trace, held);
  // Joined before the first fatal check: an early return from the test with the thread still
  // joinable would terminate the whole test program.
  writer.join();
  ::close(ends[0]);
  ASSERT_FALSE(error);
  EXPECT_FALSE(trace.streamed);
  EXPECT_EQ(trace.packetCount, 5000u);
  EXPECT_EQ(held.size(), 5000u);
  // The list may be large, so its capacity must equal its size, with nothing left over from
  // growing.
  EXPECT_EQ(held.capacity(), held.size());
  EXPECT_EQ(trace.digest.sha256, "");
  EXPECT_EQ(trace.digest.bytes, 0u);
  // The cursor is opened as it is for a file, but here it takes its packets from held, which must
  // therefore stay alive during the walk.
  TraceCursor cursor = openTraceCursor(trace, held);
  std::size_t blocks = 0;
  EXPECT_EQ(walk(cursor, blocks), std::vector<Numbers>(5000, FIRST));
  EXPECT_EQ(cursor.error, "");
}

// A trace file that is no longer the one the first pass checked stops the
// later pass with a message instead of classifying other packets.
TEST(TraceCursor, FileChangedAfterTheFirstPassStopsThePass) {
  namespace fs = std::filesystem;
  testsupport::ScratchDir dir("trace-changed");
  const fs::path path = dir / TRACE_FILE_NAME;
  const std::string text = "1 2 3 4 5 6 7\n8 9 10 11 12 13 14\n";
  // The change is a plain function pointer; the lambdas below capture nothing and convert to it.
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
  };
  // The rows differ in what they leave unchanged. The bad token keeps the size and gets a time one
  // second later, so that the change does not depend on how finely the file system records times.
  // The replacement has the very same bytes but is a different file, and it must be refused as
  // well.
  const Case cases[] = {
      {"a packet added",
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << "1 1 1 1 1 1 1\n"; }},
      {"a bad token, same size",
       [](const fs::path& p) {
         const auto when = fs::last_write_time(p);
         testsupport::writeFile(p, "1 2 3 4 5 6 x\n8 9 10 11 12 13 14\n");
         fs::last_write_time(p, when + std::chrono::seconds(1));
       }},
      {"replaced by another file",
       [](const fs::path& p) {
         testsupport::writeFile(p.string() + ".new", "1 2 3 4 5 6 7\n8 9 10 11 12 13 14\n");
         fs::rename(p.string() + ".new", p);
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, because the one before has altered, replaced or removed the
    // file.
    testsupport::writeFile(path, text);
    TraceInput trace;
    std::vector<packetHeader> held;
    ASSERT_FALSE(readTrace(path.string(), trace, held));
    // The change falls between the two passes: the trace has been checked and counted, but the
    // cursor is not open yet.
    c.change(path);
    TraceCursor cursor = openTraceCursor(trace, held);
    std::size_t blocks = 0;
    walk(cursor, blocks);
    // All four changes give the same message, even the bad token and the removed file, which would
    // have messages of their own in a first pass. The packets that walk returned before the stop
    // are ignored.
    EXPECT_EQ(cursor.error, traceChangedMessage(path.string()));
  }
}

}  // namespace
