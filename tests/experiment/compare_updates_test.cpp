// The comparison's policies under an update stream, against a model that
// knows only the live rules and their ranks: after every operation of random
// streams each policy's classification of packets around the live rules
// equals a first-match scan of the live rules in rank order, and every tree
// node of the tree policies holds every live rule whose range holds its key
// and no deleted rule (classifierFault).  Then the whole comparison over a
// stream held in memory: no policy differs from splay.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "experiment/compare.h"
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

// The initial rules in the run's order and the order's file positions.
struct Start {
  std::vector<Rule> src, des;
  std::vector<std::size_t> order;
};

Start startOf(const std::vector<Rule>& src, const std::vector<Rule>& des, std::size_t initial,
              bool prefixOrder) {
  srcRules.assign(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(initial));
  desRules.assign(des.begin(), des.begin() + static_cast<std::ptrdiff_t>(initial));
  Start start;
  start.order.resize(initial);
  std::iota(start.order.begin(), start.order.end(), std::size_t{0});
  if (prefixOrder) start.order = orderRules();
  start.src = srcRules;
  start.des = desRules;
  return start;
}

// A random stream over the pool, as lines of an update block: insertions
// draw from the pool (a rule may be live twice under two IDs), deletions
// from the live IDs, packets around the live rules.
UpdateBlock randomStream(const std::vector<Rule>& src, const std::vector<Rule>& des,
                         std::size_t initial, std::uint64_t seed, std::size_t operations) {
  Prng rng{seed};
  UpdateBlock block;
  std::vector<std::uint32_t> live(initial);
  std::iota(live.begin(), live.end(), std::uint32_t{1});
  std::vector<std::size_t> poolOfId(initial);
  std::iota(poolOfId.begin(), poolOfId.end(), std::size_t{0});
  for (std::size_t op = 0; op < operations; ++op) {
    if (rng.chance(50)) {
      if (live.empty() || rng.chance(50)) {
        const std::uint32_t k = rng.below(static_cast<std::uint32_t>(src.size()));
        block.lines.push_back(
            {UpdateKind::insertion, static_cast<std::uint32_t>(block.src.size()), 0});
        block.src.push_back(src[k]);
        block.des.push_back(des[k]);
        poolOfId.push_back(k);
        live.push_back(static_cast<std::uint32_t>(poolOfId.size()));
      } else {
        const std::size_t at = rng.below(static_cast<std::uint32_t>(live.size()));
        block.lines.push_back({UpdateKind::deletion, 0, live[at]});
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      }
      continue;
    }
    std::vector<Rule> liveSrc, liveDes;
    for (std::uint32_t id : live) {
      liveSrc.push_back(src[poolOfId[id - 1]]);
      liveDes.push_back(des[poolOfId[id - 1]]);
    }
    for (const packetHeader& packet :
         testsupport::randomTraceFor(seed * 7919 + op, liveSrc, liveDes, 2)) {
      block.lines.push_back(
          {UpdateKind::packet, static_cast<std::uint32_t>(block.packets.size()), 0});
      block.packets.push_back(packet);
    }
  }
  return block;
}

