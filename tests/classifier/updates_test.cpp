// Rules inserted and deleted while packets flow, against a model that knows
// only the live rules and their ranks: after every operation of random
// streams, the classification of packets around the live rules equals a
// first-match scan of the live rules in rank order, every tree node holds
// every live rule whose range holds its key and no node holds a deleted
// rule (classifierFault), and the trees' own counters have not moved.
//
// CI runs small random sets and the shared ClassBench sets of up to 1K
// rules, some also at a width whose bitmaps live in a store with summaries
// (which must stay exact: classifierFault checks them).
// SPLAYCLS_UPDATES_LARGE=1 adds the 10K sets, whose trees are then checked
// every 50 operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "classifier/classifier.h"
#include "support/filter_sets.h"
#include "support/live_model.h"
#include "support/prng.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Prng;

using testsupport::idOf;
using testsupport::Model;
using testsupport::modelMatch;
using testsupport::ModelRule;

// A classifier of the set's first `initial` rules, in the run's order, with
// room for `slots` rules.
Classifier startClassifier(const std::vector<Rule>& src, const std::vector<Rule>& des,
                           std::size_t initial, std::size_t slots, Model& model) {
  srcRules.assign(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(initial));
  desRules.assign(des.begin(), des.begin() + static_cast<std::ptrdiff_t>(initial));
  for (std::size_t k = 0; k < initial; ++k) model.live.push_back({model.nextId++, src[k], des[k]});
  std::vector<std::size_t> order(initial);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (model.prefixOrder) order = orderRules();
  Classifier c = buildClassifierUntimed(srcRules, desRules, capacityFor(slots));
  startLiveRules(c, order, model.prefixOrder, true);
  return c;
}

struct StreamShape {
  std::size_t operations = 300;
  unsigned updatePercent = 50;
  std::size_t packetsPerCheck = 4;
  std::size_t treeCheckEvery = 1;
  std::size_t minimumSlots = 0;  // a wider classifier than the stream needs
};

// Wide enough that the bitmaps live in the store.
constexpr std::size_t STORED_SLOTS = 2000;

// Classifies packets around the live rules and compares each with the model
// and with the scan --verify uses.
void checkPackets(Classifier& c, const Model& model, std::uint64_t seed, std::size_t count) {
  std::vector<Rule> src, des;
  for (const ModelRule& rule : model.live) {
    src.push_back(rule.src);
    des.push_back(rule.des);
  }
  for (const packetHeader& packet : testsupport::randomTraceFor(seed, src, des, count)) {
    const std::uint32_t expected = modelMatch(model, packet);
    ASSERT_EQ(idOf(c, classifyLiveUntimed(c, packet).rule), expected)
        << "packet " << packet.srcIp << " " << packet.desIp << " " << packet.sp << " " << packet.dp
        << " " << packet.protocol;
    ASSERT_EQ(idOf(c, scanLiveFirstMatch(c.table, packet)), expected);
  }
}

// A random stream over `pool` (its rules inserted as drawn, so a rule may
// be live twice under two IDs), checked after every operation.
void runStream(const std::vector<Rule>& src, const std::vector<Rule>& des, std::size_t initial,
               bool prefixOrder, std::uint64_t seed, const StreamShape& shape) {
  Prng rng{seed};
  Model model;
  model.prefixOrder = prefixOrder;
  Classifier c = startClassifier(src, des, initial,
                                 std::max(initial + shape.operations, shape.minimumSlots), model);
  if (shape.minimumSlots >= STORED_SLOTS) {
    ASSERT_NE(c.trees.store, nullptr);
  }
  for (std::size_t op = 0; op < shape.operations; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op + 1));
    const TreeCounts before = c.trees.counts;
    if (rng.chance(shape.updatePercent)) {
      if (model.live.empty() || rng.chance(50)) {
        const std::uint32_t k = rng.below(static_cast<std::uint32_t>(src.size()));
        insertRule(c, src[k], des[k]);
        model.live.push_back({model.nextId++, src[k], des[k]});
      } else {
        const std::size_t at = rng.below(static_cast<std::uint32_t>(model.live.size()));
        ASSERT_TRUE(deleteRule(c, model.live[at].id));
        ASSERT_FALSE(deleteRule(c, model.live[at].id)) << "a deleted ID is not live";
        model.live.erase(model.live.begin() + static_cast<std::ptrdiff_t>(at));
      }
      EXPECT_EQ(c.trees.counts.memAccess, before.memAccess);
      EXPECT_EQ(c.trees.counts.rotationCount, before.rotationCount);
      EXPECT_EQ(c.trees.counts.nodeCount, before.nodeCount);
    }
    ASSERT_EQ(c.table.live->liveCount, model.live.size());
    if (op % shape.treeCheckEvery == 0) {
      ASSERT_EQ(classifierFault(c), "");
    }
    checkPackets(c, model, seed * 1000 + op, shape.packetsPerCheck);
  }
}

