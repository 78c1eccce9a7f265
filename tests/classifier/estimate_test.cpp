// The trees' memory estimated before the build: never below what the
// measured sets and the real builds of the bundled and shared sets hold, and
// widened by the capacity only through each node's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t treeBytes(std::uint64_t nodes, std::size_t capacity) {
  return nodes * nodeBytes(capacityFor(capacity).words);
}

// Every set of the rule-count scaling bench: its rules and the nodes its
// trees made at --max-rules fit.
struct MeasuredSet {
  const char* name;
  std::size_t rules;
  std::uint64_t nodes;
};

const MeasuredSet kMeasured[] = {
    {"gen-485", 485, 904},         {"acl1", 485, 343},           {"gen-1000", 1000, 1726},
    {"acl1_1K", 1000, 645},        {"fw1_1K", 1000, 472},        {"ipc1_1K", 1000, 1147},
    {"gen-5000", 5000, 8291},      {"acl1_5K", 5000, 1992},      {"fw1_5K", 5000, 6556},
    {"ipc1_5K", 5000, 3171},       {"gen-10000", 10000, 16413},  {"acl1_10K", 10000, 8540},
    {"fw1_10K", 10000, 13295},     {"ipc1_10K", 10000, 7015},    {"gen-100000", 100000, 154009},
    {"acl1_100K", 100000, 214461}, {"fw1_100K", 100000, 131641}, {"ipc1_100K", 100000, 291901},
};

TEST(TreeEstimate, IsNeverBelowASetTheBenchMeasured) {
  for (const MeasuredSet& set : kMeasured) {
    SCOPED_TRACE(set.name);
    EXPECT_GE(estimatedTreeBytes(set.rules, capacityFor(set.rules)),
              treeBytes(set.nodes, set.rules));
  }
  // ipc1_100K makes the most nodes at its size: the estimate is its trees'
  // 3,659 MB to the byte, not a looser figure.
  EXPECT_EQ(estimatedTreeBytes(100000, capacityFor(100000)), treeBytes(291901, 100000));
}

// Between the measured sizes the estimate follows the larger figure of the
// two sizes around it: 50,000 rules are taken at 100,000's 2.92 nodes a
// rule, not at 10,000's 1.64, nor at a figure in between.
TEST(TreeEstimate, BetweenMeasuredSizesTakesTheLargerNeighbour) {
  // The rules, then the nodes a rule as a fraction: measured nodes over
  // measured rules.
  const struct {
    std::uint64_t rules, nodes, measuredRules;
  } kCases[] = {
      {100, 904, 485},         {700, 904, 485},         {2000, 1726, 1000},
      {50000, 291901, 100000}, {99999, 291901, 100000}, {1000000, 291901, 100000},
      {10000, 16413, 10000},   {10001, 291901, 100000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rules);
    const std::uint64_t nodes = (c.rules * c.nodes + c.measuredRules - 1) / c.measuredRules;
    EXPECT_EQ(estimatedTreeBytes(c.rules, capacityFor(c.rules)), treeBytes(nodes, c.rules));
  }
}

// A wider capacity keeps the nodes and widens each one: 485 rules at the
// largest capacity are 904 nodes of 131,104 bytes.
TEST(TreeEstimate, TheCapacityWidensEachNodeOnly) {
  for (std::size_t capacity : {485u, 486u, 512u, 513u, 100000u, 1048576u}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(estimatedTreeBytes(485, capacityFor(capacity)), treeBytes(904, capacity));
  }
  EXPECT_EQ(estimatedTreeBytes(485, capacityFor(1048576)), 904u * 131104u);
  EXPECT_EQ(estimatedTreeBytes(0, capacityFor(1)), 0u);
}

// The real builds, at their own size and at a wider capacity, hold no more
// than the estimate: the bundled sample, and the shared sets when present.
TEST(TreeEstimate, RealBuildsHoldNoMoreThanTheEstimate) {
  std::vector<fs::path> files = {fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample" /
                                 FILTER_FILE_NAME};
  const fs::path shared = testsupport::sharedDataDir();
  for (const char* name : {"acl1_1K", "fw1_1K", "ipc1_1K", "acl1_5K", "fw1_5K", "ipc1_5K",
                           "acl1_10K", "fw1_10K", "ipc1_10K"}) {
    if (!shared.empty() && fs::exists(shared / name / FILTER_FILE_NAME))
      files.push_back(shared / name / FILTER_FILE_NAME);
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    ASSERT_FALSE(readRuleFile(file.string(), srcRules, desRules, MAX_RULES_LIMIT));
    orderRules();
    const std::size_t rules = srcRules.size();
    for (std::size_t capacity : {rules, rules + 1000}) {
      const RuleCapacity width = capacityFor(capacity);
      const Classifier built = buildClassifierUntimed(srcRules, desRules, width);
      EXPECT_LE(treeBytes(built.trees.counts.nodeCount, capacity), estimatedTreeBytes(rules, width))
          << capacity;
    }
  }
}

}  // namespace
