#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/capacity.h"
#include "support/tree_checks.h"

namespace {

using Rules = std::vector<RuleNumber>;

struct RangeRule {
  std::uint32_t low;
  std::uint32_t high;
};

struct RangeInsertionCase {
  const char* name;
  std::vector<RangeRule> rules;  // rule k + 1 is element k
  std::map<std::uint32_t, Rules> rulesByKey;
};

const RangeInsertionCase RANGE_CASES[] = {
    {"one_range", {{10, 20}}, {{10, {1}}, {20, {1}}}},
    {"single_port", {{80, 80}}, {{80, {1}}}},
    {"same_range_twice", {{10, 20}, {10, 20}}, {{10, {1, 2}}, {20, {1, 2}}}},
    // 5 lies outside [1, 3] but inherits rule 1 from 3, its next smaller key.
    {"carried_into_next_range", {{1, 3}, {5, 7}}, {{1, {1}}, {3, {1}}, {5, {1, 2}}, {7, {2}}}},
    // A reversed range creates both endpoints, which only take carried bits.
    {"reversed_range", {{0, 65535}, {1024, 80}}, {{0, {1}}, {80, {1}}, {1024, {1}}, {65535, {1}}}},
    {"nested_range", {{0, 100}, {20, 30}}, {{0, {1}}, {20, {1, 2}}, {30, {1, 2}}, {100, {1}}}},
    {"whole_address_space_and_upper_half",
     {{2147483648u, 4294967295u}, {0, 4294967295u}, {0, 2147483647u}},
     {{0, {2, 3}}, {2147483647u, {2, 3}}, {2147483648u, {1, 2}}, {4294967295u, {1, 2}}}},
};

class RangeInsertionTest : public ::testing::TestWithParam<RangeInsertionCase> {
 protected:
  void SetUp() override { treetest::resetRunState(); }
};

TEST_P(RangeInsertionTest, NodesHoldTheExpectedRules) {
  const RangeInsertionCase& c = GetParam();
  splay* root = nullptr;
  for (std::size_t k = 0; k < c.rules.size(); ++k) {
    root = insertRange(c.rules[k].low, c.rules[k].high, static_cast<RuleNumber>(k + 1), root);
    EXPECT_EQ(root->key, c.rules[k].high) << "rule " << k + 1;
  }

  ASSERT_TRUE(treetest::isSoundTree(root, c.rulesByKey.size()));
  EXPECT_EQ(runCounters.run.nodeCount, c.rulesByKey.size());
  for (const splay* node : treetest::inOrder(root)) {
    EXPECT_EQ(treetest::rulesOf(nodeBitmap(node)), c.rulesByKey.at(node->key))
        << "key " << node->key;
  }
  freeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Examples, RangeInsertionTest, ::testing::ValuesIn(RANGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InsertRange, FirstRangeCountsItsVisitsAndOneRotation) {
  treetest::resetRunState();
  splay* root = insertRange(10, 20, 1, nullptr);
  EXPECT_EQ(treetest::shape(root), "20(10,-)");
  EXPECT_EQ(runCounters.run.nodeCount, 2u);
  EXPECT_EQ(runCounters.run.rotationCount, 1u);
  EXPECT_EQ(runCounters.lookup.splayAccess, 2u);
  EXPECT_EQ(runCounters.lookup.memAccess, 6u);
  EXPECT_EQ(runCounters.packet.packetMemAccess, 0u);
  freeTree(root);
}

// Inserting high between two keys carries from its next smaller key, which
// counts the walk of subtreeMax in both access counters.
TEST(InsertRange, CarryIntoHighCountsThePredecessorWalk) {
  treetest::resetRunState();
  splay* root = insertRange(0, 100, 1, nullptr);
  runCounters = RunCounters{};
  root = insertRange(50, 60, 2, root);
  EXPECT_EQ(treetest::shape(root), "60(50(0,-),100)");
  // low 50: 1, 1, then 1 and the walk over 0; its marking visits 50 and 100.
  // high 60: marking visits 60 and 50; then 1, 1, the walk over 50, 1, 1.
  EXPECT_EQ(runCounters.lookup.memAccess, 13u);
  EXPECT_EQ(runCounters.packet.packetMemAccess, 2u);
  EXPECT_EQ(treetest::rulesOf(nodeBitmap(treetest::findNode(root, 60))), (Rules{1, 2}));
  freeTree(root);
}

TEST(InsertExact, EqualProtocolsShareANodeAndCountNoVisits) {
  treetest::resetRunState();
  splay* root = nullptr;
  const std::uint32_t protocols[] = {6, 17, 6};
  for (RuleNumber rule = 1; rule <= 3; ++rule) {
    root = insertExact(protocols[rule - 1], rule, root);
    EXPECT_EQ(root->key, protocols[rule - 1]);
  }
  ASSERT_TRUE(treetest::isSoundTree(root, 2));
  EXPECT_EQ(runCounters.run.nodeCount, 2u);
  EXPECT_EQ(treetest::rulesOf(nodeBitmap(treetest::findNode(root, 6))), (Rules{1, 3}));
  EXPECT_EQ(treetest::rulesOf(nodeBitmap(treetest::findNode(root, 17))), (Rules{2}));
  EXPECT_EQ(runCounters.lookup.memAccess, 0u);
  EXPECT_EQ(runCounters.packet.packetMemAccess, 0u);
  freeTree(root);
}

TEST(InsertKey, PresentKeyIsSplayedWithoutANewNode) {
  treetest::resetRunState();
  splay* root = insertKey(10, nullptr);
  root = insertKey(20, root);
  root = insertKey(10, root);
  EXPECT_EQ(treetest::shape(root), "10(-,20)");
  EXPECT_EQ(runCounters.run.nodeCount, 2u);
  EXPECT_EQ(runCounters.run.rotationCount, 2u);
  EXPECT_EQ(runCounters.lookup.memAccess, 0u);
  freeTree(root);
}

TEST(BuildAllTrees, OneRuleMakesNineNodes) {
  treetest::resetRunState();
  splay* trees[FIELD_COUNT] = {};
  for (std::size_t field = 0; field < fieldIndex(FieldTag::pro); ++field) {
    trees[field] = insertRange(10, 20, 1, trees[field]);
  }
  trees[fieldIndex(FieldTag::pro)] = insertExact(6, 1, nullptr);
  EXPECT_EQ(runCounters.run.nodeCount, 9u);
  for (splay* tree : trees) freeTree(tree);
  EXPECT_EQ(runCounters.run.nodeCount, 9u);
}

TEST(RuleNumbers, OutsideTheBitmapAreRefused) {
  for (std::size_t capacity : testsupport::TEST_CAPACITIES) {
    const testsupport::ScopedCapacity width(capacity);
    treetest::resetRunState();
    const auto last = static_cast<RuleNumber>(capacity);
    splay* root = insertExact(6, last, nullptr);
    EXPECT_TRUE(nodeBitmap(root).test(capacity - 1));
    EXPECT_THROW(insertExact(6, last + 1, root), std::out_of_range);
    EXPECT_THROW(insertExact(6, 0, root), std::out_of_range);
    EXPECT_EQ(treetest::rulesOf(nodeBitmap(root)), (Rules{last}));
    freeTree(root);
  }
}

}  // namespace