TEST(Updates, RandomStreamsOnRandomSetsAgreeWithTheScanOfTheLiveRules) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    for (const bool prefixOrder : {true, false}) {
      for (const std::size_t slots : {std::size_t{0}, STORED_SLOTS}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (prefixOrder ? ", prefix" : ", file") +
                     (slots != 0 ? ", stored bitmaps" : ""));
        std::vector<Rule> src, des;
        testsupport::randomPrefixSet(seed, 80, src, des);
        runStream(src, des, 1 + seed * 3, prefixOrder, seed, {.minimumSlots = slots});
        if (HasFailure()) return;
      }
    }
  }
}

// The shared sets, half of each live at the start; skips cleanly without them.
TEST(Updates, RandomStreamsOnTheClassBenchSetsAgreeWithTheScanOfTheLiveRules) {
  const fs::path shared = testsupport::sharedDataDir();
  if (shared.empty()) GTEST_SKIP() << "../shared/classbench is absent";
  std::vector<std::pair<std::string, StreamShape>> sets = {
      {"acl1", {200, 50, 3, 1}},
      {"acl1_1K", {150, 50, 3, 1}},
      {"fw1_1K", {150, 50, 3, 1}},
      {"ipc1_1K", {150, 50, 3, 1}},
      {"fw1_1K", {150, 50, 3, 1, STORED_SLOTS}},
      {"ipc1_1K", {150, 50, 3, 1, STORED_SLOTS}}};
  if (std::getenv("SPLAYCLS_UPDATES_LARGE") != nullptr) {
    for (const char* name : {"acl1_10K", "fw1_10K", "ipc1_10K"})
      sets.push_back({name, {1000, 60, 3, 50}});
  }
  for (const auto& [name, shape] : sets) {
    const fs::path filters = shared / name / FILTER_FILE_NAME;
    if (!fs::exists(filters)) continue;
    SCOPED_TRACE(name);
    std::vector<Rule> src, des;
    ASSERT_FALSE(readRuleFile(filters.string(), src, des, MAX_RULES_LIMIT));
    for (const bool prefixOrder : {true, false}) {
      SCOPED_TRACE(prefixOrder ? "prefix" : "file");
      runStream(src, des, src.size() / 2, prefixOrder, src.size(), shape);
      if (HasFailure()) return;
    }
  }
}

// A rule as the tests write it: the ports as given, addresses by prefix.
struct RuleText {
  const char* src;
  const char* des;
  std::int32_t spLow, spHigh;
  std::int32_t protocol;  // -1: any protocol
};

Rule sourceOf(const RuleText& text) {
  Rule rule;
  rule.prefixBits = prefixToBits(text.src);
  rule.prefixLen = prefixLength(text.src);
  std::tie(rule.low, rule.high) = prefixRange(rule.prefixBits);
  rule.spLow = text.spLow;
  rule.spHigh = text.spHigh;
  rule.protocol = text.protocol < 0 ? 0 : text.protocol;
  rule.protocolMask = text.protocol < 0 ? 0 : 0xFF;
  return rule;
}

Rule destinationOf(const RuleText& text) {
  Rule rule;
  rule.prefixBits = prefixToBits(text.des);
  rule.prefixLen = prefixLength(text.des);
  std::tie(rule.low, rule.high) = prefixRange(rule.prefixBits);
  rule.dpLow = 0;
  rule.dpHigh = 65535;
  return rule;
}

