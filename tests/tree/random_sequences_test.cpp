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

::testing::AssertionResult holdsEveryCoveringRule(const splay* node, RuleCapacity width,
                                                  const std::vector<Range>& rules) {
  for (std::size_t k = 0; k < rules.size(); ++k) {
    const bool covers = rules[k].contains(node->key);
    if (covers && !nodeBitmap(node, width).test(k)) {
      return ::testing::AssertionFailure() << "key " << node->key << " lacks rule " << k + 1;
    }
    if (nodeBitmap(node, width).test(k) && rules[k].low > node->key) {
      return ::testing::AssertionFailure()
             << "key " << node->key << " holds rule " << k + 1 << " starting above it";
    }
  }
  return ::testing::AssertionSuccess();
}

class RandomSequenceTest : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  TreeState trees = treetest::freshTrees();
};

TEST_P(RandomSequenceTest, RangeTreeKeepsOrderLinksAndRules) {
  Prng prng{GetParam()};
  std::vector<Range> rules;
  std::vector<RangeRule> inserted;
  std::set<std::uint32_t> keys;
  splay* root = nullptr;
  const std::size_t ruleTotal = 1 + prng.below(trees.width.rules);
  for (std::size_t k = 0; k < ruleTotal; ++k) {
    const Range range{randomKey(prng), randomKey(prng)};
    rules.push_back(range);
    keys.insert({range.low, range.high});
    root = insertRange(trees, range.low, range.high, static_cast<RuleNumber>(k + 1), root);
    ASSERT_EQ(root->key, range.high);
    inserted.push_back({range.low, range.high});
    ASSERT_TRUE(treetest::keepsInvariants(root, trees.width, inserted)) << "rule " << k + 1;
  }
  ASSERT_TRUE(treetest::isSoundTree(root, keys.size()));
  ASSERT_EQ(trees.counts.nodeCount, keys.size());
  for (const splay* node : treetest::inOrder(root)) {
    ASSERT_TRUE(holdsEveryCoveringRule(node, trees.width, rules));
  }

  for (int i = 0; i < 400; ++i) {
    const std::uint32_t value = randomKey(prng);
    const Lookup lookup = findFloor(value, root);
    const splay* found = lookup.found;

    const auto above = keys.upper_bound(value);
    if (above == keys.begin()) {
      ASSERT_EQ(found, nullptr) << "value " << value;
    } else {
      ASSERT_NE(found, nullptr) << "value " << value;
      ASSERT_EQ(found->key, *std::prev(above)) << "value " << value;
      for (std::size_t k = 0; k < rules.size(); ++k) {
        if (rules[k].contains(value)) {
          ASSERT_TRUE(nodeBitmap(found, trees.width).test(k)) << "rule " << k + 1;
        }
      }
    }
    ASSERT_TRUE(lookup.splayed);
    root = lookup.root;
    ASSERT_TRUE(treetest::isSoundTree(root, keys.size())) << "after floor of " << value;
    ASSERT_TRUE(treetest::keepsInvariants(root, trees.width, inserted))
        << "after floor of " << value;
  }
  freeTree(root);
}

TEST_P(RandomSequenceTest, ProtocolTreeMatchesExactly) {
  Prng prng{GetParam()};
  std::vector<std::uint32_t> protocols;
  std::vector<RangeRule> values;  // the protocols as ranges of one value
  std::set<std::uint32_t> keys;
  splay* root = nullptr;
  for (RuleNumber rule = 1; rule <= 200; ++rule) {
    protocols.push_back(prng.below(4) == 0 ? randomKey(prng) : prng.below(20));
    keys.insert(protocols.back());
    root = insertExact(trees, protocols.back(), rule, root);
    values.push_back({protocols.back(), protocols.back()});
    ASSERT_TRUE(treetest::keepsInvariants(root, trees.width, values)) << "rule " << rule;
  }
  ASSERT_TRUE(treetest::isSoundTree(root, keys.size()));
  for (const splay* node : treetest::inOrder(root)) {
    for (std::size_t k = 0; k < protocols.size(); ++k) {
      ASSERT_EQ(nodeBitmap(node, trees.width).test(k), protocols[k] == node->key)
          << "key " << node->key;
    }
  }

  for (int i = 0; i < 300; ++i) {
    const std::uint32_t value = prng.below(4) == 0 ? randomKey(prng) : prng.below(25);
    const std::string shapeBefore = treetest::shape(root);
    const Lookup lookup = findExact(value, root);
    const splay* found = lookup.found;
    if (keys.count(value) == 0) {
      ASSERT_EQ(found, nullptr);
      ASSERT_FALSE(lookup.splayed);
      ASSERT_EQ(lookup.root, root);
      ASSERT_EQ(treetest::shape(root), shapeBefore);
      continue;
    }
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->key, value);
    ASSERT_TRUE(lookup.splayed);
    ASSERT_EQ(lookup.root, found);
    root = lookup.root;
    ASSERT_TRUE(treetest::isSoundTree(root, keys.size()));
    ASSERT_TRUE(treetest::keepsInvariants(root, trees.width, values));
  }
  freeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequenceTest, ::testing::Values(1u, 2u, 3u, 42u, 2024u));

}  // namespace
