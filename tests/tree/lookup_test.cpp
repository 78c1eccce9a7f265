#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/tree_checks.h"

namespace {

enum class Kind { floor, exact };

struct LookupStep {
  Kind kind;
  std::uint32_t value;
  std::optional<std::uint32_t> foundKey;    // key of the node returned
  std::optional<std::uint32_t> splayedKey;  // the one entry of splayedNodes
  std::uint64_t memAccess;
  std::uint64_t packetMemAccess;
  std::uint64_t rotationCount;
  const char* shapeAfter;
};

struct LookupSequence {
  const char* name;
  // Range trees get [low, high] of rule 1; an empty list with protocols
  // builds the pro tree instead.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
  std::vector<std::uint32_t> protocols;
  std::vector<LookupStep> steps;
};

const LookupSequence SEQUENCES[] = {
    {"range_10_20",
     std::make_pair(10u, 20u),
     {},
     {
         {Kind::floor, 15, 10, 10, 3, 3, 1, "10(-,20)"},
         {Kind::floor, 20, 20, 20, 2, 3, 1, "20(10,-)"},
         // Below every key: nothing is found, yet 10 is splayed.
         {Kind::floor, 5, std::nullopt, 10, 3, 3, 1, "10(-,20)"},
         {Kind::floor, 25, 20, 20, 3, 3, 1, "20(10,-)"},
     }},
    {"range_10_30",
     std::make_pair(10u, 30u),
     {},
     {
         {Kind::floor, 10, 10, 10, 2, 3, 1, "10(-,30)"},
         // The walk ends at 30, which is splayed; the floor is its predecessor.
         {Kind::floor, 20, 10, 30, 4, 4, 1, "30(10,-)"},
     }},
    {"protocols_6_17",
     std::nullopt,
     {6, 17},
     {
         {Kind::exact, 6, 6, 6, 2, 3, 1, "6(-,17)"},
         {Kind::exact, 7, std::nullopt, std::nullopt, 3, 3, 0, "6(-,17)"},
         {Kind::exact, 18, std::nullopt, std::nullopt, 3, 3, 0, "6(-,17)"},
     }},
    {"empty_tree",
     std::nullopt,
     {},
     {
         {Kind::floor, 5, std::nullopt, std::nullopt, 1, 1, 0, "-"},
         {Kind::exact, 5, std::nullopt, std::nullopt, 1, 1, 0, "-"},
     }},
};

// A value no lookup can produce, to see that a lookup left splayTime alone.

class LookupSequenceTest : public ::testing::TestWithParam<LookupSequence> {
 protected:
  TreeState trees = treetest::freshTrees();
};

TEST_P(LookupSequenceTest, CountsAndHandsBackTheNewRoot) {
  const LookupSequence& sequence = GetParam();
  splay* root = nullptr;
  if (sequence.range)
    root = insertRange(trees, sequence.range->first, sequence.range->second, 1, root);
  for (std::size_t k = 0; k < sequence.protocols.size(); ++k) {
    root = insertExact(trees, sequence.protocols[k], static_cast<RuleNumber>(k + 1), root);
  }
  const std::size_t nodes = treetest::inOrder(root).size();

  for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
    const LookupStep& step = sequence.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ", value " + std::to_string(step.value));
    const Lookup lookup =
        step.kind == Kind::floor ? findFloor(step.value, root) : findExact(step.value, root);
    const splay* found = lookup.found;

    EXPECT_EQ(found ? std::optional(found->key) : std::nullopt, step.foundKey);
    ASSERT_EQ(lookup.splayed, step.splayedKey.has_value());
    if (step.splayedKey) {
      EXPECT_EQ(lookup.root->key, *step.splayedKey);
    } else {
      EXPECT_EQ(lookup.root, root);
      EXPECT_EQ(lookup.splayTime, 0.0);
    }
    root = lookup.root;
    EXPECT_EQ(lookup.counts.memAccess, step.memAccess);
    EXPECT_EQ(lookup.counts.packetMemAccess, step.packetMemAccess);
    EXPECT_EQ(lookup.counts.rotationCount, step.rotationCount);
    EXPECT_EQ(treetest::shape(root), step.shapeAfter);
    EXPECT_TRUE(treetest::isSoundTree(root, nodes));
  }
  freeTree(root);
}

INSTANTIATE_TEST_SUITE_P(Examples, LookupSequenceTest, ::testing::ValuesIn(SEQUENCES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindFloor, ValueAboveTheRangeFindsItsHighEndWithTheRule) {
  TreeState trees = treetest::freshTrees();
  splay* root = insertRange(trees, 10, 20, 1, nullptr);
  const Lookup lookup = findFloor(25, root);
  ASSERT_NE(lookup.found, nullptr);
  EXPECT_TRUE(nodeBitmap(lookup.found, trees.width).test(0));
  freeTree(lookup.root);
}

}  // namespace
