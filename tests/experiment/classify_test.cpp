// The classification loop on hand-built trees: hand-off of the new roots, the
// display, the containment check, any-protocol rules and the per-packet lines.
#include "experiment/classify.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/capacity.h"

namespace {

using testsupport::DEFAULT_WIDTH;

// A tree whose keys hang as a left chain in the given (descending) order, so
// the i-th key sits at depth i + 1; every node holds `rules`.
splay* leftChain(std::initializer_list<std::uint32_t> keys,
                 std::initializer_list<std::size_t> rules) {
  splay* root = nullptr;
  splay* last = nullptr;
  for (std::uint32_t key : keys) {
    splay* node = createNode(key, DEFAULT_WIDTH.words);
    for (std::size_t k : rules) setRule(node, k, DEFAULT_WIDTH);
    if (last == nullptr) {
      root = node;
    } else {
      last->left = node;
      node->parent = last;
    }
    last = node;
  }
  return root;
}

RuleBox box(std::uint32_t srcLow, std::uint32_t srcHigh, std::uint32_t desLow,
            std::uint32_t desHigh, std::uint32_t spLow, std::uint32_t spHigh, std::uint32_t dpLow,
            std::uint32_t dpHigh, std::uint32_t protocol, bool anyProtocol) {
  return {srcLow, srcHigh, desLow, desHigh, spLow, spHigh, dpLow, dpHigh, protocol, anyProtocol};
}

// Passes over traces with one classifier, one tally kept over all of them.
struct LoopRun {
  std::ostringstream display, memAccessLog, console;
  PacketTally tally = startTally(true);
  void classify(const std::vector<packetHeader>& trace, Classifier& classifier) {
    TraceInput held;
    held.packetCount = trace.size();
    TraceCursor cursor = openTraceCursor(held, trace);
    classifyPackets(cursor, classifier, tally, {display, memAccessLog, console});
  }
};

class ClassifyTest : public ::testing::Test {
 protected:
  Classifier classifier{DEFAULT_WIDTH};
  FieldRoots& roots = classifier.roots;
  // Left chains in which the packet {30, 10, 40, 20, 6} finds its keys at
  // depths 3, 5, 2, 4 and 1, and one rule that holds it.
  void chainsOfFiveDepths() {
    roots[0] = leftChain({50, 40, 30}, {0});
    roots[1] = leftChain({50, 40, 30, 20, 10}, {0});
    roots[2] = leftChain({50, 40}, {0});
    roots[3] = leftChain({50, 40, 30, 20}, {0});
    roots[4] = leftChain({6}, {0});
    classifier.table.rules = {box(0, 99, 0, 99, 0, 99, 0, 99, 6, false)};
  }
};

std::string stars(std::size_t n) {
  return std::string(n, '*');
}

// The "finall" lines of a display, one per packet, each with its line end.
std::string finallLines(const std::string& display) {
  std::istringstream in(display);
  std::string line, lines;
  while (std::getline(in, line)) {
    if (line.rfind("finall", 0) == 0) lines += line + "\n";
  }
  return lines;
}

TEST_F(ClassifyTest, EmptyTraceLeavesEveryStatisticAtItsStartValue) {
  LoopRun run;
  run.classify({}, classifier);
  const RunTotals& c = run.tally.totals;
  EXPECT_EQ(c.classifyAccessMin, 999999999999u);
  EXPECT_EQ(c.splayAccessMin, 999999999999u);
  EXPECT_EQ(c.totalAccessMin, 999999999999u);
  EXPECT_EQ(c.classifyAccessMax + c.splayAccessMax + c.totalAccessMax, 0u);
  EXPECT_EQ(c.classifyAccessSum + c.splayAccessSum, 0);
  EXPECT_EQ(c.splayTimeMin, 11.45);
  EXPECT_EQ(c.classifyTimeMin, 1000.45);
  EXPECT_EQ(c.splayTimeMax + c.classifyTimeMax + c.searchTimeSum, 0);
  EXPECT_EQ(c.packetCount, 0);
  EXPECT_EQ(run.display.str() + run.memAccessLog.str() + run.console.str(), "");
}

// Keys found at depths 3, 5, 2, 4 and 1: each lookup counts its depth, the
// packet is charged the deepest, and its line shows depth + 1 per lookup.
// The second, equal packet finds every key at the root the first left behind.
TEST_F(ClassifyTest, LookupsHandOverTheirRootsAndCounts) {
  chainsOfFiveDepths();
  const packetHeader packet{30, 10, 40, 20, 6, 0, 0};

  LoopRun run;
  run.classify({packet}, classifier);
  const RunTotals& c = run.tally.totals;
  EXPECT_EQ(run.memAccessLog.str(), "\tMA: 20\n");
  EXPECT_EQ(run.console.str(), "Packet 0: \tMA: 20\n");
  EXPECT_EQ(c.classifyAccessSum, 5);
  EXPECT_EQ(c.classifyAccessMax, 5u);
  // Splay accesses per field: src one left zig-zig (4), des two (8), sp one
  // zig (2), dp a zig-zig and a zig (6), pro none (found at the root).
  EXPECT_EQ(c.splayAccessSum, 8);
  EXPECT_EQ(c.splayAccessMax, 8u);
  EXPECT_EQ(c.totalAccessMax, 13u);
  const std::uint32_t foundKeys[] = {30, 10, 40, 20, 6};
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    ASSERT_NE(roots[f], nullptr);
    EXPECT_EQ(roots[f]->key, foundKeys[f]) << "field " << f;
    EXPECT_EQ(roots[f]->parent, nullptr) << "field " << f;
  }
  EXPECT_TRUE(classifier.splayedNodes.empty());
  const TreeCounts& counts = classifier.trees.counts;
  EXPECT_EQ(counts.memAccess + counts.splayAccess + counts.packetMemAccess, 0u);
  EXPECT_EQ(counts.rotationCount, 10u);