// Every policy, one operation at a time, against the model.
void checkPoliciesStepByStep(const std::vector<Rule>& src, const std::vector<Rule>& des,
                             std::size_t initial, bool prefixOrder, std::uint64_t seed,
                             std::size_t operations) {
  const Start start = startOf(src, des, initial, prefixOrder);
  const RuleCapacity width = capacityFor(initial + operations);
  const CompareStream stream{{}, &start.order, prefixOrder};
  for (Policy policy : CLASSIFIER_POLICIES) {
    SCOPED_TRACE(policyName(policy));
    Prng rng{seed};
    Model model;
    model.prefixOrder = prefixOrder;
    for (std::size_t k = 0; k < initial; ++k)
      model.live.push_back({model.nextId++, src[k], des[k]});
    Classifier c = buildLiveClassifier(policy, stream, start.src, start.des, width);
    for (std::size_t op = 0; op < operations; ++op) {
      SCOPED_TRACE("operation " + std::to_string(op + 1));
      if (model.live.empty() || rng.chance(50)) {
        const std::uint32_t k = rng.below(static_cast<std::uint32_t>(src.size()));
        insertRule(c, src[k], des[k], insertionOf(policy));
        model.live.push_back({model.nextId++, src[k], des[k]});
      } else {
        const std::size_t at = rng.below(static_cast<std::uint32_t>(model.live.size()));
        ASSERT_TRUE(deleteRule(c, model.live[at].id, insertionOf(policy)));
        model.live.erase(model.live.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (policy == Policy::balanced) rebalanceTrees(c);
      if (usesTrees(policy)) {
        ASSERT_EQ(classifierFault(c), "");
      }
      std::vector<Rule> liveSrc, liveDes;
      for (const ModelRule& rule : model.live) {
        liveSrc.push_back(rule.src);
        liveDes.push_back(rule.des);
      }
      for (const packetHeader& packet :
           testsupport::randomTraceFor(seed * 1000 + op, liveSrc, liveDes, 4)) {
        ASSERT_EQ(idOf(c, classifyLive(policy, c, packet).rule), modelMatch(model, packet))
            << "packet " << packet.srcIp << " " << packet.desIp << " " << packet.sp << " "
            << packet.dp << " " << packet.protocol;
      }
    }
  }
}

// The whole comparison over the stream held in memory, in two rounds.
void checkComparison(const std::vector<Rule>& src, const std::vector<Rule>& des,
                     std::size_t initial, bool prefixOrder, std::uint64_t seed,
                     std::size_t operations) {
  const Start start = startOf(src, des, initial, prefixOrder);
  const UpdateBlock held = randomStream(src, des, initial, seed, operations);
  UpdateInput input;
  input.totals.packets = static_cast<std::uint64_t>(held.packets.size());
  input.totals.insertions = static_cast<std::uint64_t>(held.src.size());
  const CompareStream stream{[&] { return openUpdateCursor(input, held); }, &start.order,
                             prefixOrder};
  CompareChoices choices{{ALL_POLICIES.begin(), ALL_POLICIES.end()}, 2, held.packets.size()};
  std::ostringstream err;
  std::string passError;
  const CompareTally tally =
      comparePoliciesOnStream(stream, start.src, start.des, capacityFor(initial + held.src.size()),
                              choices, err, passError);
  ASSERT_EQ(passError, "");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(roundsAgree(tally, err)) << err.str();
  std::uint64_t deletions = 0;
  for (const UpdateLine& line : held.lines) deletions += line.kind == UpdateKind::deletion;
  for (Policy policy : choices.policies) {
    SCOPED_TRACE(policyName(policy));
    const PolicyFigures& f = tally.policies[policyIndex(policy)];
    EXPECT_EQ(f.differences, 0u);
    ASSERT_TRUE(f.updates);
    EXPECT_EQ(f.updates->insert.count, held.src.size());
    EXPECT_EQ(f.updates->remove.count, deletions);
    EXPECT_EQ(f.updates->packets, held.packets.size());
    EXPECT_EQ(f.updates->liveRules, initial + held.src.size() - deletions);
    // Frozen and balanced take the same bits as splay, whatever their shape.
    if (usesTrees(policy)) {
      EXPECT_EQ(f.updates->insert.bitsWritten.sum,
                tally.policies[policyIndex(Policy::splay)].updates->insert.bitsWritten.sum);
    }
  }
}

// The list's invariant: of two rules that overlap, the better-ranked one is
// ahead.  "" or the first pair out of order.
std::string listFault(const RuleList& list) {
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    for (std::size_t j = i + 1; j < list.entries.size(); ++j) {
      const RuleListEntry& a = list.entries[i];
      const RuleListEntry& b = list.entries[j];
      if (boxesOverlap(a.box, b.box) && list.ranks[b.rule] < list.ranks[a.rule])
        return "slot " + std::to_string(b.rule) + " at place " + std::to_string(j) +
               " must be ahead of slot " + std::to_string(a.rule) + " at place " +
               std::to_string(i);
    }
  }
  return "";
}

// A list beside the linear policy's table, which keeps the IDs and ranks.
struct ListUnderTest {
  Classifier book;
  RuleList list;
};

ListUnderTest startList(const Start& start, bool prefixOrder, std::size_t slots) {
  const CompareStream stream{{}, &start.order, prefixOrder};
  ListUnderTest t{
      buildLiveClassifier(Policy::linear, stream, start.src, start.des, capacityFor(slots)),
      buildRuleList(start.src, start.des)};
  t.list.ranks = t.book.table.live->ranks;
  return t;
}

void insertInto(ListUnderTest& t, const Rule& src, const Rule& des) {
  const std::size_t slot = t.book.table.rules.size();
  insertRule(t.book, src, des, TreeInsertion::none);
  insertIntoRuleList(t.list, ruleBoxOf(src, des), t.book.table.live->ranks[slot]);
}

// Random insertions, deletions and packets (whose matches move rules), the
// invariant checked after each and the matches against the live rules' scan.
void checkListInvariant(const std::vector<Rule>& src, const std::vector<Rule>& des,
                        std::size_t initial, bool prefixOrder, std::uint64_t seed,
                        std::size_t operations) {
  const Start start = startOf(src, des, initial, prefixOrder);
  ListUnderTest t = startList(start, prefixOrder, initial + operations);
  Prng rng{seed};
  std::vector<std::uint32_t> live(initial);
  std::iota(live.begin(), live.end(), std::uint32_t{1});
  for (std::size_t op = 0; op < operations; ++op) {
    SCOPED_TRACE("operation " + std::to_string(op + 1));
    if (live.empty() || rng.chance(50)) {
      const std::uint32_t k = rng.below(static_cast<std::uint32_t>(src.size()));
      insertInto(t, src[k], des[k]);
      live.push_back(static_cast<std::uint32_t>(t.book.table.live->ids.size()));
    } else {
      const std::size_t at = rng.below(static_cast<std::uint32_t>(live.size()));
      const std::size_t slot = liveSlotOf(t.book.table, live[at]);
      ASSERT_TRUE(deleteRule(t.book, live[at], TreeInsertion::none));
      deleteFromRuleList(t.list, static_cast<std::uint32_t>(slot));
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_EQ(t.list.entries.size(), live.size());
    ASSERT_EQ(listFault(t.list), "");
    std::vector<Rule> liveSrc, liveDes;
    for (std::uint32_t slot : t.book.table.live->byRank) {
      liveSrc.push_back(t.book.src[slot]);
      liveDes.push_back(t.book.des[slot]);
    }
    for (const packetHeader& packet :
         testsupport::randomTraceFor(seed * 1000 + op, liveSrc, liveDes, 3)) {
      ASSERT_EQ(classifyRuleList(t.list, packet).rule, scanLiveFirstMatch(t.book.table, packet));
      ASSERT_EQ(listFault(t.list), "");
    }
  }
}

// With the prefix order an inserted rule can rank between two rules that
// do not overlap each other and that a match has put in the other order:
// A (a /16 source) ahead of B (a /8 source elsewhere), B matched and moved
// to the front past A.  N, a /12 destination over both, must be behind A
// and ahead of B, so B moves behind it: placing N alone behind A would leave
// B ahead of it, and a packet in both B and N would find B.
TEST(CompareUpdates, AnInsertionIntoTheListMovesTheRulesThatMustStayBehindIt) {
  std::vector<Rule> src, des;
  std::istringstream rules(
      "@10.1.0.0/16\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\n"
      "@11.0.0.0/8\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\n"
      "@0.0.0.0/0\t1.0.0.0/12\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\n");
  ASSERT_EQ(readRules(rules, src, des), "");
  const Start start = startOf(src, des, 2, true);
  ListUnderTest t = startList(start, true, 3);
  const packetHeader inB{0x0B000001, 0x02000000, 1, 1, 6};
  ASSERT_EQ(classifyRuleList(t.list, inB).rule, 1u);
  ASSERT_EQ(t.list.entries.front().rule, 1u) << "B has moved to the front";
  insertInto(t, src[2], des[2]);
  std::vector<std::uint32_t> order;
  for (const RuleListEntry& entry : t.list.entries) order.push_back(entry.rule);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 2, 1}));
  EXPECT_EQ(listFault(t.list), "");
  const packetHeader inBAndN{0x0B000001, 0x01000001, 1, 1, 6};
  EXPECT_EQ(classifyRuleList(t.list, inBAndN).rule, 2u);
  // Deleting N leaves the rest in an order that keeps the invariant.
  ASSERT_TRUE(deleteRule(t.book, 3, TreeInsertion::none));
  deleteFromRuleList(t.list, 2);
  EXPECT_EQ(listFault(t.list), "");
  EXPECT_EQ(classifyRuleList(t.list, inBAndN).rule, 1u);
}

