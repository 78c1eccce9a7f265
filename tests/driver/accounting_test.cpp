// Per-lookup hand-off and per-packet reduction of the run counters.
#include "driver/accounting.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

class AccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runCounters = RunCounters{};
    startClassificationStatistics();
  }
};

TEST_F(AccountingTest, HandOffMovesTheLookupCountsIntoTheFieldSlot) {
  RunCounters& c = runCounters;
  c.memAccess = 7;
  c.splayAccess = 11;
  c.searchTime = 2;
  c.splayTime = 3;
  c.packetMemAccess = 9;
  PacketFieldTimes times;

  handOffLookup(FieldTag::dp, times);

  EXPECT_EQ(c.fieldAccess[3], 7u);
  EXPECT_EQ(c.fieldSplayAccess[3], 11u);
  EXPECT_EQ(times.search[3], 2);
  EXPECT_EQ(c.fieldSplayTime[3], 3);
  EXPECT_EQ(c.memAccess, 0u);
  EXPECT_EQ(c.splayAccess, 0u);
  EXPECT_EQ(c.searchTime, 0);
  EXPECT_EQ(c.splayTime, 0);
  // The packet's own visit count keeps running over its five lookups.
  EXPECT_EQ(c.packetMemAccess, 9u);
  for (std::size_t f : {0u, 1u, 2u, 4u}) {
    EXPECT_EQ(c.fieldAccess[f], 0u) << f;
    EXPECT_EQ(times.search[f], 0) << f;
  }
}

TEST_F(AccountingTest, RuleIsChargedItsSlowestInsertion) {
  chargeRuleInsertions({0, 1, 0, 0, 2});
  chargeRuleInsertions({3, 0, 0, 0, 0});
  EXPECT_EQ(runCounters.treeBuildTime, 5);
}

// Each of the three times takes the largest of the five fields, wherever it sits.
TEST_F(AccountingTest, PacketTimesAreTheMaximaOverTheFiveFields) {
  struct Case {
    std::array<double, FIELD_COUNT> splay, lookup, search;
    double intersection;
    PacketTimes expected;
  };
  const Case cases[] = {
      {{0, 0, 1, 0, 0}, {0, 0, 0, 0, 4}, {2, 0, 0, 0, 0}, 0, {1, 4, 2}},
      {{3, 0, 0, 0, 0}, {1, 5, 0, 0, 0}, {0, 0, 0, 1, 0}, 2, {3, 5, 3}},
      {{0, 0, 0, 0, 6}, {0, 0, 7, 0, 0}, {0, 0, 0, 0, 0}, 1, {6, 7, 1}},
  };
  double splaySum = 0, searchSum = 0, classifySum = 0;
  for (const Case& k : cases) {
    runCounters.fieldSplayTime = k.splay;
    PacketFieldTimes times{k.lookup, k.search};
    const PacketTimes got = accountPacketTimes(times, k.intersection);
    EXPECT_EQ(got.splay, k.expected.splay);
    EXPECT_EQ(got.search, k.expected.search);
    EXPECT_EQ(got.classify, k.expected.classify);
    for (double slot : runCounters.fieldSplayTime) EXPECT_EQ(slot, 0);
    splaySum += k.expected.splay;
    searchSum += k.expected.search;
    classifySum += k.expected.classify;
  }
  const RunCounters& c = runCounters;
  EXPECT_EQ(c.splayTimeSum, splaySum);
  EXPECT_EQ(c.searchTimeSum, searchSum);
  EXPECT_EQ(c.classifyTimeSum, classifySum);
  EXPECT_EQ(c.splayTimeMin, 1);
  EXPECT_EQ(c.splayTimeMax, 6);
  EXPECT_EQ(c.classifyTimeMin, 1);
  EXPECT_EQ(c.classifyTimeMax, 3);
}

