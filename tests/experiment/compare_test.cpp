// The comparison's passes: each policy alone from its own fresh build, in
// rounds whose order rotates, every round counting what the first did, and
// every policy finding splay's rule; a subset runs only what it names.
#include "experiment/compare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "experiment/classify.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";

class Comparison : public ::testing::Test {
 protected:
  std::vector<packetHeader> trace;
  const RuleCapacity width = capacityFor(DEFAULT_MAX_RULES);
  void SetUp() override {
    ASSERT_FALSE(readRuleFile((kSample / FILTER_FILE_NAME).string(), srcRules, desRules));
    ASSERT_FALSE(readTraceFile((kSample / TRACE_FILE_NAME).string(), trace));
    orderRules();
  }
  CompareTally compare(CompareChoices choices, std::ostringstream& err, std::size_t rounds = 0) {
    if (rounds != 0) choices.rounds = rounds;
    std::string passError;
    const TraceInput held;  // not streamed: the cursors walk `trace`
    CompareTally tally = comparePolicies([&] { return openTraceCursor(held, trace); }, srcRules,
                                         desRules, width, choices, err, passError);
    EXPECT_EQ(passError, "");
    return tally;
  }
};

TEST(RoundOrder, RotatesByOnePlaceARoundStartingWithSplay) {
  const std::vector<Policy> policies = {Policy::splay, Policy::balanced, Policy::tss};
  const std::vector<std::vector<Policy>> expected = {
      {Policy::splay, Policy::balanced, Policy::tss},
      {Policy::balanced, Policy::tss, Policy::splay},
      {Policy::tss, Policy::splay, Policy::balanced},
      {Policy::splay, Policy::balanced, Policy::tss}};
  for (std::size_t round = 0; round < expected.size(); ++round) {
    EXPECT_EQ(roundOrder(policies, round), expected[round]) << "round " << round;
  }
}

TEST_F(Comparison, EveryPolicyInEveryRoundFindsSplaysRulesAndCountsTheSame) {
  std::ostringstream err;
  const CompareTally tally = compare({}, err, 4);
  EXPECT_EQ(err.str(), "");
  ASSERT_EQ(tally.order.size(), 4u);
  EXPECT_EQ(tally.compared, std::vector<Policy>(ALL_POLICIES.begin(), ALL_POLICIES.end()));
  EXPECT_TRUE(roundsAgree(tally, err)) << err.str();
  EXPECT_EQ(compareDifferences(tally), 0u);

  // The run's own loop on its own build: splay's record is the run's.
  Classifier run = buildClassifier(srcRules, desRules, width);
  clearBuildCounters(run);
  std::ostringstream display, log, console;
  const PacketTally runTally = classifyPackets(trace, run, {display, log, console}, {});
  const PolicyFigures& splay = tally.policies[policyIndex(Policy::splay)];
  EXPECT_EQ(splay.packets.visitsSum, runTally.visitsSum);
  EXPECT_EQ(splay.packets.rotations, run.trees.counts.rotationCount);

  for (Policy policy : ALL_POLICIES) {
    SCOPED_TRACE(policyName(policy));
    const PolicyFigures& f = tally.policies[policyIndex(policy)];
    ASSERT_EQ(f.rounds.size(), 4u);
    EXPECT_EQ(f.packets.matched + f.packets.notMatched, trace.size());
    EXPECT_EQ(f.packets.matched, runTally.matched);
    // Each round's counts are its first's, from a fresh build every time.
    for (const RoundFigures& round : f.rounds) {
      EXPECT_EQ(round.visits, f.rounds.front().visits);
      EXPECT_EQ(round.rotations, f.rounds.front().rotations);
    }
    EXPECT_EQ(f.rounds.front().moves, f.moves.sum);
    EXPECT_EQ(f.rounds.front().probes + f.rounds.front().examined,
              policy == Policy::tss ? f.packets.visitsSum : 0);
  }
  EXPECT_GT(tally.policies[policyIndex(Policy::list)].moves.sum, 0u);
  EXPECT_GT(tally.policies[policyIndex(Policy::tss)].probes.sum, 0u);
}

TEST_F(Comparison, ASubsetRunsOnlyWhatItNames) {
  std::ostringstream err;
  CompareChoices choices;
  choices.policies = {Policy::splay, Policy::list};
  choices.rounds = 2;
  const CompareTally tally = compare(choices, err);
  EXPECT_EQ(tally.compared, choices.policies);
  EXPECT_EQ(tally.order, (std::vector<std::vector<Policy>>{{Policy::splay, Policy::list},
                                                           {Policy::list, Policy::splay}}));
  for (Policy policy : ALL_POLICIES) {
    const bool run = policy == Policy::splay || policy == Policy::list;
    EXPECT_EQ(tally.policies[policyIndex(policy)].rounds.size(), run ? 2u : 0u)
        << policyName(policy);
  }
  std::ostringstream line;
  writeCompareResult(tally, trace.size(), line);
  EXPECT_EQ(line.str(), "compare: 4850 packets, differences from splay: list 0\n");
}

// A round that counted otherwise than the first is named, and fails.
TEST_F(Comparison, ARoundThatCountsOtherwiseIsAFault) {
  std::ostringstream err;
  CompareChoices choices;
  choices.policies = {Policy::splay, Policy::frozen};
  CompareTally tally = compare(choices, err);
  ASSERT_TRUE(roundsAgree(tally, err));
  const struct {
    std::uint64_t RoundFigures::*count;
    const char* named;
  } cases[] = {{&RoundFigures::visits, "101 visits, round 1 100"},
               {&RoundFigures::rotations, "101 rotations, round 1 100"},
               {&RoundFigures::differences, "101 differences, round 1 100"},
               {&RoundFigures::moves, "101 moves, round 1 100"},
               {&RoundFigures::probes, "101 probes, round 1 100"},
               {&RoundFigures::examined, "101 rules examined, round 1 100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    CompareTally changed = tally;
    std::vector<RoundFigures>& rounds = changed.policies[policyIndex(Policy::frozen)].rounds;
    for (RoundFigures& round : rounds) round.*c.count = 100;
    rounds[2].*c.count = 101;
    std::ostringstream named;
    EXPECT_FALSE(roundsAgree(changed, named));
    EXPECT_EQ(named.str(),
              std::string("compare: internal error: round 3 of frozen counted ") + c.named + "\n");
  }
}

// The medians of an odd and an even number of rounds.
TEST(MedianTails, IsTheMiddleRoundOrTheMeanOfTheTwoMiddleOnes) {
  std::vector<RoundFigures> rounds(3);
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    rounds[r].ns.p50 = std::vector<double>{30, 10, 20}[r];
    rounds[r].ns.max = std::vector<double>{5, 9, 7}[r];
    rounds[r].buildMs = std::vector<double>{2, 1, 3}[r];
  }
  EXPECT_EQ(medianTails(rounds).p50, 20);
  EXPECT_EQ(medianTails(rounds).max, 7);
  EXPECT_EQ(medianBuildMs(rounds), 2);
  rounds.pop_back();
  EXPECT_EQ(medianTails(rounds).p50, 20);  // (30 + 10) / 2
  EXPECT_EQ(medianTails(rounds).max, 7);
  EXPECT_EQ(medianTails({}).p50, 0);
}

}  // namespace
