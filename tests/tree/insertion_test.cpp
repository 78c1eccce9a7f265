#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/capacity.h"
#include "support/tree_checks.h"

namespace {

using Rules = std::vector<RuleNumber>;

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
  TreeState trees = treetest::freshTrees();
};

TEST_P(RangeInsertionTest, NodesHoldTheExpectedRules) {
  const RangeInsertionCase& c = GetParam();
  splay* root = nullptr;
  std::vector<RangeRule> inserted;
  for (std::size_t k = 0; k < c.rules.size(); ++k) {
    root =
        insertRange(trees, c.rules[k].low, c.rules[k].high, static_cast<RuleNumber>(k + 1), root);
    EXPECT_EQ(root->key, c.rules[k].high) << "rule " << k + 1;
    inserted.push_back({c.rules[k].low, c.rules[k].high});
    EXPECT_TRUE(treetest::keepsInvariants(root, trees.width, inserted)) << "rule " << k + 1;
  }

  ASSERT_TRUE(treetest::isSoundTree(root, c.rulesByKey.size()));
  EXPECT_EQ(trees.counts.nodeCount, c.rulesByKey.size());
  for (const splay* node : treetest::inOrder(root)) {
    EXPECT_EQ(treetest::rulesOf(nodeBitmap(node, trees.width)), c.rulesByKey.at(node->key))
        << "key " << node->key;
  }
  freeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Examples, RangeInsertionTest, ::testing::ValuesIn(RANGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InsertRange, FirstRangeCountsItsVisitsAndOneRotation) {
  TreeState trees = treetest::freshTrees();
  splay* root = insertRange(trees, 10, 20, 1, nullptr);
  EXPECT_EQ(treetest::shape(root), "20(10,-)");
  EXPECT_EQ(trees.counts.nodeCount, 2u);
  EXPECT_EQ(trees.counts.rotationCount, 1u);
  EXPECT_EQ(trees.counts.splayAccess, 2u);
  EXPECT_EQ(trees.counts.memAccess, 6u);
  EXPECT_EQ(trees.counts.packetMemAccess, 0u);
  freeTree(root);
}

// Inserting high between two keys carries from its next smaller key, which
// counts the walk of subtreeMax in both access counters.
TEST(InsertRange, CarryIntoHighCountsThePredecessorWalk) {
  TreeState trees = treetest::freshTrees();
  splay* root = insertRange(trees, 0, 100, 1, nullptr);
  trees.counts = TreeCounts{};
  root = insertRange(trees, 50, 60, 2, root);
  EXPECT_EQ(treetest::shape(root), "60(50(0,-),100)");
  // low 50: 1, 1, then 1 and the walk over 0; its marking visits 50 and 100.
  // high 60: marking visits 60 and 50; then 1, 1, the walk over 50, 1, 1.
  EXPECT_EQ(trees.counts.memAccess, 13u);
  EXPECT_EQ(trees.counts.packetMemAccess, 2u);
  EXPECT_EQ(treetest::rulesOf(nodeBitmap(treetest::findNode(root, 60), trees.width)),
            (Rules{1, 2}));
  freeTree(root);
}

TEST(InsertExact, EqualProtocolsShareANodeAndCountNoVisits) {
  TreeState trees = treetest::freshTrees();
  splay* root = nullptr;
  const std::uint32_t protocols[] = {6, 17, 6};
  for (RuleNumber rule = 1; rule <= 3; ++rule) {
    root = insertExact(trees, protocols[rule - 1], rule, root);
    EXPECT_EQ(root->key, protocols[rule - 1]);
  }
  ASSERT_TRUE(treetest::isSoundTree(root, 2));
  EXPECT_EQ(trees.counts.nodeCount, 2u);
  EXPECT_EQ(treetest::rulesOf(nodeBitmap(treetest::findNode(root, 6), trees.width)), (Rules{1, 3}));
  EXPECT_EQ(treetest::rulesOf(nodeBitmap(treetest::findNode(root, 17), trees.width)), (Rules{2}));
  EXPECT_EQ(trees.counts.memAccess, 0u);
  EXPECT_EQ(trees.counts.packetMemAccess, 0u);
  freeTree(root);
}

TEST(InsertKey, PresentKeyIsSplayedWithoutANewNode) {
  TreeState trees = treetest::freshTrees();
  splay* root = insertKey(trees, 10, nullptr);
  root = insertKey(trees, 20, root);
  root = insertKey(trees, 10, root);
  EXPECT_EQ(treetest::shape(root), "10(-,20)");
  EXPECT_EQ(trees.counts.nodeCount, 2u);
  EXPECT_EQ(trees.counts.rotationCount, 2u);
  EXPECT_EQ(trees.counts.memAccess, 0u);
  freeTree(root);
}

TEST(BuildAllTrees, OneRuleMakesNineNodes) {
  TreeState trees = treetest::freshTrees();
  FieldRoots roots{};
  for (std::size_t field = 0; field < fieldIndex(FieldTag::pro); ++field) {
    roots[field] = insertRange(trees, 10, 20, 1, roots[field]);
  }
  roots[fieldIndex(FieldTag::pro)] = insertExact(trees, 6, 1, nullptr);
  EXPECT_EQ(trees.counts.nodeCount, 9u);
  for (splay* tree : roots) freeTree(tree);
  EXPECT_EQ(trees.counts.nodeCount, 9u);
}

TEST(RuleNumbers, OutsideTheBitmapAreRefused) {
  for (std::size_t capacity : testsupport::TEST_CAPACITIES) {
    TreeState trees = treetest::freshTrees(capacityFor(capacity));
    const auto last = static_cast<RuleNumber>(capacity);
    splay* root = insertExact(trees, 6, last, nullptr);
    EXPECT_TRUE(nodeBitmap(root, trees.width).test(capacity - 1));
    EXPECT_THROW(insertExact(trees, 6, last + 1, root), std::out_of_range);
    EXPECT_THROW(insertExact(trees, 6, 0, root), std::out_of_range);
    EXPECT_EQ(treetest::rulesOf(nodeBitmap(root, trees.width)), (Rules{last}));
    freeTree(root);
  }
}

}  // namespace
