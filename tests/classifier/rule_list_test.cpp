// The self-adjusting rule list: the overlap test on its boundaries, the
// exact order after each packet of a hand-worked trace, and on random and
// ClassBench sets the dependency invariant after every stretch of a trace and
// the first-match scan's rule for every packet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/filter_sets.h"
#include "support/prng.h"

namespace {

// Rule numbers (1-based) front first.
std::vector<std::uint32_t> orderOf(const RuleList& list) {
  std::vector<std::uint32_t> order;
  for (const RuleListEntry& entry : list.entries) order.push_back(entry.rule + 1);
  return order;
}

// Every rule once, and every overlapping pair in rule-number order.
::testing::AssertionResult keepsDependencies(const RuleList& list, std::size_t rules) {
  std::vector<bool> seen(rules, false);
  for (const RuleListEntry& entry : list.entries) {
    if (entry.rule >= rules || seen[entry.rule]) {
      return ::testing::AssertionFailure() << "rule " << entry.rule + 1 << " lost or twice";
    }
    seen[entry.rule] = true;
  }
  if (list.entries.size() != rules) return ::testing::AssertionFailure() << "rules lost";
  const std::vector<RuleListEntry>& e = list.entries;
  for (std::size_t i = 0; i < e.size(); ++i) {
    for (std::size_t j = i + 1; j < e.size(); ++j) {
      if (e[j].rule < e[i].rule && boxesOverlap(e[i].box, e[j].box)) {
        return ::testing::AssertionFailure() << "rule " << e[j].rule + 1 << " at " << j
                                             << " behind rule " << e[i].rule + 1 << " at " << i;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs the trace through the list, checking each packet's rule against the
// scan and the invariant every `stretch` packets and at the end.
void expectListAgreesWithScan(const std::vector<Rule>& src, const std::vector<Rule>& des,
                              const std::vector<packetHeader>& trace, std::size_t stretch) {
  RuleList list = buildRuleList(src, des);
  const MatchTable table =
      buildMatchTable(src, des, capacityFor(std::max<std::size_t>(src.size(), 1)));
  std::uint64_t moves = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const RuleListOutcome got = classifyRuleList(list, trace[i]);
    const std::size_t want = scanFirstMatch(table, trace[i]);
    ASSERT_EQ(got.rule, want) << "packet " << i + 1;
    moves += got.moves;
    if (got.rule == NO_RULE) {
      ASSERT_EQ(got.examined, src.size()) << "packet " << i + 1;
      ASSERT_EQ(got.moves, 0u) << "packet " << i + 1;
    }
    if ((i + 1) % stretch == 0 || i + 1 == trace.size()) {
      ASSERT_TRUE(keepsDependencies(list, src.size())) << "after packet " << i + 1;
    }
  }
  if (src.size() > 20) {
    EXPECT_GT(moves, 0u) << "the list never adjusted";
  }
}

RuleBox box(std::uint32_t srcLow, std::uint32_t srcHigh, std::uint32_t spLow, std::uint32_t spHigh,
            std::uint32_t protocol, bool any) {
  RuleBox b;
  b.srcLow = srcLow, b.srcHigh = srcHigh;
  b.desLow = 0, b.desHigh = 0xFFFFFFFFu;
  b.spLow = spLow, b.spHigh = spHigh;
  b.dpLow = 0, b.dpHigh = 65535;
  b.protocol = protocol, b.anyProtocol = any;
  return b;
}

TEST(RuleList, OverlapOnTheBoundaries) {
  struct Case {
    const char* what;
    RuleBox a, b;
    bool overlap;
  };
  const Case cases[] = {
      {"ranges sharing one end", box(0, 10, 5, 9, 6, false), box(10, 20, 9, 12, 6, false), true},
      {"sources one apart", box(0, 10, 0, 9, 6, false), box(11, 20, 0, 9, 6, false), false},
      {"ports one apart", box(0, 10, 0, 9, 6, false), box(0, 10, 10, 20, 6, false), false},
      {"other protocols", box(0, 10, 0, 9, 6, false), box(0, 10, 0, 9, 17, false), false},
      {"any protocol meets every protocol", box(0, 10, 0, 9, 0, true), box(0, 10, 0, 9, 17, false),
       true},
      {"both any protocol", box(0, 10, 0, 9, 0, true), box(0, 10, 0, 9, 6, true), true},
      {"a reversed port range inside the other's", box(0, 10, 9, 1, 6, false),
       box(0, 10, 0, 65535, 6, false), false},
      {"two reversed ranges over each other", box(0, 10, 9, 1, 6, false),
       box(0, 10, 9, 1, 6, false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boxesOverlap(c.a, c.b), c.overlap) << c.what;
    EXPECT_EQ(boxesOverlap(c.b, c.a), c.overlap) << c.what << ", the other way";
  }
}

// Five rules whose dependencies are 1 < 5, 3 < 4, 3 < 5 and 4 < 5 (rule 2,
// with its reversed source ports, holds nothing and overlaps nothing), and a
// trace that moves a rule straight to the front, moves a chain, misses and
// matches at the front.
TEST(RuleList, HandWorkedTraceGivesTheExactOrderAfterEachPacket) {
  const char* const rules =
      "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\t\n"
      "@0.0.0.0/0\t0.0.0.0/0\t9 : 1\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n"
      "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 1023\t0x11/0xFF\t0x0000/0x0000\t\n"
      "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t443 : 443\t0x00/0x00\t0x0000/0x0000\t\n"
      "@10.0.0.0/8\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n";
  std::vector<Rule> src, des;
  std::istringstream in(rules);
  ASSERT_EQ(readRules(in, src, des), "");
  constexpr std::uint32_t outside = 20u << 24, inside = (10u << 24) | 9;
  struct Step {
    const char* what;
    packetHeader packet;
    std::size_t rule;  // 1-based, 0 for none
    std::uint64_t examined, moves;
    std::vector<std::uint32_t> order;
  };
  const Step steps[] = {
      // 4 stays behind 3, which goes to the front past 2 and 1.
      {"TCP to 443", {outside, 1, 5, 443, 6, 0, 0}, 4, 4, 2, {3, 1, 2, 4, 5}},
      // 5 stays behind 4; 4 goes directly behind 3, past 2 and 1.
      {"TCP to 8080 from 10/8", {inside, 1, 5, 8080, 6, 0, 0}, 5, 5, 2, {3, 4, 1, 2, 5}},
      {"ICMP from outside", {outside, 1, 0, 0, 1, 0, 0}, 0, 5, 0, {3, 4, 1, 2, 5}},
      // 1 holds 5 back, not 3 or 4: it goes to the front.
      {"TCP to 80 from 10/8", {inside, 1, 5, 80, 6, 0, 0}, 1, 3, 2, {1, 3, 4, 2, 5}},
      // 5 goes behind 4 (past 2); 4 already stands behind 3; 3 goes past 1.
      {"TCP to 8080 again", {inside, 1, 5, 8080, 6, 0, 0}, 5, 5, 2, {3, 1, 4, 5, 2}},
      {"UDP to 53 from 10/8", {inside, 1, 5, 53, 17, 0, 0}, 3, 1, 0, {3, 1, 4, 5, 2}},
  };
  RuleList list = buildRuleList(src, des);
  EXPECT_EQ(orderOf(list), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const RuleListOutcome got = classifyRuleList(list, step.packet);
    EXPECT_EQ(got.rule, step.rule == 0 ? NO_RULE : step.rule - 1);
    EXPECT_EQ(got.examined, step.examined);
    EXPECT_EQ(got.moves, step.moves);
    EXPECT_EQ(orderOf(list), step.order);
    EXPECT_TRUE(keepsDependencies(list, src.size()));
  }
}

TEST(RuleList, RandomSetsKeepTheirDependenciesAndMatchTheScan) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testsupport::Prng sizes{seed * 104729};
    const std::size_t rules = sizes.below(seed % 20 == 0 ? 600 : 60);
    std::vector<Rule> src, des;
    testsupport::randomPrefixSet(seed, rules, src, des);
    const auto trace = testsupport::randomTraceFor(seed + 1, src, des, 400);
    expectListAgreesWithScan(src, des, trace, 37);
    if (HasFailure()) return;
  }
}

TEST(RuleList, ClassBenchSetsKeepTheirDependenciesAndMatchTheScan) {
  testsupport::forEachSharedSet({"acl1", "acl1_1K", "fw1_1K", "ipc1_1K", "fw1_5K", "ipc1_10K"},
                                [](const std::vector<packetHeader>& trace) {
                                  expectListAgreesWithScan(srcRules, desRules, trace, 2500);
                                });
}

}  // namespace
