// The build of the trees against the plain algorithm it replaces: every rule
// inserted with insertRange and insertExact, whose marking walks set each
// rule's bit in every node of its range.  The fast build must make the same
// trees, node for node (key, links and bitmap), and the same counts, on
// random sets (with reversed ranges and shared endpoints, so that carries
// chain) and on ClassBench sets, at several capacities.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/capacity.h"
#include "support/prng.h"
#include "support/run_program.h"
#include "support/tree_checks.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Prng;

// The trees as the plain algorithm builds them, rule after rule, tree after tree.
FieldRoots referenceTrees(TreeState& trees, const std::vector<Rule>& src,
                          const std::vector<Rule>& des) {
  FieldRoots roots{};
  for (std::size_t k = 0; k < src.size(); ++k) {
    const Rule& s = src[k];
    const Rule& d = des[k];
    const auto r = static_cast<RuleNumber>(k + 1);
    const auto port = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };
    roots[0] = insertRange(trees, s.low, s.high, r, roots[0]);
    roots[1] = insertRange(trees, d.low, d.high, r, roots[1]);
    roots[2] = insertRange(trees, port(s.spLow), port(s.spHigh), r, roots[2]);
    roots[3] = insertRange(trees, port(d.dpLow), port(d.dpHigh), r, roots[3]);
    roots[4] = insertExact(trees, port(s.protocol), r, roots[4]);
  }
  return roots;
}

// What a build leaves in the counters, times aside.
struct BuildCounts {
  std::uint64_t nodes, rotations, memAccess, splayAccess, packetMemAccess;
  bool operator==(const BuildCounts&) const = default;
};

BuildCounts countsOf(const TreeCounts& c) {
  return {c.nodeCount, c.rotationCount, c.memAccess, c.splayAccess, c.packetMemAccess};
}

std::ostream& operator<<(std::ostream& out, const BuildCounts& c) {
  return out << "nodes " << c.nodes << ", rotations " << c.rotations << ", memAccess "
             << c.memAccess << ", splayAccess " << c.splayAccess << ", packetMemAccess "
             << c.packetMemAccess;
}

// Both trees walked together in pre-order: the same keys in the same places,
// and the same bitmap in every node.  Returns the first difference, or "".
std::string firstDifference(const splay* expected, const splay* actual, RuleCapacity width) {
  std::vector<const splay*> a, b;
  walkPreOrder(expected, [&](const splay* node, std::int32_t) { a.push_back(node); });
  walkPreOrder(actual, [&](const splay* node, std::int32_t) { b.push_back(node); });
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " nodes expected, " + std::to_string(b.size()) + " made";
  }
  const auto keyOf = [](const splay* node) { return node == nullptr ? -1 : int64_t{node->key}; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string where =
        "node " + std::to_string(i) + " (key " + std::to_string(a[i]->key) + ") in pre-order: ";
    if (a[i]->key != b[i]->key || keyOf(a[i]->left) != keyOf(b[i]->left) ||
        keyOf(a[i]->right) != keyOf(b[i]->right) || keyOf(a[i]->parent) != keyOf(b[i]->parent)) {
      return where + "another key or link";
    }
    if (std::memcmp(nodeWords(a[i]), nodeWords(b[i]), width.words * 8) != 0) {
      std::ostringstream rules;
      for (RuleNumber r : treetest::rulesOf(nodeBitmap(a[i], width))) rules << r << ' ';
      rules << "expected, made ";
      for (RuleNumber r : treetest::rulesOf(nodeBitmap(b[i], width))) rules << r << ' ';
      return where + "another bitmap: " + rules.str();
    }
  }
  return "";
}

