// Tuple space search: the tables it builds, the probes and candidates of a
// hand-made set, the pruning against a search of every tuple, and the
// first-match scan's rule on random and ClassBench sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/filter_sets.h"
#include "support/prng.h"

namespace {

// Every rule in exactly one key of its own tuple, each key's rules ascending,
// and the tuples in the order of their best rule.
::testing::AssertionResult isSoundTupleSpace(const TupleSpace& space, const std::vector<Rule>& src,
                                             const std::vector<Rule>& des) {
  std::vector<int> seen(src.size(), 0);
  for (std::size_t t = 0; t < space.tuples.size(); ++t) {
    const TupleTable& tuple = space.tuples[t];
    if (t > 0 && space.tuples[t - 1].bestRule >= tuple.bestRule) {
      return ::testing::AssertionFailure() << "tuple " << t << " out of best-rule order";
    }
    std::uint32_t best = ~0u;
    for (const auto& [key, entry] : tuple.keys) {
      for (std::uint32_t i = entry.first; i < entry.first + entry.count; ++i) {
        const std::uint32_t rule = tuple.rules[i];
        if (i > entry.first && tuple.rules[i - 1] >= rule) {
          return ::testing::AssertionFailure() << "key rules out of order at rule " << rule + 1;
        }
        const std::uint64_t want = (std::uint64_t{src[rule].low} << 32) | des[rule].low;
        if (key != want || src[rule].low != (src[rule].low & tuple.srcMask) ||
            ~tuple.srcMask != src[rule].high - src[rule].low ||
            ~tuple.desMask != des[rule].high - des[rule].low) {
          return ::testing::AssertionFailure() << "rule " << rule + 1 << " in the wrong place";
        }
        best = std::min(best, rule);
        ++seen[rule];
      }
    }
    if (best != tuple.bestRule) return ::testing::AssertionFailure() << "best rule of " << t;
  }
  for (std::size_t k = 0; k < seen.size(); ++k) {
    if (seen[k] != 1)
      return ::testing::AssertionFailure() << "rule " << k + 1 << " held " << seen[k];
  }
  return ::testing::AssertionSuccess();
}

// Each packet: the scan's rule, pruned and not; the pruned search never
// probes or examines more.  Returns the probes the pruning saved.
std::uint64_t expectSearchesAgree(const std::vector<Rule>& src, const std::vector<Rule>& des,
                                  const std::vector<packetHeader>& trace) {
  const TupleSpace space = buildTupleSpace(src, des);
  EXPECT_TRUE(isSoundTupleSpace(space, src, des));
  const MatchTable table =
      buildMatchTable(src, des, capacityFor(std::max<std::size_t>(src.size(), 1)));
  std::uint64_t saved = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const TupleSpaceOutcome pruned = classifyTupleSpace(space, trace[i]);
    const TupleSpaceOutcome full = classifyTupleSpace(space, trace[i], TuplePruning::none);
    const std::size_t want = scanFirstMatch(table, trace[i]);
    EXPECT_EQ(pruned.rule, want) << "packet " << i + 1;
    EXPECT_EQ(full.rule, want) << "packet " << i + 1;
    EXPECT_EQ(full.probes, space.tuples.size()) << "packet " << i + 1;
    EXPECT_LE(pruned.probes, full.probes) << "packet " << i + 1;
    EXPECT_LE(pruned.examined, full.examined) << "packet " << i + 1;
    if (::testing::Test::HasFailure()) return saved;
    saved += full.probes - pruned.probes;
  }
  return saved;
}

