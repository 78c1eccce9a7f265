// Counts every allocation of this test program, to show that lookups make none.
#include <gtest/gtest.h>

#include "support/allocation_counter.h"
#include "support/tree_checks.h"

namespace {

TEST(Lookups, AllocateNothingWhileTheCallerEmptiesTheList) {
  treetest::resetRunState();
  splay* ranges = nullptr;
  splay* protocols = nullptr;
  for (RuleNumber rule = 1; rule <= 20; ++rule) {
    ranges = insertRange(rule * 7u, rule * 7u + 30u, rule, ranges);
    protocols = insertExact(rule % 5u, rule, protocols);
  }
  splayedNodes.shrink_to_fit();

  const std::uint64_t before = testsupport::allocationsSoFar();
  for (std::uint32_t value = 0; value < 200; ++value) {
    findFloor(value, ranges);
    if (!splayedNodes.empty()) ranges = splayedNodes.back();
    splayedNodes.clear();
    findExact(value % 8u, protocols);
    if (!splayedNodes.empty()) protocols = splayedNodes.back();
    splayedNodes.clear();
  }
  // The list may reserve its room once, on its first use.
  EXPECT_LE(testsupport::allocationsSoFar() - before, 1u);
  freeTree(ranges);
  freeTree(protocols);
}

}  // namespace
