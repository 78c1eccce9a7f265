// Counts every allocation of this test program, to show that lookups make none.
#include <gtest/gtest.h>

#include "support/allocation_counter.h"
#include "support/tree_checks.h"

namespace {

TEST(Lookups, AllocateNothing) {
  TreeState trees = treetest::freshTrees();
  splay* ranges = nullptr;
  splay* protocols = nullptr;
  for (RuleNumber rule = 1; rule <= 20; ++rule) {
    ranges = insertRange(trees, rule * 7u, rule * 7u + 30u, rule, ranges);
    protocols = insertExact(trees, rule % 5u, rule, protocols);
  }

  const std::uint64_t before = testsupport::allocationsSoFar();
  for (std::uint32_t value = 0; value < 200; ++value) {
    ranges = findFloor(value, ranges).root;
    protocols = findExact(value % 8u, protocols).root;
  }
  // What a lookup found comes back by value, so a lookup needs no room at all.
  EXPECT_EQ(testsupport::allocationsSoFar() - before, 0u);
  freeTree(ranges);
  freeTree(protocols);
}

}  // namespace
