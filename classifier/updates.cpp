// Rules that change while packets flow: insertions and deletions in the five
// trees and the match table, and the match by rank.
#include <algorithm>
#include <bit>
#include <span>
#include <stdexcept>
#include <string>

#include "classifier/classifier.h"
#include "classifier/match_sides.h"

namespace {

constexpr std::array<FieldTag, 4> RANGE_FIELDS = {FieldTag::src, FieldTag::des, FieldTag::sp,
                                                  FieldTag::dp};

constexpr std::uint64_t NO_RANK = ~std::uint64_t{0};

// (combined prefix length, longest first; then ID) with the prefix order:
// the length takes the high half, so that every longer prefix comes first.
std::uint64_t rankOf(const Rule& src, const Rule& des, std::uint32_t id, bool prefixOrder) {
  if (!prefixOrder) return id;
  constexpr std::int64_t LONGEST = 64;
  const auto shorter =
      static_cast<std::uint64_t>(LONGEST - (std::int64_t{src.prefixLen} + des.prefixLen));
  return shorter << 32 | id;
}

// A slot's rank joins the table: its word's best rank, and whether the slots
// still follow the ranks.
void addRank(LiveRules& live, std::size_t slot, std::uint64_t rank) {
  if (!live.ranks.empty() && rank < live.ranks.back()) live.ranksFollowSlots = false;
  live.ranks.push_back(rank);
  std::uint64_t& best = live.wordBestRank[slot / BITMAP_WORD_BITS];
  best = std::min(best, rank);
}

bool rankedBefore(const LiveRules& live, std::uint32_t a, std::uint32_t b) {
  return live.ranks[a] < live.ranks[b];
}

void addToScanOrder(LiveRules& live, std::uint32_t slot) {
  if (!live.keepScanOrder) return;
  const auto at =
      std::upper_bound(live.byRank.begin(), live.byRank.end(), slot,
                       [&](std::uint32_t a, std::uint32_t b) { return rankedBefore(live, a, b); });
  live.byRank.insert(at, slot);
}

void removeFromScanOrder(LiveRules& live, std::uint32_t slot) {
  if (!live.keepScanOrder) return;
  const auto at =
      std::lower_bound(live.byRank.begin(), live.byRank.end(), slot,
                       [&](std::uint32_t a, std::uint32_t b) { return rankedBefore(live, a, b); });
  if (at != live.byRank.end() && *at == slot) live.byRank.erase(at);
}

LiveRules& liveRulesOf(Classifier& classifier) {
  if (!classifier.table.live) throw std::logic_error("the classifier takes no updates");
  return *classifier.table.live;
}

// The slot of a live ID, or NO_RULE.
std::size_t liveSlotOf(const LiveRules& live, std::uint32_t id) {
  if (id == 0 || id > live.ids.size()) return NO_RULE;
  const std::size_t slot = id <= live.initialSlots ? live.slotOfId[id - 1] : id - 1;
  return live.retired.test(slot) ? NO_RULE : slot;
}

// The counts of the trees as they were before an update come back after it:
// what the update counted goes to its own figures.
struct CountsSaved {
  TreeCounts& counts;
  TreeCounts before;
  ~CountsSaved() { counts = before; }
};

void takeCounts(UpdateWork& work, const TreeCounts& before, const TreeCounts& after) {
  work.visits = after.memAccess - before.memAccess;
  work.rotations = after.rotationCount - before.rotationCount;
  work.nodesAdded = after.nodeCount - before.nodeCount;
}

// The any-protocol rules gain or lose a slot, with their summary (where the
// width has one) kept exact: a word that takes its first rule sets its bit,
// one that loses its last clears it.
void setAnyProtocol(MatchTable& table, std::size_t slot) {
  table.anyProtocol.set(slot);
  if (table.anyProtocolSummary.empty()) return;
  const std::size_t w = slot / BITMAP_WORD_BITS;
  table.anyProtocolSummary[w / BITMAP_WORD_BITS] |= std::uint64_t{1} << (w % BITMAP_WORD_BITS);
}

void clearAnyProtocol(MatchTable& table, std::size_t slot) {
  const std::size_t w = slot / BITMAP_WORD_BITS;
  std::uint64_t& word = table.anyProtocol.words[w];
  word &= ~(std::uint64_t{1} << (slot % BITMAP_WORD_BITS));
  if (table.anyProtocolSummary.empty() || word != 0) return;
  table.anyProtocolSummary[w / BITMAP_WORD_BITS] &= ~(std::uint64_t{1} << (w % BITMAP_WORD_BITS));
}

using LiveSides = classifiermatch::MatchSides;

struct BestLive {
  std::size_t slot = NO_RULE;
  std::uint64_t rank = NO_RANK;
};

// The candidates of word w that contain the packet, the best-ranked of them
// taking `best` when it ranks before it; a word whose best rank cannot beat
// `best` is not read.
void takeBestInWord(const LiveSides& sides, std::size_t w, const MatchTable& table,
                    const packetHeader& packet, BestLive& best) {
  const LiveRules& live = *table.live;
  if (live.wordBestRank[w] >= best.rank) return;
  std::uint64_t candidates =
      sides.anyProtocol[w] | (sides.protocol != nullptr ? sides.protocol[w] : 0);
  for (const std::uint64_t* range : sides.ranges) candidates &= range[w];
  for (; candidates != 0; candidates &= candidates - 1) {
    const std::size_t k =
        w * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(candidates));
    if (k < table.rules.size() && live.ranks[k] < best.rank &&
        ruleContains(table.rules[k], packet)) {
      best = {k, live.ranks[k]};
    }
  }
}

}  // namespace

