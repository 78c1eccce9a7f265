// A lookup's counts in the packet's record, and the accumulator's reduction
// of the records into the run's totals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "classifier/classifier.h"
#include "support/capacity.h"

namespace {

using testsupport::DEFAULT_WIDTH;

Rule rangeRule(std::uint32_t low, std::uint32_t high, std::int32_t protocol) {
  Rule rule;
  rule.low = low;
  rule.high = high;
  rule.spLow = 0;
  rule.spHigh = 65535;
  rule.dpLow = 0;
  rule.dpHigh = 65535;
  rule.protocol = protocol;
  rule.protocolMask = 255;
  return rule;
}

// Each field's lookup counts go into that field's entries of the record,
// exactly as the tree's own lookup counts them, and the packet's visits are
// the sum over the five.
TEST(PacketRecord, HoldsEachLookupsCountsInItsFieldsEntries) {
  const std::vector<Rule> src = {rangeRule(10, 20, 6), rangeRule(15, 40, 17), rangeRule(0, 9, 6)};
  const std::vector<Rule> des = {rangeRule(100, 200, 6), rangeRule(5, 150, 17),
                                 rangeRule(0, 99, 6)};
  Classifier classifier = buildClassifier(src, des, DEFAULT_WIDTH);
  Classifier twin = buildClassifier(src, des, DEFAULT_WIDTH);
  clearBuildCounters(classifier);
  const packetHeader packet{18, 120, 80, 443, 17};

  PacketRecord record;
  lookUpFields(classifier, packet, record);

  std::uint64_t visits = 0;
  std::uint64_t rotations = 0;
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    splay*& root = twin.roots[f];
    const std::uint32_t value = packetValue(packet, field);
    const Lookup lookup =
        field == FieldTag::pro ? findExactUntimed(value, root) : findFloorUntimed(value, root);
    root = lookup.root;
    EXPECT_EQ(record.found[f] != nullptr, lookup.found != nullptr) << f;
    EXPECT_EQ(record.fieldAccess[f], lookup.counts.memAccess) << f;
    EXPECT_EQ(record.fieldSplayAccess[f], lookup.counts.splayAccess) << f;
    EXPECT_EQ(record.fieldVisits[f], lookup.counts.packetMemAccess) << f;
    EXPECT_GE(record.lookupTime[f], record.searchTime[f]) << f;
    visits += lookup.counts.packetMemAccess;
    rotations += lookup.counts.rotationCount;
  }
  EXPECT_EQ(record.visits, visits);
  EXPECT_EQ(record.rotations, rotations);
  // The classifier counts the rotations of its own lookups, and nothing else.
  EXPECT_EQ(classifier.trees.counts.rotationCount, rotations);
  EXPECT_EQ(classifier.trees.counts.memAccess, 0u);
  EXPECT_EQ(classifier.trees.counts.packetMemAccess, 0u);
}

TEST(Accounting, RuleIsChargedItsSlowestInsertion) {
  Classifier classifier(DEFAULT_WIDTH);
  chargeRuleInsertions(classifier, {0, 1, 0, 0, 2});
  chargeRuleInsertions(classifier, {3, 0, 0, 0, 0});
  EXPECT_EQ(classifier.treeBuildTime, 5);
}

// Each of the three times takes the largest of the five fields, wherever it sits.
TEST(Accounting, PacketTimesAreTheMaximaOverTheFiveFields) {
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
  PacketTally tally = startTally(false);
  const RunTotals& c = tally.totals;
  for (const Case& k : cases) {
    PacketRecord record;
    record.splayTime = k.splay;
    record.lookupTime = k.lookup;
    record.searchTime = k.search;
    record.intersectionTime = k.intersection;
    addPacket(tally, record);
    splaySum += k.expected[0];
    searchSum += k.expected[1];
    classifySum += k.expected[2];
    // The sums grow by exactly the packet's own times.
    EXPECT_EQ(c.splayTimeSum, splaySum);
    EXPECT_EQ(c.searchTimeSum, searchSum);
    EXPECT_EQ(c.classifyTimeSum, classifySum);
  }
  EXPECT_EQ(c.splayTimeSum, splaySum);
  EXPECT_EQ(c.searchTimeSum, searchSum);
  EXPECT_EQ(c.classifyTimeSum, classifySum);
  EXPECT_EQ(c.splayTimeMin, 1);
  EXPECT_EQ(c.splayTimeMax, 6);
  EXPECT_EQ(c.classifyTimeMin, 1);
  EXPECT_EQ(c.classifyTimeMax, 3);
  EXPECT_EQ(c.packetCount, 3);
}

