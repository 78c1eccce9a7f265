// Per-lookup hand-off and per-packet reduction of the run counters.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "classifier/classifier.h"

namespace {

class AccountingTest : public ::testing::Test {
 protected:
  void SetUp() override { runCounters = RunCounters{}; }
};

TEST_F(AccountingTest, HandOffMovesTheLookupCountsIntoTheFieldSlot) {
  RunCounters& c = runCounters;
  c.lookup.memAccess = 7;
  c.lookup.splayAccess = 11;
  c.lookup.searchTime = 2;
  c.lookup.splayTime = 3;
  c.packet.packetMemAccess = 9;
  PacketFieldTimes times;

  handOffLookup(FieldTag::dp, times);

  EXPECT_EQ(c.packet.fieldAccess[3], 7u);
  EXPECT_EQ(c.packet.fieldSplayAccess[3], 11u);
  EXPECT_EQ(times.search[3], 2);
  EXPECT_EQ(c.packet.fieldSplayTime[3], 3);
  EXPECT_EQ(c.lookup.memAccess, 0u);
  EXPECT_EQ(c.lookup.splayAccess, 0u);
  EXPECT_EQ(c.lookup.searchTime, 0);
  EXPECT_EQ(c.lookup.splayTime, 0);
  // The packet's own visit count keeps running over its five lookups.
  EXPECT_EQ(c.packet.packetMemAccess, 9u);
  for (std::size_t f : {0u, 1u, 2u, 4u}) {
    EXPECT_EQ(c.packet.fieldAccess[f], 0u) << f;
    EXPECT_EQ(times.search[f], 0) << f;
  }
}

TEST_F(AccountingTest, RuleIsChargedItsSlowestInsertion) {
  chargeRuleInsertions({0, 1, 0, 0, 2});
  chargeRuleInsertions({3, 0, 0, 0, 0});
  EXPECT_EQ(runCounters.run.treeBuildTime, 5);
}

// Each of the three times takes the largest of the five fields, wherever it sits.
TEST_F(AccountingTest, PacketTimesAreTheMaximaOverTheFiveFields) {
  struct Case {
    std::array<double, FIELD_COUNT> splay, lookup, search;
    double intersection;
    std::array<double, 3> expected;  // the packet's splay, search and classification times
  };
  const Case cases[] = {
      {{0, 0, 1, 0, 0}, {0, 0, 0, 0, 4}, {2, 0, 0, 0, 0}, 0, {1, 4, 2}},
      {{3, 0, 0, 0, 0}, {1, 5, 0, 0, 0}, {0, 0, 0, 1, 0}, 2, {3, 5, 3}},
      {{0, 0, 0, 0, 6}, {0, 0, 7, 0, 0}, {0, 0, 0, 0, 0}, 1, {6, 7, 1}},
  };
  double splaySum = 0, searchSum = 0, classifySum = 0;
  const RunCounters& c = runCounters;
  for (const Case& k : cases) {
    runCounters.packet.fieldSplayTime = k.splay;
    PacketFieldTimes times{k.lookup, k.search};
    accountPacketTimes(times, k.intersection);
    splaySum += k.expected[0];
    searchSum += k.expected[1];
    classifySum += k.expected[2];
    // The sums grow by exactly the packet's own times.
    EXPECT_EQ(c.run.splayTimeSum, splaySum);
    EXPECT_EQ(c.run.searchTimeSum, searchSum);
    EXPECT_EQ(c.run.classifyTimeSum, classifySum);
  }
  EXPECT_EQ(c.run.splayTimeSum, splaySum);
  EXPECT_EQ(c.run.searchTimeSum, searchSum);
  EXPECT_EQ(c.run.classifyTimeSum, classifySum);
  EXPECT_EQ(c.run.splayTimeMin, 1);
  EXPECT_EQ(c.run.splayTimeMax, 6);
  EXPECT_EQ(c.run.classifyTimeMin, 1);
  EXPECT_EQ(c.run.classifyTimeMax, 3);
}

// The start values of the time minima are fixed numbers, not sentinels: a
// packet slower than them leaves them as they are.
TEST_F(AccountingTest, TimeMinimaKeepTheirStartValuesAgainstSlowerPackets) {
  runCounters.packet.fieldSplayTime = {0, 12, 0, 0, 0};
  PacketFieldTimes times;
  times.search = {0, 0, 1001, 0, 0};
  accountPacketTimes(times, 0);
  EXPECT_EQ(runCounters.run.splayTimeMin, 11.45);
  EXPECT_EQ(runCounters.run.splayTimeMax, 12);
  EXPECT_EQ(runCounters.run.classifyTimeMin, 1000.45);
  EXPECT_EQ(runCounters.run.classifyTimeMax, 1001);
}

TEST_F(AccountingTest, PacketAccessesAreTheMaximaOverTheFiveFields) {
  RunCounters& c = runCounters;
  // Lookups that find their keys at depths 3, 5, 2, 4 and 1.
  c.packet.fieldAccess = {3, 5, 2, 4, 1};
  c.packet.fieldSplayAccess = {4, 0, 9, 2, 0};
  accountPacketAccesses();
  EXPECT_EQ(c.run.classifyAccessSum, 5);
  EXPECT_EQ(c.run.splayAccessSum, 9);

  c.packet.fieldAccess = {1, 1, 2, 1, 1};
  c.packet.fieldSplayAccess = {0, 0, 0, 0, 0};
  accountPacketAccesses();

  EXPECT_EQ(c.run.classifyAccessSum, 7);
  EXPECT_EQ(c.run.classifyAccessMin, 2u);
  EXPECT_EQ(c.run.classifyAccessMax, 5u);
  EXPECT_EQ(c.run.splayAccessSum, 9);
  EXPECT_EQ(c.run.splayAccessMin, 0u);
  EXPECT_EQ(c.run.splayAccessMax, 9u);
  EXPECT_EQ(c.run.totalAccessMin, 2u);
  EXPECT_EQ(c.run.totalAccessMax, 14u);
}

// The sums are 64-bit: packets whose counts add up beyond 2^31 do not wrap them.
TEST_F(AccountingTest, AccessSumsDoNotWrapAt32Bits) {
  runCounters.packet.fieldAccess = {0x40000000u, 0, 0, 0, 0};
  runCounters.packet.fieldSplayAccess = {0, 0x40000000u, 0, 0, 0};
  for (int i = 0; i < 4; ++i) accountPacketAccesses();
  EXPECT_EQ(runCounters.run.classifyAccessSum, std::int64_t{1} << 32);
  EXPECT_EQ(runCounters.run.splayAccessSum, std::int64_t{1} << 32);
}

TEST_F(AccountingTest, PhaseClearsTouchOnlyTheirOwnValues) {
  RunCounters& c = runCounters;
  c.lookup.memAccess = c.lookup.splayAccess = c.run.rotationCount = c.packet.packetMemAccess =
      c.run.nodeCount = 5;
  clearBuildCounters();
  EXPECT_EQ(
      c.lookup.memAccess + c.lookup.splayAccess + c.run.rotationCount + c.packet.packetMemAccess,
      0u);
  EXPECT_EQ(c.run.nodeCount, 5u);  // the nodes of the build stay counted

  c.packet.fieldAccess = {1, 2, 3, 4, 5};
  c.lookup.searchTime = 2;
  c.run.classifyAccessSum = 7;
  clearPacketCounters();
  EXPECT_EQ(c.packet.fieldAccess[4], 0u);
  EXPECT_EQ(c.lookup.searchTime, 0);
  EXPECT_EQ(c.run.classifyAccessSum, 7);  // run statistics outlive the packet
  EXPECT_EQ(c.run.nodeCount, 5u);
}

}  // namespace
