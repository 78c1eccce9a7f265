// The comparison policies: balanced copies are balanced and hold the same
// keys and bitmaps, frozen trees are the build's and stay so, the lookups
// without splaying count their paths and touch no run counter, and on the
// sample every policy finds the first-match scan's rule, the splaying one
// with the visits and rotations of the run's own loop.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "experiment/classify.h"
#include "support/tree_checks.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";

// Every node in pre-order as key, depth and bitmap: equal descriptions are
// equal trees.
std::string describe(const splay* root, RuleCapacity width = treetest::DEFAULT_WIDTH) {
  std::ostringstream out;
  walkPreOrder(root, [&](const splay* node, std::int32_t depth) {
    out << node->key << "@" << depth << ":";
    for (RuleNumber r : treetest::rulesOf(nodeBitmap(node, width))) out << r << ",";
    out << ";";
  });
  return out.str();
}

std::int32_t balancedHeight(std::size_t nodes) {
  return static_cast<std::int32_t>(std::bit_width(nodes));  // ceil(log2(nodes + 1))
}

::testing::AssertionResult isBalancedCopyOf(const splay* copy, const splay* original) {
  const std::vector<const splay*> want = treetest::inOrder(original);
  if (auto sound = treetest::isSoundTree(copy, want.size()); !sound) return sound;
  if (treeHeight(copy) > balancedHeight(want.size())) {
    return ::testing::AssertionFailure()
           << "height " << treeHeight(copy) << " for " << want.size() << " nodes";
  }
  const std::vector<const splay*> got = treetest::inOrder(copy);
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i] || got[i]->key != want[i]->key ||
        treetest::rulesOf(nodeBitmap(got[i], treetest::DEFAULT_WIDTH)) !=
            treetest::rulesOf(nodeBitmap(want[i], treetest::DEFAULT_WIDTH))) {
      return ::testing::AssertionFailure() << "node " << i << " is not a copy";
    }
  }
  return ::testing::AssertionSuccess();
}

class Policies : public ::testing::Test {
 protected:
  std::vector<packetHeader> trace;
  void SetUp() override {
    ASSERT_FALSE(readRuleFile((kSample / FILTER_FILE_NAME).string(), srcRules, desRules));
    ASSERT_FALSE(readTraceFile((kSample / TRACE_FILE_NAME).string(), trace));
    orderRules();
  }
};

// Chains both ways, a full tree and sizes around powers of two.
TEST(BalancedCopy, IsBalancedAndHoldsTheSameKeysAndBitmaps) {
  const RuleCapacity width = treetest::DEFAULT_WIDTH;
  const std::vector<std::uint32_t> sizes = {0, 1, 2, 3, 7, 8, 100, 1023, 1024};
  for (std::uint32_t n : sizes) {
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (ascending ? " ascending" : " descending"));
      splay* chain = nullptr;
      for (std::uint32_t i = 0; i < n; ++i) {
        splay* node = createNode(ascending ? i * 3 : (n - i) * 3, width.words);
        setRule(node, i % width.rules, width);
        node->left = ascending ? chain : nullptr;
        node->right = ascending ? nullptr : chain;
        if (chain != nullptr) chain->parent = node;
        chain = node;
      }
      const std::string before = describe(chain);
      splay* copy = balancedCopy(chain, width.words);
      EXPECT_TRUE(isBalancedCopyOf(copy, chain));
      EXPECT_EQ(describe(chain), before) << "the original changed";
      freeTree(copy);
      freeTree(chain);
    }
  }
}

// The comparison never holds a balanced tree beside the one it comes from:
// the relinked tree is made of exactly the original nodes, each keeping its
// key and bitmap, in the shape of the balanced copy.
TEST(BalanceInPlace, RelinksTheSameNodesIntoTheBalancedCopysShape) {
  const RuleCapacity width = treetest::DEFAULT_WIDTH;
  for (std::uint32_t n : {0u, 1u, 2u, 3u, 7u, 8u, 100u, 1023u, 1024u}) {
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (ascending ? " ascending" : " descending"));
      splay* chain = nullptr;
      for (std::uint32_t i = 0; i < n; ++i) {
        splay* node = createNode(ascending ? i * 3 : (n - i) * 3, width.words);
        setRule(node, i % width.rules, width);
        node->left = ascending ? chain : nullptr;
        node->right = ascending ? nullptr : chain;
        if (chain != nullptr) chain->parent = node;
        chain = node;
      }
      splay* copy = balancedCopy(chain, width.words);
      const std::vector<const splay*> before = treetest::inOrder(chain);
      splay* balanced = balanceInPlace(chain);
      EXPECT_EQ(treetest::inOrder(balanced), before) << "not the same nodes in the same order";
      EXPECT_EQ(describe(balanced), describe(copy));
      EXPECT_TRUE(isBalancedCopyOf(copy, balanced));
      if (balanced != nullptr) {
        EXPECT_EQ(balanced->parent, nullptr);
      }
      freeTree(copy);
      freeTree(balanced);
    }
  }
}