  run.classify({packet}, classifier);
  EXPECT_EQ(run.memAccessLog.str(), "\tMA: 20\n\tMA: 10\n");
  EXPECT_EQ(c.classifyAccessSum, 6);
  EXPECT_EQ(c.classifyAccessMin, 1u);
  EXPECT_EQ(c.splayAccessMin, 0u);
  EXPECT_EQ(c.totalAccessMin, 1u);
  EXPECT_EQ(c.packetCount, 2);
}

// The same trees and a trace of ten equal packets: the first one's record
// is worked out above (per field its depth + 1, per field the rotations of
// its splay: src a zig-zig, des two, sp a zig, dp a zig-zig and a zig), the
// nine others find every key at the root (2 visits a field, no rotation).
// Visits {20, 10 x 9}: nearest ranks 5, 9, 10 and 10 of 10 give p50 10,
// p90 10, p99 20, p99.9 20; mean 11.
TEST_F(ClassifyTest, RecordsAndTailsOfAHandWorkedTrace) {
  chainsOfFiveDepths();
  const std::vector<packetHeader> trace(10, packetHeader{30, 10, 40, 20, 6, 0, 0});

  std::vector<PacketRecord> records;
  ClassifyChoices choices;
  choices.afterPacket = [&](const packetHeader&, const PacketRecord& r) { records.push_back(r); };
  std::ostringstream display, log, console;
  const PacketTally tally = classifyPackets(trace, classifier, {display, log, console}, choices);

  ASSERT_EQ(records.size(), 10u);
  using Visits = std::array<std::uint64_t, FIELD_COUNT>;
  EXPECT_EQ(records[0].fieldVisits, (Visits{4, 6, 3, 5, 2}));
  EXPECT_EQ(records[0].rotations, 10u);
  for (std::size_t j = 1; j < records.size(); ++j) {
    EXPECT_EQ(records[j].index, j);
    EXPECT_EQ(records[j].fieldVisits, (Visits{2, 2, 2, 2, 2})) << "packet " << j + 1;
    EXPECT_EQ(records[j].visits, 10u);
    EXPECT_EQ(records[j].rotations, 0u);
    EXPECT_EQ(records[j].rule, 0u);
  }
  ASSERT_TRUE(tally.tails);
  const Tails visits = tailsOf(tally.tails->visits);
  EXPECT_EQ(visits.mean, 11.0);
  EXPECT_EQ(visits.p50, 10.0);
  EXPECT_EQ(visits.p90, 10.0);
  EXPECT_EQ(visits.p99, 20.0);
  EXPECT_EQ(visits.p99_9, 20.0);
  EXPECT_EQ(visits.max, 20.0);
  // Every packet's time is in the histogram, within its exact extremes.
  const DurationHistogram& packetNs = tally.tails->ns;
  const Tails ns = tailsOf(packetNs);
  EXPECT_EQ(packetNs.total, 10u);
  EXPECT_LE(static_cast<double>(packetNs.min), ns.p50);
  EXPECT_LE(ns.p99_9, ns.max);
  EXPECT_EQ(ns.max, static_cast<double>(packetNs.max));
}

