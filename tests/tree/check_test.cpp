// The check of the tree invariants finds each kind of fault it names, and
// passes the trees the insertions make.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/tree_checks.h"

namespace {

using treetest::DEFAULT_WIDTH;

// Rules 1 and 2 as insertRange leaves them: 10(5, 20), rule 1 = [5, 10],
// rule 2 = [10, 20].  Each case breaks one thing and names the fault.
struct FaultCase {
  const char* name;
  std::function<void(splay* root)> breakIt;
  const char* fault;  // a part of the message; "" for a sound tree
};

const std::vector<RangeRule> RULES = {{5, 10}, {10, 20}};

const FaultCase CASES[] = {
    {"sound", [](splay*) {}, ""},
    {"keys_out_of_order", [](splay* root) { root->left->key = 15; }, "keys out of order"},
    {"child_with_another_parent", [](splay* root) { root->right->parent = root->left; },
     "has another parent"},
    {"root_with_a_parent", [](splay* root) { root->parent = root->left; }, "has a parent"},
    {"rule_whose_range_holds_the_key_missing",
     [](splay* root) { nodeWords(root)[0] &= ~std::uint64_t{2}; }, "lacks a rule"},
    {"rule_that_starts_above_the_key",
     [](splay* root) { nodeWords(root->left)[0] |= std::uint64_t{2}; }, "starts above it"},
    {"bit_past_the_rules", [](splay* root) { nodeWords(root)[0] |= std::uint64_t{1} << 9; },
     "past its rules"},
};

class TreeFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TreeFault, IsFoundAndNamed) {
  const FaultCase& c = GetParam();
  TreeState trees = treetest::freshTrees();
  splay* root = nullptr;
  root = insertRange(trees, 5, 10, 1, root);
  root = insertRange(trees, 10, 20, 2, root);
  root = splayToRoot(treetest::findNode(root, 10), root, trees.counts);
  ASSERT_EQ(treetest::shape(root), "10(5,20)");
  c.breakIt(root);
  const std::string fault = treeFault(root, DEFAULT_WIDTH, RULES);
  if (*c.fault == '\0') {
    EXPECT_EQ(fault, "");
  } else {
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
  root->parent = nullptr;
  root->left->parent = root;
  root->right->parent = root;
  freeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeFault, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Carried bits may add rules whose range ends below the key: 25 takes rule 1
// from 20, its next smaller key, and the tree is still sound.
TEST(TreeFault, CarriedBitsFromBelowAreAllowed) {
  TreeState trees = treetest::freshTrees();
  splay* root = nullptr;
  root = insertRange(trees, 10, 20, 1, root);
  root = insertRange(trees, 25, 30, 2, root);
  const std::vector<RangeRule> rules = {{10, 20}, {25, 30}};
  EXPECT_EQ(treetest::rulesOf(nodeBitmap(treetest::findNode(root, 25), trees.width)),
            (std::vector<RuleNumber>{1, 2}));
  EXPECT_EQ(treeFault(root, trees.width, rules), "");
  EXPECT_EQ(treeFault(nullptr, trees.width, rules), "");
  freeTree(root);
}

}  // namespace