// Hand-worked on 10(-, 20(-, 30(-, 40))), a right chain: the fixed floor
// walks the path and counts it plus one; it never walks down again.
TEST(FixedLookups, CountTheirPathAndTouchNoCounter) {
  splay* root = treetest::buildUnsplayed({10, 20, 30, 40});
  struct Case {
    std::uint32_t value;
    int floorKey;  // -1: none
    int exactKey;  // -1: none
    std::uint64_t visits;
  };
  const Case cases[] = {
      {5, -1, -1, 2},   // below 10: one node on the path
      {10, 10, 10, 2},  // at the root
      {25, 20, -1, 4},  // 10, 20, 30: 20 was the last key below
      {40, 40, 40, 5},  // the whole chain
      {99, 40, -1, 5},  // past the largest key
  };
  const std::string shape = treetest::shape(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::uint64_t floorVisits = 0, exactVisits = 0;
    const splay* floor = findFloorFixed(c.value, root, floorVisits);
    const splay* exact = findExactFixed(c.value, root, exactVisits);
    EXPECT_EQ(floor == nullptr ? -1 : static_cast<int>(floor->key), c.floorKey);
    EXPECT_EQ(exact == nullptr ? -1 : static_cast<int>(exact->key), c.exactKey);
    EXPECT_EQ(floorVisits, c.visits);
    EXPECT_EQ(exactVisits, c.visits);
  }
  // They take no counters at all: what they count is only the visits they return.
  EXPECT_EQ(treetest::shape(root), shape);
  std::uint64_t none = 0;
  EXPECT_EQ(findFloorFixed(7, nullptr, none), nullptr);
  EXPECT_EQ(none, 1u);
  freeTree(root);
}

TEST_F(Policies, FrozenTreesAreTheBuildsAndStaySoAndBalancedOnesAreBalancedCopies) {
  const RuleCapacity width = treetest::DEFAULT_WIDTH;
  const Classifier built = buildClassifier(srcRules, desRules, width);
  Classifier frozen = buildPolicyClassifier(Policy::frozen, srcRules, desRules, width);
  Classifier balanced = buildPolicyClassifier(Policy::balanced, srcRules, desRules, width);
  Classifier linear = buildPolicyClassifier(Policy::linear, srcRules, desRules, width);
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    SCOPED_TRACE("field " + std::to_string(f));
    EXPECT_EQ(describe(frozen.roots[f]), describe(built.roots[f]));
    EXPECT_TRUE(isBalancedCopyOf(balanced.roots[f], built.roots[f]));
    EXPECT_EQ(linear.roots[f], nullptr);
  }
  EXPECT_EQ(linear.table.rules.size(), srcRules.size());
  const TreeCounts before = frozen.trees.counts;
  const TreeCounts balancedBefore = balanced.trees.counts;
  for (Policy policy : {Policy::frozen, Policy::balanced, Policy::linear}) {
    Classifier& classifier =
        policy == Policy::frozen ? frozen : (policy == Policy::balanced ? balanced : linear);
    for (const packetHeader& packet : trace) policyClassifier(policy)(packet, classifier);
  }
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    EXPECT_EQ(describe(frozen.roots[f]), describe(built.roots[f]))
        << "frozen tree " << f << " moved";
    EXPECT_TRUE(isBalancedCopyOf(balanced.roots[f], built.roots[f]));
  }
  // Nothing their classifiers count was touched.
  for (const auto& [after, start] :
       {std::pair{frozen.trees.counts, before}, std::pair{balanced.trees.counts, balancedBefore}}) {
    EXPECT_EQ(after.packetMemAccess, start.packetMemAccess);
    EXPECT_EQ(after.rotationCount, start.rotationCount);
    EXPECT_EQ(after.memAccess, start.memAccess);
  }
}

TEST_F(Policies, AllFindTheFirstMatchAndSplayCountsAsTheRun) {
  const RuleCapacity width = treetest::DEFAULT_WIDTH;
  // The run's own loop on its own build, its records kept.
  Classifier run = buildClassifier(srcRules, desRules, width);
  clearBuildCounters(run);
  std::vector<PacketRecord> records;
  ClassifyChoices choices;
  choices.display = false;
  choices.afterPacket = [&](const packetHeader&, const PacketRecord& r) { records.push_back(r); };
  std::ostringstream display, log, console;
  classifyPackets(trace, run, {display, log, console}, choices);
  ASSERT_EQ(records.size(), trace.size());
  const MatchTable& table = run.table;

  std::vector<Classifier> classifiers;
  for (Policy policy : CLASSIFIER_POLICIES) {
    classifiers.push_back(buildPolicyClassifier(policy, srcRules, desRules, width));
    clearBuildCounters(classifiers.back());
  }
  for (std::size_t j = 0; j < trace.size(); ++j) {
    const std::size_t expected = scanFirstMatch(table, trace[j]);
    for (Policy policy : CLASSIFIER_POLICIES) {
      const PacketRecord outcome =
          policyClassifier(policy)(trace[j], classifiers[policyIndex(policy)]);
      ASSERT_EQ(outcome.rule, expected) << policyName(policy) << ", packet " << j + 1;
      std::uint64_t sum = 0;
      for (std::uint64_t v : outcome.fieldVisits) sum += v;
      if (policy == Policy::linear) {
        ASSERT_EQ(outcome.visits, expected != NO_RULE ? expected + 1 : table.rules.size());
      } else {
        ASSERT_EQ(sum, outcome.visits) << policyName(policy);
      }
      if (policy != Policy::splay) continue;
      ASSERT_EQ(outcome.fieldVisits, records[j].fieldVisits) << "packet " << j + 1;
      ASSERT_EQ(outcome.rotations, records[j].rotations) << "packet " << j + 1;
      ASSERT_EQ(outcome.rule, records[j].rule) << "packet " << j + 1;
    }
  }
  // The splaying policy's classifier counted the rotations the run's did.
  EXPECT_EQ(classifiers[policyIndex(Policy::splay)].trees.counts.rotationCount,
            run.trees.counts.rotationCount);
}

}  // namespace
