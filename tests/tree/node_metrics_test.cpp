#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>

#include "support/capacity.h"
#include "support/small_stack.h"
#include "support/tree_checks.h"

namespace {

using testsupport::firstSetBit;
using testsupport::nextSetBit;
using Positions = std::vector<std::size_t>;

Positions scanAll(RuleSpan bitmap) {
  Positions found;
  for (std::size_t p = firstSetBit(bitmap); p < bitmap.size; p = nextSetBit(bitmap, p)) {
    found.push_back(p);
  }
  return found;
}

// Word boundaries and the last positions of the bitmap, at every width.
TEST(RuleBitmapScan, VisitsExactlyTheSetPositions) {
  for (std::size_t capacity : testsupport::TEST_CAPACITIES) {
    const RuleCapacity width = capacityFor(capacity);
    const std::size_t last = capacity - 1;
    const Positions cases[] = {
        {}, {0}, {last}, {63, 64}, {0, 1, 127, 128, 255, 256, 447, 448, last - 1, last}, {200},
    };
    for (const Positions& wanted : cases) {
      Positions positions;
      for (std::size_t p : wanted) {
        if (p < capacity && (positions.empty() || positions.back() < p)) positions.push_back(p);
      }
      RuleBitmap bitmap(width);
      for (std::size_t p : positions) bitmap.set(p);
      EXPECT_EQ(scanAll(bitmap), positions) << "capacity " << capacity;
      EXPECT_EQ(bitmap.count(), positions.size());
    }
  }
}

TEST(RuleBitmapScan, NextAfterTheLastPositionIsNone) {
  for (std::size_t capacity : testsupport::TEST_CAPACITIES) {
    const RuleCapacity width = capacityFor(capacity);
    RuleBitmap all(width);
    all.set();
    EXPECT_EQ(all.count(), capacity);
    if (capacity >= 2) {
      EXPECT_EQ(nextSetBit(all, capacity - 2), capacity - 1);
    }
    EXPECT_EQ(nextSetBit(all, capacity - 1), capacity);
    EXPECT_EQ(nextSetBit(all, capacity), capacity);
    EXPECT_EQ(nextSetBit(all, static_cast<std::size_t>(-1)), capacity);
    EXPECT_EQ(firstSetBit(RuleBitmap(width)), capacity);
    EXPECT_TRUE(RuleBitmap(width).none());
    EXPECT_FALSE(all.none());
    EXPECT_THROW(all.set(capacity), std::out_of_range);
  }
}

// A node is one allocation of the record and its bitmap, as wide as the
// trees' width: every position tests false, the last one can be set, the
// one past it is refused.
TEST(CreateNode, IsUnlinkedAndEmptyForAnyKey) {
  for (std::size_t capacity : testsupport::TEST_CAPACITIES) {
    const RuleCapacity width = capacityFor(capacity);
    EXPECT_EQ(nodeBytes(width.words), sizeof(splay) + (capacity + 63) / 64 * 8);
    for (std::uint32_t key : {0u, 2147483648u, 4294967295u}) {
      splay* node = createNode(key, width.words);
      EXPECT_EQ(node->key, key);
      EXPECT_TRUE(nodeBitmap(node, width).none());
      EXPECT_EQ(nodeBitmap(node, width).size, capacity);
      EXPECT_EQ(node->left, nullptr);
      EXPECT_EQ(node->right, nullptr);
      EXPECT_EQ(node->parent, nullptr);
      setRule(node, capacity - 1, width);
      EXPECT_EQ(scanAll(nodeBitmap(node, width)), Positions{capacity - 1});
      EXPECT_THROW(nodeBitmap(node, width).test(capacity), std::out_of_range);
      EXPECT_THROW(setRule(node, capacity, width), std::out_of_range);
      freeTree(node);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define SPLAYCLS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPLAYCLS_UNDER_ASAN 1
#endif
#endif

#ifndef SPLAYCLS_UNDER_ASAN
// Exhausts memory under a small address-space limit in a child process:
// status 3 when createNode gave up by throwing, 2 when memory never ran out.
[[noreturn]] void allocateUntilRefused() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
  const rlimit capped{limit, limit};
  setrlimit(RLIMIT_AS, &capped);
  try {
    for (long i = 0; i < 100'000'000; ++i)
      createNode(static_cast<std::uint32_t>(i), testsupport::DEFAULT_WIDTH.words);
  } catch (const std::bad_alloc&) {
    std::exit(3);
  }
  std::exit(2);
}

// The tree library never prints or ends the process itself: the program's
// handler names the failure (the memory-limit test of the real program pins
// its message and status).
TEST(CreateNodeDeathTest, ThrowsWhenMemoryRunsOutAndPrintsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocateUntilRefused(), ::testing::ExitedWithCode(3), ::testing::Eq(""));
}
#endif  // an address-space limit does not work under AddressSanitizer

TEST(TreeHeight, FollowsTheLongestPath) {
  TreeState trees = treetest::freshTrees();
  EXPECT_EQ(treeHeight(nullptr), 0);
  freeTree(nullptr);

  splay* root = insertRange(trees, 10, 20, 1, nullptr);
  EXPECT_EQ(treeHeight(root), 2);
  root = findFloor(15, root).root;
  EXPECT_EQ(root->key, 10u);
  EXPECT_EQ(treeHeight(root), 2);
  freeTree(root);

  splay* chain = treetest::buildUnsplayed({80, 70, 60, 50, 40, 30, 20, 10});
  EXPECT_EQ(treeHeight(chain), 8);
  chain = splayToRoot(treetest::findNode(chain, 10), chain, trees.counts);
  EXPECT_EQ(treeHeight(chain), 6);
  freeTree(chain);

  splay* mixed = treetest::buildUnsplayed({50, 20, 80, 10, 30, 35});
  const TreeCounts before = trees.counts;
  EXPECT_EQ(treeHeight(mixed), 4);
  EXPECT_EQ(trees.counts.splayAccess, before.splayAccess);
  EXPECT_EQ(trees.counts.memAccess, before.memAccess);
  freeTree(mixed);
}

// Ascending keys make a chain as deep as the tree is large; marking, height
// and teardown must not need a stack that deep.
TEST(DeepTrees, AChainOfTwentyThousandNodesNeedsNoDeepStack) {
  constexpr std::uint32_t PAIRS = 10000;
  TreeState trees = treetest::freshTrees();
  splay* root = nullptr;
  std::int32_t chainHeight = 0;
  testsupport::onSmallStack([&] {
    for (std::uint32_t k = 0; k < PAIRS; ++k) root = insertRange(trees, 2 * k, 2 * k + 1, 1, root);
    chainHeight = treeHeight(root);
    // Marks every node of a tree that is still about 10,000 deep.
    root = insertRange(trees, 0, 0xFFFFFFFFu, 2, root);
  });
  EXPECT_EQ(chainHeight, static_cast<std::int32_t>(2 * PAIRS));
  const std::vector<const splay*> nodes = treetest::inOrder(root);
  EXPECT_EQ(nodes.size(), 2 * PAIRS + 1);
  EXPECT_TRUE(std::all_of(nodes.begin(), nodes.end(), [&](const splay* node) {
    return nodeBitmap(node, trees.width).test(1);
  }));
  testsupport::onSmallStack([&] { freeTree(root); });
}

}  // namespace