TEST(CompareUpdates, TheListKeepsItsInvariantUnderRandomStreams) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    for (const bool prefixOrder : {true, false}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (prefixOrder ? ", prefix" : ", file"));
      std::vector<Rule> src, des;
      testsupport::randomPrefixSet(seed, 60, src, des);
      checkListInvariant(src, des, 1 + seed * 3, prefixOrder, seed, 150);
      if (HasFailure()) return;
    }
  }
  const fs::path shared = testsupport::sharedDataDir();
  if (shared.empty()) return;
  for (const char* name : {"acl1", "fw1_1K"}) {
    const fs::path filters = shared / name / FILTER_FILE_NAME;
    if (!fs::exists(filters)) continue;
    SCOPED_TRACE(name);
    std::vector<Rule> src, des;
    ASSERT_FALSE(readRuleFile(filters.string(), src, des, MAX_RULES_LIMIT));
    checkListInvariant(src, des, src.size() / 2, true, src.size(), 150);
    if (HasFailure()) return;
  }
}

TEST(CompareUpdates, EveryPolicyAgreesWithTheScanOfTheLiveRulesOnRandomStreams) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    for (const bool prefixOrder : {true, false}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (prefixOrder ? ", prefix" : ", file"));
      std::vector<Rule> src, des;
      testsupport::randomPrefixSet(seed, 60, src, des);
      checkPoliciesStepByStep(src, des, 1 + seed * 3, prefixOrder, seed, 120);
      checkComparison(src, des, 1 + seed * 3, prefixOrder, seed, 400);
      if (HasFailure()) return;
    }
  }
}

TEST(CompareUpdates, EveryPolicyAgreesWithTheScanOfTheLiveRulesOnTheClassBenchSets) {
  const fs::path shared = testsupport::sharedDataDir();
  if (shared.empty()) GTEST_SKIP() << "../shared/classbench is absent";
  for (const char* name : {"acl1", "fw1_1K", "ipc1_1K"}) {
    const fs::path filters = shared / name / FILTER_FILE_NAME;
    if (!fs::exists(filters)) continue;
    SCOPED_TRACE(name);
    std::vector<Rule> src, des;
    ASSERT_FALSE(readRuleFile(filters.string(), src, des, MAX_RULES_LIMIT));
    for (const bool prefixOrder : {true, false}) {
      SCOPED_TRACE(prefixOrder ? "prefix" : "file");
      checkPoliciesStepByStep(src, des, src.size() / 2, prefixOrder, src.size(), 60);
      checkComparison(src, des, src.size() / 2, prefixOrder, src.size(), 1500);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
