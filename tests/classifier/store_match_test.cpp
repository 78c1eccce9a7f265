// The match on bitmaps kept in a store, with their summaries, against the
// same rules at a width whose bitmaps sit inline: every packet gets the same
// rule, the same visits and the same counts, and the rule the plain scan
// gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/prng.h"

namespace {

using testsupport::Prng;

// Ranges from small pools, so that they overlap and many rules hold a
// packet; a rule in eight takes any protocol.
void randomRules(Prng& rng, std::size_t count, std::vector<Rule>& src, std::vector<Rule>& des) {
  const auto range = [&rng](std::uint32_t spread, std::uint32_t& low, std::uint32_t& high) {
    low = rng.below(spread);
    high = low + rng.below(spread);
  };
  src.assign(count, Rule{});
  des.assign(count, Rule{});
  for (std::size_t k = 0; k < count; ++k) {
    range(600, src[k].low, src[k].high);
    range(600, des[k].low, des[k].high);
    std::uint32_t low = 0, high = 0;
    range(300, low, high);
    src[k].spLow = static_cast<std::int32_t>(low);
    src[k].spHigh = static_cast<std::int32_t>(high);
    range(300, low, high);
    des[k].dpLow = static_cast<std::int32_t>(low);
    des[k].dpHigh = static_cast<std::int32_t>(high);
    src[k].protocol = static_cast<std::int32_t>(rng.below(3) * 6);
    src[k].protocolMask = rng.chance(12) ? 0 : 0xFF;
  }
}

TEST(StoreMatch, SameRulesVisitsAndCountsAsInlineBitmaps) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Prng rng{seed};
    std::vector<Rule> src, des;
    // Past one summary word of rules (4,096) only in the wide case.
    const std::size_t rules = seed % 3 == 0 ? 1000 : 50 + rng.below(400);
    randomRules(rng, rules, src, des);
    Classifier narrow = buildClassifier(src, des, capacityFor(1024));
    Classifier wide = buildClassifier(src, des, capacityFor(seed % 2 == 0 ? 5000 : 1025));
    ASSERT_EQ(narrow.trees.store, nullptr);
    ASSERT_NE(wide.trees.store, nullptr);
    EXPECT_EQ(classifierFault(wide), "");
    int matched = 0;
    for (int p = 0; p < 3000; ++p) {
      const packetHeader packet{
          rng.below(1300), rng.below(1300), rng.below(700), rng.below(700), rng.below(3) * 6, 0, 0};
      const PacketRecord a = classifyUntimed(narrow, packet);
      const PacketRecord b = classifyUntimed(wide, packet);
      ASSERT_EQ(b.rule, a.rule) << "packet " << p;
      ASSERT_EQ(b.rule, scanFirstMatch(wide.table, packet)) << "packet " << p;
      ASSERT_EQ(b.visits, a.visits) << "packet " << p;
      ASSERT_EQ(b.fieldVisits, a.fieldVisits) << "packet " << p;
      ASSERT_EQ(b.rotations, a.rotations) << "packet " << p;
      matched += b.rule != NO_RULE ? 1 : 0;
    }
    // Enough packets match for the scans to be the ones that stop early.
    EXPECT_GT(matched, 100);
    EXPECT_EQ(wide.trees.counts.rotationCount, narrow.trees.counts.rotationCount);
    EXPECT_EQ(wide.trees.counts.nodeCount, narrow.trees.counts.nodeCount);
    EXPECT_EQ(classifierFault(wide), "");
  }
}

}  // namespace