RangeRule ruleRange(FieldTag field, const Rule& src, const Rule& des) {
  switch (field) {
    case FieldTag::src:
      return {src.low, src.high};
    case FieldTag::des:
      return {des.low, des.high};
    case FieldTag::sp:
      return {static_cast<std::uint32_t>(src.spLow), static_cast<std::uint32_t>(src.spHigh)};
    case FieldTag::dp:
      return {static_cast<std::uint32_t>(des.dpLow), static_cast<std::uint32_t>(des.dpHigh)};
    case FieldTag::pro:
      break;
  }
  const auto protocol = static_cast<std::uint32_t>(src.protocol);
  return {protocol, protocol};
}

void startLiveRules(Classifier& classifier, const std::vector<std::size_t>& filePositions,
                    bool prefixOrder, bool keepScanOrder) {
  const RuleCapacity width = classifier.trees.width;
  const std::size_t initial = classifier.src.size();
  if (filePositions.size() != initial) throw std::invalid_argument("one file position a rule");
  LiveRules live{.initialSlots = initial,
                 .prefixOrder = prefixOrder,
                 .retired = RuleBitmap(width),
                 .liveCount = initial,
                 .keepScanOrder = keepScanOrder};
  live.wordBestRank.assign(width.words, NO_RANK);
  live.slotOfId.assign(initial, 0);
  // Room for every slot the width allows, so that no update is timed moving
  // the tables to larger ones.
  live.ids.reserve(width.rules);
  live.ranks.reserve(width.rules);
  for (std::size_t k = 0; k < initial; ++k) {
    const auto id = static_cast<std::uint32_t>(filePositions[k] + 1);
    live.ids.push_back(id);
    live.slotOfId[id - 1] = static_cast<std::uint32_t>(k);
    addRank(live, k, rankOf(classifier.src[k], classifier.des[k], id, prefixOrder));
  }
  if (keepScanOrder) {
    live.byRank.reserve(width.rules);
    for (std::size_t k = 0; k < initial; ++k) live.byRank.push_back(static_cast<std::uint32_t>(k));
    std::stable_sort(live.byRank.begin(), live.byRank.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rankedBefore(live, a, b); });
  }
  classifier.table.rules.reserve(width.rules);
  classifier.src.reserve(width.rules);
  classifier.des.reserve(width.rules);
  classifier.table.live = std::move(live);
}

UpdateWork insertRule(Classifier& classifier, const Rule& src, const Rule& des, TreeInsertion how) {
  LiveRules& live = liveRulesOf(classifier);
  const RuleCapacity width = classifier.trees.width;
  const std::size_t slot = classifier.table.rules.size();
  if (slot >= width.rules) {
    throw std::out_of_range("rule slot " + std::to_string(slot) + " past the capacity " +
                            std::to_string(width.rules));
  }
  std::array<RangeRule, FIELD_COUNT> ranges{};
  std::array<EndpointBits, FIELD_COUNT> before{};
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    ranges[f] = ruleRange(field, src, des);
    if (field != FieldTag::pro && how != TreeInsertion::none)
      before[f] = endpointBits(classifier.roots[f], ranges[f].low, ranges[f].high, width);
  }
  const auto id = static_cast<std::uint32_t>(live.ids.size() + 1);
  const auto ruleNumber = static_cast<RuleNumber>(slot + 1);
  UpdateWork work;
  {
    CountsSaved saved{classifier.trees.counts, classifier.trees.counts};
    const ClockReading start = readClock();
    const RuleBox box = ruleBoxOf(src, des);
    classifier.table.rules.push_back(box);
    if (box.anyProtocol) setAnyProtocol(classifier.table, slot);
    classifier.src.push_back(src);
    classifier.des.push_back(des);
    live.ids.push_back(id);
    addRank(live, slot, rankOf(src, des, id, live.prefixOrder));
    ++live.liveCount;
    for (FieldTag field : how == TreeInsertion::none ? std::span<const FieldTag>{}
                                                     : std::span<const FieldTag>{ALL_FIELDS}) {
      const std::size_t f = fieldIndex(field);
      splay*& root = classifier.roots[f];
      const bool fixed = how == TreeInsertion::fixed;
      if (field == FieldTag::pro) {
        root = fixed ? insertExactFixed(classifier.trees, ranges[f].low, ruleNumber, root)
                     : insertExact(classifier.trees, ranges[f].low, ruleNumber, root);
      } else {
        root = fixed
                   ? insertRangeFixed(classifier.trees, ranges[f].low, ranges[f].high, ruleNumber,
                                      root)
                   : insertRange(classifier.trees, ranges[f].low, ranges[f].high, ruleNumber, root);
      }
    }
    // A table alone is its ranked scan order: keeping it is the insertion.
    if (how == TreeInsertion::none) addToScanOrder(live, static_cast<std::uint32_t>(slot));
    work.ns = durationNs(start, readClock());
    takeCounts(work, saved.before, classifier.trees.counts);
  }
  if (how == TreeInsertion::none) return work;
  work.bitsWritten = 1;  // the protocol tree's
  for (FieldTag field : RANGE_FIELDS) {
    const std::size_t f = fieldIndex(field);
    work.bitsWritten +=
        bitsInserted(classifier.roots[f], ranges[f].low, ranges[f].high, slot, width, before[f]);
  }
  addToScanOrder(live, static_cast<std::uint32_t>(slot));
  return work;
}