// Three tuples, (16, 0) with rules 1 and 3 under one key, (8, 8) with rule 2
// and (0, 0) with rule 4; ports and protocol tell rules 1 and 3 apart.
TEST(TupleSpace, HandMadeSetProbesInBestRuleOrderAndStopsEarly) {
  const char* const rules =
      "@10.1.0.0/16\t0.0.0.0/0\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\t\n"
      "@10.0.0.0/8\t20.0.0.0/8\t0 : 65535\t0 : 65535\t0x11/0xFF\t0x0000/0x0000\t\n"
      "@10.1.0.0/16\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n"
      "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n";
  std::vector<Rule> src, des;
  std::istringstream in(rules);
  ASSERT_EQ(readRules(in, src, des), "");
  const TupleSpace space = buildTupleSpace(src, des);
  ASSERT_TRUE(isSoundTupleSpace(space, src, des));
  ASSERT_EQ(space.tuples.size(), 3u);
  EXPECT_EQ(space.tuples[0].keys.size(), 1u);
  EXPECT_EQ(space.tuples[0].rules, (std::vector<std::uint32_t>{0, 2}));

  constexpr std::uint32_t site = (10u << 24) | (1u << 16) | 7, other = (10u << 24) | 7;
  constexpr std::uint32_t peer = 20u << 24;
  struct Case {
    const char* what;
    packetHeader packet;
    std::size_t rule;  // 1-based, 0 for none
    std::uint64_t probes, examined, fullProbes, fullExamined;
  };
  const Case cases[] = {
      // Rule 1 beats the best rule of every later tuple: one probe.
      {"TCP to 80 from the site", {site, peer, 1, 80, 6, 0, 0}, 1, 1, 1, 3, 3},
      // Rule 3 (second candidate) cannot beat tuple (8, 8)'s rule 2, which
      // holds a UDP packet to 20/8; it is probed and wins.
      {"UDP to 20/8 from the site", {site, peer, 1, 53, 17, 0, 0}, 2, 2, 3, 3, 4},
      // Tuple (8, 8) is probed for nothing; rule 3 beats the best rule of
      // tuple (0, 0), which is not probed.
      {"TCP to 22 from the site", {site, peer, 1, 22, 6, 0, 0}, 3, 2, 3, 3, 4},
      {"UDP from elsewhere in 10/8", {other, peer, 1, 53, 17, 0, 0}, 2, 2, 1, 3, 2},
      {"from outside 10/8", {peer, peer, 1, 53, 17, 0, 0}, 4, 3, 1, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TupleSpaceOutcome got = classifyTupleSpace(space, c.packet);
    EXPECT_EQ(got.rule, c.rule == 0 ? NO_RULE : c.rule - 1);
    EXPECT_EQ(got.probes, c.probes);
    EXPECT_EQ(got.examined, c.examined);
    const TupleSpaceOutcome full = classifyTupleSpace(space, c.packet, TuplePruning::none);
    EXPECT_EQ(full.rule, got.rule);
    EXPECT_EQ(full.probes, c.fullProbes);
    EXPECT_EQ(full.examined, c.fullExamined);
  }
}

TEST(TupleSpace, EmptySetMatchesNothing) {
  const TupleSpace space = buildTupleSpace({}, {});
  const TupleSpaceOutcome got = classifyTupleSpace(space, {1, 2, 3, 4, 6, 0, 0});
  EXPECT_EQ(got.rule, NO_RULE);
  EXPECT_EQ(got.probes, 0u);
}

TEST(TupleSpace, PruningOnRandomSetsFindsTheSameRuleWithNoMoreProbes) {
  std::uint64_t saved = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testsupport::Prng sizes{seed * 15485863};
    const std::size_t rules = sizes.below(seed % 20 == 0 ? 2000 : 80);
    std::vector<Rule> src, des;
    testsupport::randomPrefixSet(seed, rules, src, des);
    saved += expectSearchesAgree(src, des, testsupport::randomTraceFor(seed + 7, src, des, 300));
    if (HasFailure()) return;
  }
  EXPECT_GT(saved, 0u) << "the pruning never stopped a search early";
}

TEST(TupleSpace, ClassBenchSetsMatchTheScan) {
  testsupport::forEachSharedSet({"acl1", "acl1_1K", "fw1_1K", "ipc1_1K", "fw1_5K", "acl1_10K"},
                                [](const std::vector<packetHeader>& trace) {
                                  expectSearchesAgree(srcRules, desRules, trace);
                                });
}

}  // namespace