// Where an inserted rule ranks and what a deletion takes away, one stream a
// row: the ID each packet gets after each line.
TEST(Updates, AnInsertedRuleRanksByItsPrefixesOrLastAndADeletedOneIsGone) {
  const packetHeader packet{0x0A010203, 0xC0A80105, 80, 443, 6, 0, 0};
  const packetHeader udp{0x0A010203, 0xC0A80105, 80, 443, 17, 0, 0};
  const RuleText wide{"@10.0.0.0/8", "0.0.0.0/0", 0, 65535, 6};           // combined 8
  const RuleText everything{"@0.0.0.0/0", "0.0.0.0/0", 0, 65535, -1};     // combined 0
  const RuleText narrow{"@10.1.2.0/24", "192.168.1.0/24", 80, 80, 6};     // combined 48
  const RuleText alsoEight{"@0.0.0.0/0", "192.0.0.0/8", 0, 65535, 6};     // combined 8
  const RuleText anyProtocol{"@10.1.0.0/16", "0.0.0.0/0", 0, 65535, -1};  // combined 16
  const RuleText reversed{"@10.1.2.0/24", "0.0.0.0/0", 2000, 1000, 6};    // holds no packet
  struct Line {
    char op;  // '+' insert, '-' delete
    RuleText rule;
    std::uint32_t id;  // for '-'
    std::uint32_t tcpPrefix, tcpFile, udpPrefix, udpFile;
  };
  // Initial rules: 1 = wide, 2 = everything.
  const Line lines[] = {
      {'+', narrow, 0, 3, 1, 2, 2},       // 3 beats both with prefix, ranks last with file
      {'+', alsoEight, 0, 3, 1, 2, 2},    // 4 ties with 1 on length: the earlier ID wins
      {'-', {}, 3, 1, 1, 2, 2},           // 3 gone: back to 1
      {'+', anyProtocol, 0, 5, 1, 5, 2},  // 5 takes any protocol, UDP included
      {'-', {}, 1, 5, 2, 5, 2},           // with the file order, 2 is next for TCP too
      {'-', {}, 2, 5, 4, 5, 5},           // then 4; 5 is the last any-protocol rule
      {'-', {}, 5, 4, 4, 0, 0},           // none left for UDP
      {'+', reversed, 0, 4, 4, 0, 0},     // 6 ranks first with prefix but holds nothing
      {'-', {}, 6, 4, 4, 0, 0},           // and leaves no bit behind
  };
  for (const bool prefixOrder : {true, false}) {
    SCOPED_TRACE(prefixOrder ? "prefix" : "file");
    Model model;
    model.prefixOrder = prefixOrder;
    Classifier c = startClassifier({sourceOf(wide), sourceOf(everything)},
                                   {destinationOf(wide), destinationOf(everything)}, 2, 8, model);
    for (const Line& line : lines) {
      if (line.op == '+') {
        insertRule(c, sourceOf(line.rule), destinationOf(line.rule));
      } else {
        ASSERT_TRUE(deleteRule(c, line.id));
      }
      EXPECT_EQ(idOf(c, classifyLiveUntimed(c, packet).rule),
                prefixOrder ? line.tcpPrefix : line.tcpFile);
      EXPECT_EQ(idOf(c, classifyLiveUntimed(c, udp).rule),
                prefixOrder ? line.udpPrefix : line.udpFile);
      EXPECT_EQ(classifierFault(c), "");
    }
  }
}

std::uint64_t bitsHeld(const Classifier& c) {
  std::uint64_t bits = 0;
  for (const splay* root : c.roots) {
    walkPreOrder(root, [&](const splay* node, std::int32_t) {
      bits += nodeBitmap(node, c.trees.width).count();
    });
  }
  return bits;
}

std::string shapeOf(const splay* node, RuleCapacity width) {
  if (node == nullptr) return "-";
  std::string text = std::to_string(node->key) + "{";
  const RuleSpan bits = nodeBitmap(node, width);
  for (std::size_t k = 0; k < bits.size; ++k) {
    if (bits.test(k)) text += std::to_string(k) + ",";
  }
  return text + "}(" + shapeOf(node->left, width) + "," + shapeOf(node->right, width) + ")";
}

