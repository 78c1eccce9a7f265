#include <gtest/gtest.h>

#include "support/tree_checks.h"

namespace {

using treetest::buildUnsplayed;
using treetest::shape;

struct SplayCase {
  const char* name;
  std::initializer_list<std::uint32_t> insertionOrder;
  std::uint32_t splayedKey;
  const char* shapeAfter;
  std::uint64_t splayAccess;
  std::uint64_t rotationCount;
};

const SplayCase SPLAY_CASES[] = {
    {"root", {20, 10, 30}, 20, "20(10,30)", 0, 0},
    {"zig_left_child", {20, 10, 30}, 10, "10(-,20(-,30))", 2, 1},
    {"zig_right_child", {20, 10, 30}, 30, "30(20(10,-),-)", 2, 1},
    {"zig_zig_left", {30, 20, 10}, 10, "10(-,20(-,30))", 4, 2},
    {"zig_zig_right", {10, 20, 30}, 30, "30(20(10,-),-)", 5, 2},
    {"zig_zag_right_left", {10, 30, 20}, 20, "20(10,30)", 6, 2},
    {"zig_zag_left_right", {30, 10, 20}, 20, "20(10,30)", 6, 2},
    {"zig_zig_then_zig", {40, 30, 20, 10}, 10, "10(-,40(20(-,30),-))", 6, 3},
    // Subtrees of the rotated nodes change parents: 15 and 25 move across.
    {"zig_zag_moves_subtrees", {10, 30, 20, 15, 25}, 20, "20(10(-,15),30(25,-))", 6, 2},
};

class SplayCaseTest : public ::testing::TestWithParam<SplayCase> {
 protected:
  TreeState trees = treetest::freshTrees();
};

TEST_P(SplayCaseTest, MovesNodeToRootWithExactCounts) {
  const SplayCase& c = GetParam();
  splay* root = buildUnsplayed(c.insertionOrder);
  splay* x = treetest::findNode(root, c.splayedKey);

  splay* newRoot = splayToRoot(x, root, trees.counts);

  EXPECT_EQ(newRoot, x);
  EXPECT_EQ(shape(newRoot), c.shapeAfter);
  EXPECT_TRUE(treetest::isSoundTree(newRoot, c.insertionOrder.size()));
  EXPECT_TRUE(treetest::keepsInvariants(newRoot, trees.width, {}));
  EXPECT_EQ(trees.counts.splayAccess, c.splayAccess);
  EXPECT_EQ(trees.counts.rotationCount, c.rotationCount);
  EXPECT_EQ(trees.counts.memAccess, 0u);
  EXPECT_EQ(trees.counts.packetMemAccess, 0u);
  freeTree(newRoot);
}

INSTANTIATE_TEST_SUITE_P(Steps, SplayCaseTest, ::testing::ValuesIn(SPLAY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SplayToRoot, RootIsReturnedAsPassedAndNothingChanges) {
  TreeState trees = treetest::freshTrees();
  splay* root = buildUnsplayed({20, 10});
  EXPECT_EQ(splayToRoot(root, root, trees.counts), root);
  EXPECT_EQ(shape(root), "20(10,-)");
  EXPECT_EQ(trees.counts.splayAccess, 0u);
  freeTree(root);
}

// The deepest node of a left chain of n nodes ends at the root of a tree of
// height n / 2 + 2.
TEST(SplayToRoot, HalvesTheHeightOfAChain) {
  for (std::uint32_t n = 3; n <= 12; ++n) {
    TreeState trees = treetest::freshTrees();
    splay* root = nullptr;
    for (std::uint32_t key = n; key >= 1; --key) {
      splay* node = createNode(key * 10, trees.width.words);
      if (root != nullptr) {
        splay* deepest = treetest::findNode(root, (key + 1) * 10);
        deepest->left = node;
        node->parent = deepest;
      } else {
        root = node;
      }
    }
    ASSERT_EQ(treeHeight(root), static_cast<std::int32_t>(n));
    root = splayToRoot(treetest::findNode(root, 10), root, trees.counts);
    EXPECT_EQ(root->key, 10u);
    EXPECT_EQ(treeHeight(root), static_cast<std::int32_t>(n / 2 + 2)) << "chain of " << n;
    EXPECT_TRUE(treetest::isSoundTree(root, n));
    EXPECT_TRUE(treetest::keepsInvariants(root, trees.width, {}));
    freeTree(root);
  }
}

}  // namespace