// The start values of the time minima are fixed numbers, not sentinels: a
// packet slower than them leaves them as they are.
TEST(Accounting, TimeMinimaKeepTheirStartValuesAgainstSlowerPackets) {
  PacketTally tally = startTally(false);
  PacketRecord record;
  record.splayTime = {0, 12, 0, 0, 0};
  record.searchTime = {0, 0, 1001, 0, 0};
  addPacket(tally, record);
  EXPECT_EQ(tally.totals.splayTimeMin, 11.45);
  EXPECT_EQ(tally.totals.splayTimeMax, 12);
  EXPECT_EQ(tally.totals.classifyTimeMin, 1000.45);
  EXPECT_EQ(tally.totals.classifyTimeMax, 1001);
}

TEST(Accounting, PacketAccessesAreTheMaximaOverTheFiveFields) {
  PacketTally tally = startTally(false);
  const RunTotals& c = tally.totals;
  // Lookups that find their keys at depths 3, 5, 2, 4 and 1.
  PacketRecord record;
  record.fieldAccess = {3, 5, 2, 4, 1};
  record.fieldSplayAccess = {4, 0, 9, 2, 0};
  addPacket(tally, record);
  EXPECT_EQ(c.classifyAccessSum, 5);
  EXPECT_EQ(c.splayAccessSum, 9);

  record.fieldAccess = {1, 1, 2, 1, 1};
  record.fieldSplayAccess = {0, 0, 0, 0, 0};
  addPacket(tally, record);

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
TEST(Accounting, AccessSumsDoNotWrapAt32Bits) {
  PacketTally tally = startTally(false);
  PacketRecord record;
  record.fieldAccess = {0x40000000u, 0, 0, 0, 0};
  record.fieldSplayAccess = {0, 0x40000000u, 0, 0, 0};
  for (int i = 0; i < 4; ++i) addPacket(tally, record);
  EXPECT_EQ(tally.totals.classifyAccessSum, std::int64_t{1} << 32);
  EXPECT_EQ(tally.totals.splayAccessSum, std::int64_t{1} << 32);
}

// The visits, matches and tails of the records; the tails only when asked for.
TEST(Accounting, TallyKeepsEachFigureOnceAndTailsOnlyWhenAsked) {
  for (bool withTails : {false, true}) {
    PacketTally tally = startTally(withTails);
    const std::uint64_t visits[] = {7, 3, 9};
    for (std::uint64_t v : visits) {
      PacketRecord record;
      record.visits = v;
      record.fieldVisits = {v, 0, 0, 0, 0};
      record.rotations = 2;
      record.rule = v == 3 ? NO_RULE : 1;
      record.ns = 100 * v;
      addPacket(tally, record);
    }
    EXPECT_EQ(tally.visitsSum, 19u);
    EXPECT_EQ(tally.visitsMin, 3u);
    EXPECT_EQ(tally.visitsMax, 9u);
    EXPECT_EQ(tally.rotations, 6u);
    EXPECT_EQ(tally.matched, 2u);
    EXPECT_EQ(tally.notMatched, 1u);
    ASSERT_EQ(tally.tails.has_value(), withTails);
    if (!withTails) continue;
    EXPECT_EQ(tally.tails->visits.sum, 19u);
    EXPECT_EQ(tally.tails->fieldVisits[0].sum, 19u);
    EXPECT_EQ(tally.tails->ns.max, 900u);
  }
}

TEST(Accounting, BuildClearTouchesOnlyItsOwnValues) {
  Classifier classifier(DEFAULT_WIDTH);
  TreeCounts& c = classifier.trees.counts;
  c.memAccess = c.splayAccess = c.rotationCount = c.packetMemAccess = c.nodeCount = 5;
  classifier.treeBuildTime = 3;
  classifier.treeMemorySpace = {80, 0, 0, 0, 0};
  clearBuildCounters(classifier);
  EXPECT_EQ(c.memAccess + c.splayAccess + c.rotationCount + c.packetMemAccess, 0u);
  EXPECT_EQ(c.nodeCount, 5u);  // the nodes of the build stay counted
  EXPECT_EQ(classifier.treeBuildTime, 3);
  EXPECT_EQ(classifier.treeMemorySpace[0], 80);
}

}  // namespace