// An insertion is the build's insertion of one rule: the same trees and
// counts as insertRange and insertExact at the rule's slot, the counts kept
// out of the classifier's; its bits are the bits the trees gained.  A
// deletion clears exactly the bits its rule had, carried copies included,
// and moves no node.
TEST(Updates, AnUpdateCountsWhatThePlainInsertionCountsAndTheBitsThatChanged) {
  std::vector<Rule> src, des;
  testsupport::randomPrefixSet(7, 40, src, des);
  // Rules 1 = ports [1, 3] and then 2 = [5, 7]: node 5 takes rule 1 by a carry.
  src[0].spLow = 1, src[0].spHigh = 3;
  src[1].spLow = 5, src[1].spHigh = 7;
  Model model;
  model.prefixOrder = false;
  Classifier updated = startClassifier(src, des, 2, 40, model);
  Model other;
  other.prefixOrder = false;
  Classifier plain = startClassifier(src, des, 2, 40, other);
  const RuleCapacity width = updated.trees.width;
  for (std::size_t k = 2; k < src.size(); ++k) {
    SCOPED_TRACE("rule " + std::to_string(k + 1));
    const std::uint64_t bitsBefore = bitsHeld(updated);
    const TreeCounts countsBefore = updated.trees.counts;
    const UpdateWork work = insertRule(updated, src[k], des[k]);
    EXPECT_EQ(bitsHeld(updated) - bitsBefore, work.bitsWritten);
    EXPECT_EQ(updated.trees.counts.memAccess, countsBefore.memAccess);

    const TreeCounts plainBefore = plain.trees.counts;
    const auto r = static_cast<RuleNumber>(k + 1);
    const std::array<RangeRule, 4> ranges = {RangeRule{src[k].low, src[k].high},
                                             RangeRule{des[k].low, des[k].high},
                                             RangeRule{static_cast<std::uint32_t>(src[k].spLow),
                                                       static_cast<std::uint32_t>(src[k].spHigh)},
                                             RangeRule{static_cast<std::uint32_t>(des[k].dpLow),
                                                       static_cast<std::uint32_t>(des[k].dpHigh)}};
    for (std::size_t f = 0; f < ranges.size(); ++f)
      plain.roots[f] = insertRange(plain.trees, ranges[f].low, ranges[f].high, r, plain.roots[f]);
    plain.roots[4] =
        insertExact(plain.trees, static_cast<std::uint32_t>(src[k].protocol), r, plain.roots[4]);
    EXPECT_EQ(work.visits, plain.trees.counts.memAccess - plainBefore.memAccess);
    EXPECT_EQ(work.rotations, plain.trees.counts.rotationCount - plainBefore.rotationCount);
    EXPECT_EQ(work.nodesAdded, plain.trees.counts.nodeCount - plainBefore.nodeCount);
    for (std::size_t f = 0; f < FIELD_COUNT; ++f)
      ASSERT_EQ(shapeOf(updated.roots[f], width), shapeOf(plain.roots[f], width));
  }
  const splay* node5 = updated.roots[fieldIndex(FieldTag::sp)];
  while (node5 != nullptr && node5->key != 5) node5 = 5 < node5->key ? node5->left : node5->right;
  ASSERT_NE(node5, nullptr);
  ASSERT_TRUE(nodeBitmap(node5, width).test(0)) << "node 5 holds rule 1 by a carry";
  for (std::uint32_t id = 1; id <= src.size(); id += 3) {
    SCOPED_TRACE("delete " + std::to_string(id));
    std::array<std::string, FIELD_COUNT> shapes;
    const std::uint64_t bitsBefore = bitsHeld(updated);
    const auto work = deleteRule(updated, id);
    ASSERT_TRUE(work);
    EXPECT_EQ(bitsBefore - bitsHeld(updated), work->bitsWritten);
    EXPECT_EQ(work->rotations, 0u);
    EXPECT_EQ(work->nodesAdded, 0u);
    EXPECT_EQ(classifierFault(updated), "");
  }
  EXPECT_FALSE(nodeBitmap(node5, width).test(0)) << "the carried copy goes with the rule";
}

}  // namespace