// One node per tree.  Rule 0 is narrow with protocol 6; rule 1 covers
// everything with any protocol, so it sits in the pro tree under 0.
class SmallSetTest : public ClassifyTest {
 protected:
  MatchTable& table = classifier.table;
  void SetUp() override {
    roots[0] = leftChain({10}, {0, 1});
    roots[1] = leftChain({100}, {0, 1});
    roots[2] = leftChain({80}, {0, 1});
    roots[3] = leftChain({0}, {0, 1});
    roots[4] = leftChain({6}, {0});
    roots[4]->left = leftChain({0}, {1});
    roots[4]->left->parent = roots[4];
    table.rules = {box(10, 20, 100, 200, 80, 80, 0, 65535, 6, false),
                   box(0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 65535, 0, 65535, 0, true)};
    table.anyProtocol.set(1);
  }
};

TEST_F(SmallSetTest, DisplayListsEveryFoundFieldAndTheMatch) {
  LoopRun run;
  run.classify({{15, 150, 80, 443, 6, 0, 0}}, classifier);
  // The protocol field shows its node's rules joined by the any-protocol rules.
  const std::string expected = "Packet 1: sourceip=>15\nR0,,,R1,,,\n" + stars(127) + "\n" +
                               "Packet 1: destip=>150\nR0,,,R1,,,\n" + stars(129) + "\n" +
                               "Packet 1: srcport=>80\nR0,,,R1,,,\n" + stars(134) + "\n" +
                               "Packet 1: protocol=>6\nR0,,,R1,,,\n" + stars(122) + "\n" +
                               "\nfinallPacket 1: R0\n";
  EXPECT_EQ(run.display.str(), expected);
}

TEST_F(SmallSetTest, ValueBelowEveryKeyMatchesNothing) {
  LoopRun run;
  run.classify({{15, 150, 79, 443, 6, 0, 0}}, classifier);
  const std::string expected = "Packet 1: sourceip=>15\nR0,,,R1,,,\n" + stars(127) + "\n" +
                               "Packet 1: destip=>150\nR0,,,R1,,,\n" + stars(129) + "\n" +
                               "Packet 1: protocol=>6\nR0,,,R1,,,\n" + stars(122) + "\n" +
                               "\nfinallPacket 1: not maching\n\n" + stars(125) + "\n\n";
  EXPECT_EQ(run.display.str(), expected);
  // The floor lookup splayed the smallest key although it found nothing.
  EXPECT_EQ(roots[2]->key, 80u);
}

// The match is the first rule of the intersection that really holds the
// packet: a floor node also holds rules whose range ends below the value.
TEST_F(SmallSetTest, MatchIsTheFirstRuleThatContainsThePacket) {
  struct Case {
    packetHeader packet;
    const char* finall;
  };
  const Case cases[] = {
      {{20, 200, 80, 65535, 6, 0, 0}, "R0"},           // upper corners of rule 0
      {{21, 150, 80, 443, 6, 0, 0}, "R1"},             // src beyond rule 0's range
      {{15, 201, 80, 443, 6, 0, 0}, "R1"},             // des beyond it
      {{15, 150, 81, 443, 6, 0, 0}, "R1"},             // sp beyond it
      {{15, 150, 80, 443, 17, 0, 0}, "R1"},            // no node for 17: the any-protocol rule
      {{15, 150, 80, 443, 0, 0, 0}, "R1"},             // protocol 0 is not rule 0's
      {{10, 100, 80, 0, 6, 0, 0}, "R0"},               // lower corners of rule 0
      {{9, 150, 80, 443, 6, 0, 0}, "not maching"},     // src low - 1: below every src key
      {{15, 99, 80, 443, 6, 0, 0}, "not maching"},     // des low - 1: below every des key
      {{15, 150, 79, 443, 6, 0, 0}, "not maching"},    // sp low - 1: below every sp key
      {{15, 150, 80, 65535, 17, 0, 0}, "R1"},          // dp high of both rules
      {{15, 150, 80, 65536, 6, 0, 0}, "not maching"},  // dp high + 1: the floor node
                                                       // holds both, neither contains it
  };
  std::vector<packetHeader> trace;
  std::string expected;
  for (const Case& k : cases) {
    trace.push_back(k.packet);
    expected += "finallPacket " + std::to_string(trace.size()) + ": " + k.finall + "\n";
  }
  LoopRun run;
  run.classify(trace, classifier);
  EXPECT_EQ(finallLines(run.display.str()), expected);
}

TEST_F(SmallSetTest, ProtocolWithoutNodeIsNotDisplayed) {
  LoopRun run;
  run.classify({{15, 150, 80, 443, 17, 0, 0}}, classifier);
  EXPECT_EQ(run.display.str().find("protocol=>"), std::string::npos);
  EXPECT_EQ(roots[4]->key, 6u);  // an exact lookup that finds nothing keeps the root
  // Every other field finds its key at the root: nothing splayed at all.
  EXPECT_EQ(run.tally.totals.splayAccessMax, 0u);
}

}  // namespace