std::optional<UpdateWork> deleteRule(Classifier& classifier, std::uint32_t id, TreeInsertion how) {
  LiveRules& live = liveRulesOf(classifier);
  const std::size_t slot = liveSlotOf(live, id);
  if (slot == NO_RULE) return std::nullopt;
  const RuleCapacity width = classifier.trees.width;
  const Rule& src = classifier.src[slot];
  const Rule& des = classifier.des[slot];
  UpdateWork work;
  const ClockReading start = readClock();
  for (FieldTag field : how == TreeInsertion::none ? std::span<const FieldTag>{}
                                                   : std::span<const FieldTag>{ALL_FIELDS}) {
    const std::size_t f = fieldIndex(field);
    const RangeRule range = ruleRange(field, src, des);
    const BitWork cleared =
        field == FieldTag::pro
            ? clearExactRule(classifier.roots[f], range.low, slot, width)
            : clearRangeRule(classifier.roots[f], range.low, range.high, slot, width);
    work.visits += cleared.visits;
    work.bitsWritten += cleared.bits;
  }
  if (classifier.table.rules[slot].anyProtocol) clearAnyProtocol(classifier.table, slot);
  live.retired.set(slot);
  --live.liveCount;
  if (how == TreeInsertion::none) removeFromScanOrder(live, static_cast<std::uint32_t>(slot));
  work.ns = durationNs(start, readClock());
  if (how != TreeInsertion::none) removeFromScanOrder(live, static_cast<std::uint32_t>(slot));
  return work;
}

std::size_t liveSlotOf(const MatchTable& table, std::uint32_t id) {
  return table.live ? liveSlotOf(*table.live, id) : NO_RULE;
}

std::uint32_t ruleIdOf(const MatchTable& table, std::size_t slot) {
  if (!table.live) return static_cast<std::uint32_t>(slot + 1);
  return table.live->ids[slot];
}

std::size_t matchLiveRule(const PacketRecord& record, const MatchTable& table,
                          const packetHeader& packet) {
  if (!table.live || table.live->ranksFollowSlots) return matchRule(record, table, packet);
  LiveSides sides;
  if (!classifiermatch::gatherSides(record, table, sides)) return NO_RULE;
  const LiveRules& live = *table.live;
  BestLive best;
  if (!sides.summarized) {
    for (std::size_t w = 0; w < live.wordBestRank.size(); ++w)
      takeBestInWord(sides, w, table, packet, best);
    return best.slot;
  }
  // Only the words all five summaries flag can hold a candidate.
  for (std::size_t s = 0; s < table.anyProtocolSummary.size(); ++s) {
    std::uint64_t words = table.anyProtocolSummary[s] |
                          (sides.protocolSummary != nullptr ? sides.protocolSummary[s] : 0);
    for (const std::uint64_t* summary : sides.rangeSummaries) words &= summary[s];
    for (; words != 0; words &= words - 1) {
      const std::size_t w =
          s * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(words));
      takeBestInWord(sides, w, table, packet, best);
    }
  }
  return best.slot;
}

std::size_t scanLiveFirstMatch(const MatchTable& table, const packetHeader& packet) {
  if (!table.live) return scanFirstMatch(table, packet);
  if (!table.live->keepScanOrder) throw std::logic_error("the live rules keep no scan order");
  for (const std::uint32_t slot : table.live->byRank) {
    if (ruleContains(table.rules[slot], packet)) return slot;
  }
  return NO_RULE;
}

PacketRecord classifyLiveUntimed(Classifier& classifier, const packetHeader& packet) {
  PacketRecord record;
  lookUpFieldsUntimed(classifier, packet, record);
  record.rule = matchLiveRule(record, classifier.table, packet);
  return record;
}

void addUpdate(UpdateFigures& figures, const UpdateWork& work) {
  const auto add = [](SumMax& f, std::uint64_t value) {
    f.sum += value;
    f.max = std::max(f.max, value);
  };
  ++figures.count;
  addDuration(figures.ns, work.ns);
  add(figures.visits, work.visits);
  add(figures.rotations, work.rotations);
  add(figures.nodesAdded, work.nodesAdded);
  add(figures.bitsWritten, work.bitsWritten);
}
