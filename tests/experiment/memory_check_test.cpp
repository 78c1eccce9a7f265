// The warning before a build that may not fit: where the room comes from,
// when the estimate exceeds it, and what the warning offers to lower it.
#include "experiment/memory_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "classifier/classifier.h"

namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

struct MeminfoCase {
  const char* name;
  const char* text;
  std::optional<std::uint64_t> bytes;
};

const MeminfoCase kMeminfo[] = {
    {"Linux",
     "MemTotal:       24000000 kB\nMemFree:         1000000 kB\n"
     "MemAvailable:   20971520 kB\nBuffers:           10000 kB\n",
     std::uint64_t{20971520} * 1024},
    {"LastLineWithoutEnd", "MemFree: 1 kB\nMemAvailable: 8 kB", 8192},
    {"OlderKernelWithoutIt", "MemTotal: 24000000 kB\nMemFree: 1000000 kB\n", std::nullopt},
    {"NotANumber", "MemAvailable: many kB\n", std::nullopt},
    {"AnotherUnit", "MemAvailable: 8 MB\n", std::nullopt},
    {"Empty", "", std::nullopt},
};

TEST(MemoryRoom, ReadsMemAvailableInBytes) {
  for (const MeminfoCase& c : kMeminfo) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(memAvailableOf(c.text), c.bytes);
  }
}

TEST(MemoryRoom, TakesTheLowerFigureAndNamesIt) {
  const auto room = lowerRoom(100 * MIB, 40 * MIB);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->bytes, 40 * MIB);
  EXPECT_STREQ(room->source, "left under the address-space limit");

  const auto system = lowerRoom(30 * MIB, 40 * MIB);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->bytes, 30 * MIB);
  EXPECT_STREQ(system->source, "of memory available (MemAvailable)");

  ASSERT_TRUE(lowerRoom(std::nullopt, 40 * MIB));
  EXPECT_EQ(lowerRoom(std::nullopt, 40 * MIB)->bytes, 40 * MIB);
  ASSERT_TRUE(lowerRoom(30 * MIB, std::nullopt));
  EXPECT_EQ(lowerRoom(30 * MIB, std::nullopt)->bytes, 30 * MIB);
  EXPECT_FALSE(lowerRoom(std::nullopt, std::nullopt));
}

struct WarningCase {
  const char* name;
  std::size_t rules;
  std::size_t capacity;
  std::uint64_t roomBytes;
  std::string warning;  // the whole text, "" for none
};

const MemoryRoom kLimit{0, "left under the address-space limit"};

// 10,000 rules at capacity 32,768 are estimated at 16,413 nodes of 4,128
// bytes (65 MB); at their own capacity of 1,288 bytes (20 MB).
const WarningCase kWarnings[] = {
    {"RoomToSpare", 10000, 32768, 100 * MIB, ""},
    {"ExactlyTheEstimate", 10000, 32768, 16413u * 4128u, ""},
    {"OneByteShort", 10000, 32768, 16413u * 4128u - 1,
     "splaycls: warning: the trees of 10000 rules at a capacity of 32768 may take about 65 MB, "
     "more than the 65 MB left under the address-space limit; --max-rules fit lowers it to "
     "about 20 MB; the run goes on\n"},
    {"AWiderCapacityThanTheRules", 10000, 32768, 34 * MIB,
     "splaycls: warning: the trees of 10000 rules at a capacity of 32768 may take about 65 MB, "
     "more than the 34 MB left under the address-space limit; --max-rules fit lowers it to "
     "about 20 MB; the run goes on\n"},
    // With fit nothing but the rules lowers it.
    {"TheCapacityOfTheRules", 100000, 100000, 2048 * MIB,
     "splaycls: warning: the trees of 100000 rules at a capacity of 100000 may take about 3.4 GB, "
     "more than the 2.0 GB left under the address-space limit; --max-rules is already the rule "
     "count, so only fewer rules lower it; the run goes on\n"},
    {"SmallFiguresKeepADecimal", 485, 2000, 64 * 1024,
     "splaycls: warning: the trees of 485 rules at a capacity of 2000 may take about 0.2 MB, more "
     "than the 0.1 MB left under the address-space limit; --max-rules fit lowers it to about 0.1 "
     "MB; the run goes on\n"},
};

TEST(MemoryWarning, NamesTheEstimateTheRoomAndWhatLowersIt) {
  for (const WarningCase& c : kWarnings) {
    SCOPED_TRACE(c.name);
    MemoryRoom room = kLimit;
    room.bytes = c.roomBytes;
    EXPECT_EQ(memoryWarning(c.rules, capacityFor(c.capacity), room), c.warning);
  }
}

// The run as it starts, with no limit set: the machine has more than the
// trees of the bundled sample need, so a normal run says nothing.
TEST(MemoryWarning, ANormalRunHasNone) {
  const std::optional<MemoryRoom> room = memoryRoomNow();
  ASSERT_TRUE(room) << "no /proc/meminfo";
  EXPECT_EQ(memoryWarning(485, capacityFor(485), *room), "");
}

}  // namespace
