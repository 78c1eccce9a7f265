// The blocks of the per-packet files: written at packet boundaries only, once
// the display holds DISPLAY_BLOCK_BYTES or after BLOCK_PACKETS packets, the
// rest at the end; a block for a file of the run goes straight to it, and a
// failure to write it is kept in the file's record.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "report/report.h"
#include "report_test_support.h"

namespace {

struct HeldFiles {
  std::ostringstream display, log, csv;
  PacketFiles files = packetFilesOver({display}, {log}, {csv});
};

// The text the writer holds from byte `from` on.
std::string heldFrom(const BlockWriter& writer, std::size_t from) {
  return {writer.text.data.get() + from, writer.text.size - from};
}

// One packet's lines: a no-match block, and in a large packet 14,000 more
// bytes of display, as a few long rule lists would make.
void writePacket(PacketFiles& files, long long number, bool large) {
  writeNoMatchBlock(files.display.text, number);
  if (large) appendText(files.display.text, std::string(14000, 'R'));
  writeVisitLine(files.memAccessLog.text, static_cast<std::uint64_t>(number));
  writePacketsCsvLine(files.packetsCsv.text, number, 0, {1, 2, 3, 4, 5}, 6, 7);
}

struct BlockCase {
  const char* name;
  bool large;
  int packets;
  int blocksBeforeTheEnd;  // blocks written by endPacket alone
};

void PrintTo(const BlockCase& c, std::ostream* out) {
  *out << c.name;
}

class PacketBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(PacketBlocks, GoOutAtPacketBoundariesOnlyAndTheRestAtTheEnd) {
  const BlockCase& c = GetParam();
  HeldFiles run;
  // Everything written for the packets so far, and what the files held at
  // the last block.
  std::string allDisplay, allLog, allCsv;
  std::streamoff displayWritten = 0, logWritten = 0, csvWritten = 0;
  std::size_t packetsHeld = 0;
  int blocks = 0;
  for (int p = 1; p <= c.packets; ++p) {
    const std::size_t displayHeld = run.files.display.text.size;
    const std::size_t logHeld = run.files.memAccessLog.text.size;
    const std::size_t csvHeld = run.files.packetsCsv.text.size;
    writePacket(run.files, p, c.large);
    allDisplay += heldFrom(run.files.display, displayHeld);
    allLog += heldFrom(run.files.memAccessLog, logHeld);
    allCsv += heldFrom(run.files.packetsCsv, csvHeld);
    ++packetsHeld;
    const bool full =
        run.files.display.text.size >= DISPLAY_BLOCK_BYTES || packetsHeld == BLOCK_PACKETS;
    endPacket(run.files);
    if (full) {
      ++blocks;
      packetsHeld = 0;
      ASSERT_EQ(run.display.str(), allDisplay) << "packet " << p;
      ASSERT_EQ(run.log.str(), allLog) << "packet " << p;
      ASSERT_EQ(run.csv.str(), allCsv) << "packet " << p;
      ASSERT_EQ(run.files.display.text.size + run.files.memAccessLog.text.size +
                    run.files.packetsCsv.text.size,
                0u);
      displayWritten = run.display.tellp();
      logWritten = run.log.tellp();
      csvWritten = run.csv.tellp();
    } else {
      ASSERT_EQ(run.display.tellp(), displayWritten) << "packet " << p;
      ASSERT_EQ(run.log.tellp(), logWritten) << "packet " << p;
      ASSERT_EQ(run.csv.tellp(), csvWritten) << "packet " << p;
    }
  }
  EXPECT_EQ(blocks, c.blocksBeforeTheEnd);
  writeHeldPackets(run.files);
  EXPECT_EQ(run.display.str(), allDisplay);
  EXPECT_EQ(run.log.str(), allLog);
  EXPECT_EQ(run.csv.str(), allCsv);
}

// 75 large packets fill a block.
INSTANTIATE_TEST_SUITE_P(Sizes, PacketBlocks,
                         ::testing::Values(BlockCase{"small_packets_by_count", false,
                                                     2 * BLOCK_PACKETS + 100, 2},
                                           BlockCase{"large_packets_by_size", true, 200, 2},
                                           BlockCase{"fewer_than_a_block", false, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FileCase {
  const char* name;
  const char* path;
  const char* heldLine;              // written through the file's stream before the blocks
  int error;                         // the file's recorded failure after both blocks
  const char* step;                  // and its step
  const char* text;                  // what the file holds, when it is a plain file
  rlim_t sizeLimit = RLIM_INFINITY;  // the most bytes a file may grow to meanwhile
};

// Files of the process cannot grow past `bytes` while it lives: a write past
// it fails with EFBIG, as a write to a full disk fails with ENOSPC, after
// the bytes that still fit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit limit{std::min(bytes, saved_.rlim_max), saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int);
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class BlocksToAFile : public ::testing::TestWithParam<FileCase> {};

// Both blocks go to the file, after a line its stream still held; on a file
// that cannot grow past 1,000 bytes the first block fails and the file takes
// nothing more; a file that could not be opened keeps its open failure.
TEST_P(BlocksToAFile, WritesTheBlocksOrRecordsTheFirstFailure) {
  const FileCase& c = GetParam();
  reporttest::InScratchDir scratch("blocks");
  OutputFile& file = openOutput(c.path);
  file.stream << c.heldLine;
  BlockWriter writer{{file.stream, &file}, {}};
  {
    const FileSizeLimit limit(c.sizeLimit);
    for (std::size_t size : {5000, 10}) {
      appendText(writer.text, std::string(size, 'x'));
      writeBlock(writer);
      EXPECT_EQ(writer.text.size, 0u);
    }
    closeOutput(file);
  }
  EXPECT_EQ(file.error, c.error);
  if (c.error != 0) {
    EXPECT_STREQ(file.failedStep, c.step);
  }
  if (c.text != nullptr) {
    EXPECT_EQ(scratch.read(c.path), c.text);
  }
  std::ostringstream forgotten;
  writeOutputFailures(forgotten);
}

const std::string kBothBlocks = "held\n" + std::string(5010, 'x');
const std::string kWhatFits = std::string(1000, 'x');

INSTANTIATE_TEST_SUITE_P(Files, BlocksToAFile,
                         ::testing::Values(FileCase{"plain_file", "blocks.txt", "held\n", 0,
                                                    nullptr, kBothBlocks.c_str()},
                                           FileCase{"file_that_cannot_grow", "blocks.txt", "",
                                                    EFBIG, "write", kWhatFits.c_str(), 1000},
                                           FileCase{"never_opened", "no/such/dir/blocks.txt",
                                                    "held\n", ENOENT, "open", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