// The start values of the time minima are fixed numbers, not sentinels: a
// packet slower than them leaves them as they are.
TEST_F(AccountingTest, TimeMinimaKeepTheirStartValuesAgainstSlowerPackets) {
  runCounters.fieldSplayTime = {0, 12, 0, 0, 0};
  PacketFieldTimes times;
  times.search = {0, 0, 1001, 0, 0};
  accountPacketTimes(times, 0);
  EXPECT_EQ(runCounters.splayTimeMin, 11.45);
  EXPECT_EQ(runCounters.splayTimeMax, 12);
  EXPECT_EQ(runCounters.classifyTimeMin, 1000.45);
  EXPECT_EQ(runCounters.classifyTimeMax, 1001);
}

TEST_F(AccountingTest, PacketAccessesAreTheMaximaOverTheFiveFields) {
  RunCounters& c = runCounters;
  // Lookups that find their keys at depths 3, 5, 2, 4 and 1.
  c.fieldAccess = {3, 5, 2, 4, 1};
  c.fieldSplayAccess = {4, 0, 9, 2, 0};
  const PacketAccesses first = accountPacketAccesses();
  EXPECT_EQ(first.classify, 5);
  EXPECT_EQ(first.splay, 9);

  c.fieldAccess = {1, 1, 2, 1, 1};
  c.fieldSplayAccess = {0, 0, 0, 0, 0};
  const PacketAccesses second = accountPacketAccesses();
  EXPECT_EQ(second.classify, 2);
  EXPECT_EQ(second.splay, 0);

  EXPECT_EQ(c.classifyAccessSum, 7);
  EXPECT_EQ(c.classifyAccessMin, 2u);
  EXPECT_EQ(c.classifyAccessMax, 5u);
  EXPECT_EQ(c.splayAccessSum, 9);
  EXPECT_EQ(c.splayAccessMin, 0u);
  EXPECT_EQ(c.splayAccessMax, 9u);
  EXPECT_EQ(c.totalAccessMin, 2u);
  EXPECT_EQ(c.totalAccessMax, 14u);
}

// The sums are 64-bit: packets whose counts add up beyond 2^31 do not wrap them.
TEST_F(AccountingTest, AccessSumsDoNotWrapAt32Bits) {
  runCounters.fieldAccess = {0x40000000u, 0, 0, 0, 0};
  runCounters.fieldSplayAccess = {0, 0x40000000u, 0, 0, 0};
  for (int i = 0; i < 4; ++i) accountPacketAccesses();
  EXPECT_EQ(runCounters.classifyAccessSum, std::int64_t{1} << 32);
  EXPECT_EQ(runCounters.splayAccessSum, std::int64_t{1} << 32);
}

TEST_F(AccountingTest, PhaseClearsTouchOnlyTheirOwnValues) {
  RunCounters& c = runCounters;
  c.memAccess = c.splayAccess = c.rotationCount = c.packetMemAccess = c.nodeCount = 5;
  clearBuildCounters();
  EXPECT_EQ(c.memAccess + c.splayAccess + c.rotationCount + c.packetMemAccess, 0u);
  EXPECT_EQ(c.nodeCount, 5u);  // the nodes of the build stay counted

  c.splayTimeMin = c.classifyTimeMin = 0.5;
  c.splayTimeMax = c.classifyTimeMax = 9;
  c.treeBuildTime = c.splayTimeSum = c.classifyTimeSum = 4;
  c.treeMemorySpace = {80, 80, 80, 80, 80};
  clearRunBodyCounters();
  EXPECT_EQ(c.nodeCount, 0u);
  EXPECT_EQ(c.treeBuildTime + c.splayTimeSum + c.classifyTimeSum, 0);
  EXPECT_EQ(c.treeMemorySpace[4], 0);
  // The time extremes are set once at program start and never cleared.
  EXPECT_EQ(c.splayTimeMin, 0.5);
  EXPECT_EQ(c.classifyTimeMax, 9);
}

}  // namespace