// Builds the rules both ways at `capacity` and compares trees and counts.
void expectSameBuild(const std::vector<Rule>& src, const std::vector<Rule>& des,
                     std::size_t capacity) {
  SCOPED_TRACE("capacity " + std::to_string(capacity));
  const RuleCapacity width = capacityFor(capacity);
  TreeState reference = treetest::freshTrees(width);
  const FieldRoots expected = referenceTrees(reference, src, des);
  const Classifier actual = buildClassifier(src, des, width);
  EXPECT_EQ(countsOf(actual.trees.counts), countsOf(reference.counts));
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    EXPECT_EQ(firstDifference(expected[f], actual.roots[f], width), "") << "tree " << f;
  }
  // The trees keep every invariant the debug builds check.
  EXPECT_EQ(classifierFault(actual), "");
  for (splay* root : expected) freeTree(root);
}

// ---- Random sets ----

// Values from a few small pools, so that ranges overlap, share endpoints and
// carry into each other; about one range in ten reversed.
std::uint32_t pick(Prng& rng, const std::vector<std::uint32_t>& pool) {
  return pool[rng.below(static_cast<std::uint32_t>(pool.size()))];
}

void randomRange(Prng& rng, const std::vector<std::uint32_t>& pool, std::uint32_t& low,
                 std::uint32_t& high) {
  std::uint32_t a = pick(rng, pool);
  std::uint32_t b = rng.chance(20) ? a : pick(rng, pool);
  if (a > b) std::swap(a, b);
  if (rng.chance(10)) std::swap(a, b);
  low = a;
  high = b;
}

void randomSet(std::uint64_t seed, std::size_t rules, std::vector<Rule>& src,
               std::vector<Rule>& des) {
  Prng rng{seed};
  std::vector<std::uint32_t> addresses, ports;
  const std::uint32_t spread = rng.chance(50) ? 40 : 4000;
  for (int i = 0; i < 24; ++i) addresses.push_back(rng.below(spread));
  addresses.insert(addresses.end(), {0u, 4294967295u, 2147483648u});
  for (int i = 0; i < 12; ++i) ports.push_back(rng.below(rng.chance(50) ? 20 : 65536));
  ports.insert(ports.end(), {0u, 65535u});
  src.assign(rules, Rule{});
  des.assign(rules, Rule{});
  for (std::size_t k = 0; k < rules; ++k) {
    randomRange(rng, addresses, src[k].low, src[k].high);
    randomRange(rng, addresses, des[k].low, des[k].high);
    std::uint32_t low = 0, high = 0;
    randomRange(rng, ports, low, high);
    src[k].spLow = static_cast<std::int32_t>(low);
    src[k].spHigh = static_cast<std::int32_t>(high);
    randomRange(rng, ports, low, high);
    des[k].dpLow = static_cast<std::int32_t>(low);
    des[k].dpHigh = static_cast<std::int32_t>(high);
    src[k].protocol = static_cast<std::int32_t>(rng.below(4) * 6);
  }
}

TEST(BuildReference, RandomSetsMakeTheTreesOfThePlainAlgorithm) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Prng sizes{seed * 7919};
    const std::size_t rules = 1 + sizes.below(seed % 10 == 0 ? 700 : 90);
    std::vector<Rule> src, des;
    randomSet(seed, rules, src, des);
    // The set's own size (fit), the next word boundary and a much wider one.
    for (std::size_t capacity : {rules, (rules + 63) / 64 * 64 + 1, rules + 1000}) {
      expectSameBuild(src, des, capacity);
      if (HasFailure()) return;
    }
  }
}

// ---- ClassBench sets ----

TEST(BuildReference, ClassBenchSetsMakeTheTreesOfThePlainAlgorithm) {
  const fs::path shared = testsupport::sharedDataDir();
  if (shared.empty()) GTEST_SKIP() << "../shared/classbench is absent";
  for (const char* name : {"acl1", "acl1_1K", "fw1_1K", "ipc1_1K", "fw1_5K"}) {
    const fs::path file = shared / name / FILTER_FILE_NAME;
    if (!fs::exists(file)) continue;
    SCOPED_TRACE(name);
    ASSERT_FALSE(readRuleFile(file.string(), srcRules, desRules, MAX_RULES_LIMIT));
    orderRules();
    for (std::size_t capacity : {srcRules.size(), srcRules.size() + 65}) {
      expectSameBuild(srcRules, desRules, capacity);
    }
  }
}

}  // namespace
