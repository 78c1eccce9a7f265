// Classifiers side by side: a 485-rule and a 10,000-rule classifier, each at
// its own width, alive at once and classifying the same packets in turn,
// give exactly the figures each gives alone.  Nothing is shared between
// them, so neither can see the other's trees, width or counts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Every figure of a packet's record but its times.
struct PacketFigures {
  std::size_t rule;
  std::array<std::uint64_t, FIELD_COUNT> fieldVisits, fieldAccess, fieldSplayAccess;
  std::uint64_t visits, rotations;
  bool operator==(const PacketFigures&) const = default;
};

// Every figure of a classifier and its packets but the times.
struct Figures {
  std::vector<PacketFigures> packets;
  std::uint64_t nodes = 0, rotations = 0;
  std::uint64_t visitsSum = 0, visitsMin = 0, visitsMax = 0, matched = 0;
  std::int64_t classifyAccessSum = 0, splayAccessSum = 0;
  std::uint64_t classifyAccessMax = 0, splayAccessMax = 0, totalAccessMin = 0;
  std::array<std::int32_t, FIELD_COUNT> heights{};
  bool operator==(const Figures&) const = default;
};

struct Side {
  std::string name;
  std::vector<Rule> src, des;
};

// A ClassBench set, ordered as a run orders it.
Side load(const fs::path& folder) {
  Side side{folder.filename().string(), {}, {}};
  EXPECT_FALSE(
      readRuleFile((folder / FILTER_FILE_NAME).string(), srcRules, desRules, MAX_RULES_LIMIT));
  orderRules();
  side.src = srcRules;
  side.des = desRules;
  return side;
}

// One classifier at the width that fits its rules, as --max-rules fit makes it.
struct Running {
  Classifier classifier;
  PacketTally tally = startTally(true);
  Figures figures;
};

Running start(const Side& side) {
  Running running{
      buildClassifier(side.src, side.des, capacityFor(side.src.size())), startTally(true), {}};
  clearBuildCounters(running.classifier);
  return running;
}

void classify(Running& running, const packetHeader& packet) {
  PacketRecord record;
  lookUpFields(running.classifier, packet, record);
  record.rule = matchRule(record, running.classifier.table, packet);
  addPacket(running.tally, record);
  running.figures.packets.push_back({record.rule, record.fieldVisits, record.fieldAccess,
                                     record.fieldSplayAccess, record.visits, record.rotations});
}

Figures finish(Running& running) {
  Figures f = running.figures;
  const Classifier& c = running.classifier;
  f.nodes = c.trees.counts.nodeCount;
  f.rotations = c.trees.counts.rotationCount;
  const PacketTally& t = running.tally;
  f.visitsSum = t.visitsSum;
  f.visitsMin = t.visitsMin;
  f.visitsMax = t.visitsMax;
  f.matched = t.matched;
  f.classifyAccessSum = t.totals.classifyAccessSum;
  f.splayAccessSum = t.totals.splayAccessSum;
  f.classifyAccessMax = t.totals.classifyAccessMax;
  f.splayAccessMax = t.totals.splayAccessMax;
  f.totalAccessMin = t.totals.totalAccessMin;
  for (std::size_t k = 0; k < FIELD_COUNT; ++k) f.heights[k] = treeHeight(c.roots[k]);
  EXPECT_EQ(classifierFault(c), "") << "after the packets";
  return f;
}

Figures alone(const Side& side, const std::vector<packetHeader>& packets) {
  Running running = start(side);
  for (const packetHeader& packet : packets) classify(running, packet);
  return finish(running);
}

TEST(SideBySide, TwoWidthsInterleavedGiveWhatEachGivesAlone) {
  const fs::path shared = testsupport::sharedDataDir();
  if (shared.empty()) GTEST_SKIP() << "../shared/classbench is absent";
  const Side small = load(shared / "acl1");
  const Side large = load(shared / "acl1_10K");
  ASSERT_EQ(small.src.size(), 485u);
  ASSERT_EQ(large.src.size(), 10000u);
  // The same packets for both: the large set's trace, which the small set's
  // rules match only in part.
  std::vector<packetHeader> packets;
  ASSERT_FALSE(readTraceFile((shared / "acl1_10K" / TRACE_FILE_NAME).string(), packets));
  packets.resize(std::min<std::size_t>(packets.size(), 20000));

  const Figures smallAlone = alone(small, packets);
  const Figures largeAlone = alone(large, packets);

  Running smallBeside = start(small);
  Running largeBeside = start(large);
  EXPECT_EQ(smallBeside.classifier.trees.width.words, 8u);
  EXPECT_EQ(largeBeside.classifier.trees.width.words, 157u);
  for (std::size_t j = 0; j < packets.size(); ++j) {
    // Each in turn, the order swapped every packet.
    Running& first = j % 2 == 0 ? smallBeside : largeBeside;
    Running& second = j % 2 == 0 ? largeBeside : smallBeside;
    classify(first, packets[j]);
    classify(second, packets[j]);
  }
  const Figures smallTogether = finish(smallBeside);
  const Figures largeTogether = finish(largeBeside);

  EXPECT_TRUE(smallTogether == smallAlone) << small.name;
  EXPECT_TRUE(largeTogether == largeAlone) << large.name;
  // Neither stands in for the other: the two sets give different figures.
  EXPECT_FALSE(smallAlone == largeAlone);
  EXPECT_GT(smallAlone.rotations, 0u);
  EXPECT_GT(largeAlone.rotations, 0u);
  // And the rules found agree with each set's own first-match scan.
  for (std::size_t j = 0; j < packets.size(); j += 97) {
    EXPECT_EQ(smallAlone.packets[j].rule, scanFirstMatch(smallBeside.classifier.table, packets[j]));
    EXPECT_EQ(largeAlone.packets[j].rule, scanFirstMatch(largeBeside.classifier.table, packets[j]));
  }
}

}  // namespace
