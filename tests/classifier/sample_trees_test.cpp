// The trees of a real run stay sound: the bundled sample built and its whole
// trace classified, then every tree checked node by node.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "classifier/classifier.h"
#include "experiment/classify.h"
#include "support/tree_checks.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";

std::uint32_t portKey(std::int32_t port) {
  return static_cast<std::uint32_t>(port);
}

// The keys each tree must hold: every range endpoint, every protocol.
std::array<std::set<std::uint32_t>, FIELD_COUNT> expectedKeys() {
  std::array<std::set<std::uint32_t>, FIELD_COUNT> keys;
  for (std::size_t k = 0; k < srcRules.size(); ++k) {
    const Rule& s = srcRules[k];
    const Rule& d = desRules[k];
    keys[0].insert({s.low, s.high});
    keys[1].insert({d.low, d.high});
    keys[2].insert({portKey(s.spLow), portKey(s.spHigh)});
    keys[3].insert({portKey(d.dpLow), portKey(d.dpHigh)});
    keys[4].insert(portKey(s.protocol));
  }
  return keys;
}

// The rule's range in the tree of `field`, or its protocol as a one-key range.
std::pair<std::uint32_t, std::uint32_t> ruleRange(std::size_t k, std::size_t field) {
  const Rule& s = srcRules[k];
  const Rule& d = desRules[k];
  switch (field) {
    case 0:
      return {s.low, s.high};
    case 1:
      return {d.low, d.high};
    case 2:
      return {portKey(s.spLow), portKey(s.spHigh)};
    case 3:
      return {portKey(d.dpLow), portKey(d.dpHigh)};
    default:
      return {portKey(s.protocol), portKey(s.protocol)};
  }
}

TEST(SampleTrees, StaySoundAfterTheWholeTraceIsClassified) {
  ASSERT_FALSE(readRuleFile((kSample / FILTER_FILE_NAME).string(), srcRules, desRules));
  std::vector<packetHeader> trace;
  ASSERT_FALSE(readTraceFile((kSample / TRACE_FILE_NAME).string(), trace));
  orderRules();
  Classifier classifier = buildClassifier(srcRules, desRules, treetest::DEFAULT_WIDTH);
  clearBuildCounters(classifier);
  const std::uint64_t nodesBuilt = classifier.trees.counts.nodeCount;

  std::ostringstream display, log, console;
  classifyPackets(trace, classifier, {display, log, console});
  const FieldRoots& roots = classifier.roots;

  const auto keys = expectedKeys();
  std::size_t nodesFound = 0;
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    SCOPED_TRACE("field " + std::to_string(f));
    EXPECT_TRUE(treetest::isSoundTree(roots[f], keys[f].size()));
    for (const splay* node : treetest::inOrder(roots[f])) {
      ++nodesFound;
      EXPECT_TRUE(keys[f].count(node->key)) << node->key;
      // Every rule whose range holds the key is in the node's bitmap.
      for (std::size_t k = 0; k < srcRules.size(); ++k) {
        const auto [low, high] = ruleRange(k, f);
        if (low <= node->key && node->key <= high) {
          ASSERT_TRUE(nodeBitmap(node, classifier.trees.width).test(k))
              << "rule " << k + 1 << ", key " << node->key;
        }
      }
    }
  }
  // Lookups move nodes, never add any.
  EXPECT_EQ(nodesFound, nodesBuilt);
  EXPECT_EQ(classifier.trees.counts.nodeCount, nodesBuilt);
  // The program's own check agrees once the trace has splayed the trees.
  EXPECT_EQ(classifierFault(classifier), "");
}

}  // namespace
