// Random builds and lookups against a plain reference model.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <vector>

#include "support/prng.h"
#include "support/tree_checks.h"

namespace {

using testsupport::Prng;

// Mostly small keys so that endpoints repeat, with a few near the unsigned
// extremes and the sign boundary.
std::uint32_t randomKey(Prng& prng) {
  static constexpr std::uint32_t EDGES[] = {0u,          1u,          2147483647u,
                                            2147483648u, 4294967294u, 4294967295u};
  if (prng.below(8) == 0) return EDGES[prng.below(std::size(EDGES))];
  return prng.below(300);
}

struct Range {
  std::uint32_t low;
  std::uint32_t high;
  bool contains(std::uint32_t v) const { return low <= v && v <= high; }
};

::testing::AssertionResult holdsEveryCoveringRule(const splay* node,
                                                  const std::vector<Range>& rules) {
  for (std::size_t k = 0; k < rules.size(); ++k) {
    const bool covers = rules[k].contains(node->key);
    if (covers && !nodeBitmap(node).test(k)) {
      return ::testing::AssertionFailure() << "key " << node->key << " lacks rule " << k + 1;
    }
    if (nodeBitmap(node).test(k) && rules[k].low > node->key) {
      return ::testing::AssertionFailure()
             << "key " << node->key << " holds rule " << k + 1 << " starting above it";
    }
  }
  return ::testing::AssertionSuccess();
}

class RandomSequenceTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void SetUp() override { treetest::resetRunState(); }
};

TEST_P(RandomSequenceTest, RangeTreeKeepsOrderLinksAndRules) {
  Prng prng{GetParam()};
  std::vector<Range> rules;
  std::set<std::uint32_t> keys;
  splay* root = nullptr;
  const std::size_t ruleTotal = 1 + prng.below(ruleCapacity.rules);
  for (std::size_t k = 0; k < ruleTotal; ++k) {
    const Range range{randomKey(prng), randomKey(prng)};
    rules.push_back(range);
    keys.insert({range.low, range.high});
    root = insertRange(range.low, range.high, static_cast<RuleNumber>(k + 1), root);
    ASSERT_EQ(root->key, range.high);
  }
  ASSERT_TRUE(treetest::isSoundTree(root, keys.size()));
  ASSERT_EQ(runCounters.run.nodeCount, keys.size());
  for (const splay* node : treetest::inOrder(root)) {
    ASSERT_TRUE(holdsEveryCoveringRule(node, rules));
  }

  for (int i = 0; i < 400; ++i) {
    const std::uint32_t value = randomKey(prng);
    splayedNodes.clear();
    const splay* found = findFloor(value, root);

    const auto above = keys.upper_bound(value);
    if (above == keys.begin()) {
      ASSERT_EQ(found, nullptr) << "value " << value;
    } else {
      ASSERT_NE(found, nullptr) << "value " << value;
      ASSERT_EQ(found->key, *std::prev(above)) << "value " << value;
      for (std::size_t k = 0; k < rules.size(); ++k) {
        if (rules[k].contains(value)) {
          ASSERT_TRUE(nodeBitmap(found).test(k)) << "rule " << k + 1;
        }
      }
    }
    ASSERT_EQ(splayedNodes.size(), 1u);
    root = splayedNodes.back();
    ASSERT_TRUE(treetest::isSoundTree(root, keys.size())) << "after floor of " << value;
  }
  freeTree(root);
}

TEST_P(RandomSequenceTest, ProtocolTreeMatchesExactly) {
  Prng prng{GetParam()};
  std::vector<std::uint32_t> protocols;
  std::set<std::uint32_t> keys;
  splay* root = nullptr;
  for (RuleNumber rule = 1; rule <= 200; ++rule) {
    protocols.push_back(prng.below(4) == 0 ? randomKey(prng) : prng.below(20));
    keys.insert(protocols.back());
    root = insertExact(protocols.back(), rule, root);
  }
  ASSERT_TRUE(treetest::isSoundTree(root, keys.size()));
  for (const splay* node : treetest::inOrder(root)) {
    for (std::size_t k = 0; k < protocols.size(); ++k) {
      ASSERT_EQ(nodeBitmap(node).test(k), protocols[k] == node->key) << "key " << node->key;
    }
  }

  for (int i = 0; i < 300; ++i) {
    const std::uint32_t value = prng.below(4) == 0 ? randomKey(prng) : prng.below(25);
    splayedNodes.clear();
    const std::string shapeBefore = treetest::shape(root);
    const splay* found = findExact(value, root);
    if (keys.count(value) == 0) {
      ASSERT_EQ(found, nullptr);
      ASSERT_TRUE(splayedNodes.empty());
      ASSERT_EQ(treetest::shape(root), shapeBefore);
      continue;
    }
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->key, value);
    ASSERT_EQ(splayedNodes.size(), 1u);
    ASSERT_EQ(splayedNodes.back(), found);
    root = splayedNodes.back();
    ASSERT_TRUE(treetest::isSoundTree(root, keys.size()));
  }
  freeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequenceTest, ::testing::Values(1u, 2u, 3u, 42u, 2024u));

}  // namespace
