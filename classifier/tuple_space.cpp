// Tuple space search: one hash table per (source, destination) prefix-length
// pair, searched in the order of each tuple's best rule.
#include <algorithm>
#include <array>
#include <utility>

#include "classifier/classifier.h"

namespace {

constexpr std::size_t PREFIX_LENGTHS = 33;  // /0 to /32

std::uint32_t prefixMask(std::int32_t length) {
  return length <= 0 ? 0u : ~std::uint32_t{0} << (32 - std::min(length, 32));
}

std::uint64_t tupleKey(std::uint32_t src, std::uint32_t des, const TupleTable& tuple) {
  return (std::uint64_t{src & tuple.srcMask} << 32) | (des & tuple.desMask);
}

// The part of the containment test the hash key leaves: the addresses are
// matched by the key itself.
bool portsAndProtocolContain(const RuleBox& rule, const packetHeader& packet) {
  return rule.spLow <= packet.sp && packet.sp <= rule.spHigh && rule.dpLow <= packet.dp &&
         packet.dp <= rule.dpHigh && (rule.anyProtocol || packet.protocol == rule.protocol);
}

// Each key's rules side by side in `rules`, in rule-number order.
void fillTuple(TupleTable& tuple, std::vector<std::pair<std::uint64_t, std::uint32_t>>& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  tuple.rules.reserve(members.size());
  for (const auto& [key, rule] : members) {
    auto [entry, fresh] = tuple.keys.try_emplace(key);
    if (fresh) entry->second.first = static_cast<std::uint32_t>(tuple.rules.size());
    ++entry->second.count;
    tuple.rules.push_back(rule);
  }
}

}  // namespace

TupleSpace buildTupleSpace(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  TupleSpace space;
  space.boxes.reserve(src.size());
  for (std::size_t k = 0; k < src.size(); ++k) space.boxes.push_back(ruleBoxOf(src[k], des[k]));
  // Tuples are made as their first rule comes, so they are in best-rule order.
  std::array<std::size_t, PREFIX_LENGTHS * PREFIX_LENGTHS> tupleOf;
  tupleOf.fill(NO_RULE);
  std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> members;
  for (std::size_t k = 0; k < src.size(); ++k) {
    const std::int32_t srcLength = std::clamp(src[k].prefixLen, 0, 32);
    const std::int32_t desLength = std::clamp(des[k].prefixLen, 0, 32);
    std::size_t& t = tupleOf[static_cast<std::size_t>(srcLength) * PREFIX_LENGTHS +
                             static_cast<std::size_t>(desLength)];
    if (t == NO_RULE) {
      t = space.tuples.size();
      TupleTable tuple;
      tuple.srcMask = prefixMask(srcLength);
      tuple.desMask = prefixMask(desLength);
      tuple.bestRule = static_cast<std::uint32_t>(k);
      space.tuples.push_back(std::move(tuple));
      members.emplace_back();
    }
    const RuleBox& box = space.boxes[k];
    members[t].emplace_back(tupleKey(box.srcLow, box.desLow, space.tuples[t]),
                            static_cast<std::uint32_t>(k));
  }
  for (std::size_t t = 0; t < space.tuples.size(); ++t) fillTuple(space.tuples[t], members[t]);
  return space;
}

namespace {

// The search with `rankOf` giving each rule's place in the order: its
// number, or its rank under an update stream (bestRule then a rank).
template <typename RankOf>
TupleSpaceOutcome searchTuples(const TupleSpace& space, const packetHeader& packet, bool prune,
                               RankOf rankOf) {
  TupleSpaceOutcome outcome;
  std::uint64_t best = ~std::uint64_t{0};
  for (const TupleTable& tuple : space.tuples) {
    if (prune && outcome.rule != NO_RULE && best < tuple.bestRank) break;
    ++outcome.probes;
    const auto found = tuple.keys.find(tupleKey(packet.srcIp, packet.desIp, tuple));
    if (found == tuple.keys.end()) continue;
    const TupleKeyRules& entry = found->second;
    for (std::uint32_t i = entry.first; i < entry.first + entry.count; ++i) {
      const std::uint32_t rule = tuple.rules[i];
      const std::uint64_t rank = rankOf(rule);
      if (prune && outcome.rule != NO_RULE && rank > best) break;
      ++outcome.examined;
      if (portsAndProtocolContain(space.boxes[rule], packet)) {
        if (outcome.rule == NO_RULE || rank < best) {
          outcome.rule = rule;
          best = rank;
        }
        break;
      }
    }
  }
  return outcome;
}

}  // namespace

TupleSpaceOutcome classifyTupleSpace(const TupleSpace& space, const packetHeader& packet,
                                     TuplePruning pruning) {
  const bool prune = pruning == TuplePruning::byBestRule;
  if (!space.ranks.empty())
    return searchTuples(space, packet, prune,
                        [&](std::uint32_t rule) { return space.ranks[rule]; });
  TupleSpaceOutcome outcome;
  for (const TupleTable& tuple : space.tuples) {
    if (prune && outcome.rule < tuple.bestRule) break;
    ++outcome.probes;
    const auto found = tuple.keys.find(tupleKey(packet.srcIp, packet.desIp, tuple));
    if (found == tuple.keys.end()) continue;
    const TupleKeyRules& entry = found->second;
    for (std::uint32_t i = entry.first; i < entry.first + entry.count; ++i) {
      const std::uint32_t rule = tuple.rules[i];
      if (prune && rule > outcome.rule) break;
      ++outcome.examined;
      if (portsAndProtocolContain(space.boxes[rule], packet)) {
        outcome.rule = std::min<std::size_t>(outcome.rule, rule);
        break;
      }
    }
  }
  return outcome;
}

namespace {

std::size_t lengthsIndex(const Rule& src, const Rule& des) {
  return static_cast<std::size_t>(std::clamp(src.prefixLen, 0, 32)) * PREFIX_LENGTHS +
         static_cast<std::size_t>(std::clamp(des.prefixLen, 0, 32));
}

// The tuple at `t` moved forward to its place by best rank, the places of
// the tuples it passed one back.
void placeByBestRank(TupleSpace& space, std::size_t t) {
  while (t > 0 && space.tuples[t].bestRank < space.tuples[t - 1].bestRank) {
    std::swap(space.tuples[t], space.tuples[t - 1]);
    --t;
  }
  for (std::size_t k = 0; k < space.tuples.size(); ++k)
    space.tupleOfLengths[space.tuples[k].lengths] = k;
}

}  // namespace

void startLiveTupleSpace(TupleSpace& space, const std::vector<Rule>& src,
                         const std::vector<Rule>& des, std::vector<std::uint64_t> ranks) {
  space.ranks = std::move(ranks);
  space.tupleOfLengths.assign(PREFIX_LENGTHS * PREFIX_LENGTHS, NO_RULE);
  for (std::size_t t = 0; t < space.tuples.size(); ++t) {
    TupleTable& tuple = space.tuples[t];
    const std::uint32_t first = tuple.bestRule;
    tuple.lengths = lengthsIndex(src[first], des[first]);
    tuple.bestRank = space.ranks[first];
    space.tupleOfLengths[tuple.lengths] = t;
  }
}

std::uint64_t insertIntoTupleSpace(TupleSpace& space, const Rule& src, const Rule& des,
                                   std::uint64_t rank) {
  const auto rule = static_cast<std::uint32_t>(space.boxes.size());
  space.boxes.push_back(ruleBoxOf(src, des));
  space.ranks.push_back(rank);
  const std::size_t lengths = lengthsIndex(src, des);
  std::size_t t = space.tupleOfLengths[lengths];
  if (t == NO_RULE) {
    TupleTable tuple;
    tuple.srcMask = prefixMask(std::clamp(src.prefixLen, 0, 32));
    tuple.desMask = prefixMask(std::clamp(des.prefixLen, 0, 32));
    tuple.bestRule = rule;
    tuple.bestRank = rank;
    tuple.lengths = lengths;
    space.tuples.push_back(std::move(tuple));
    placeByBestRank(space, space.tuples.size() - 1);
    t = space.tupleOfLengths[lengths];
  }
  TupleTable& tuple = space.tuples[t];
  const RuleBox& box = space.boxes[rule];
  auto [entry, fresh] = tuple.keys.try_emplace(tupleKey(box.srcLow, box.desLow, tuple));
  TupleKeyRules& run = entry->second;
  std::uint64_t steps = 1;
  std::vector<std::uint32_t>& rules = tuple.rules;
  // A run grows in place only at the end of the array; else it moves there.
  if (!fresh && run.first + run.count != rules.size()) {
    const auto from = rules.begin() + run.first;
    std::vector<std::uint32_t> moved(from, from + run.count);
    run.first = static_cast<std::uint32_t>(rules.size());
    rules.insert(rules.end(), moved.begin(), moved.end());
    steps += run.count;
  }
  if (fresh) run.first = static_cast<std::uint32_t>(rules.size());
  const auto begin = rules.begin() + run.first;
  const auto at = std::upper_bound(
      begin, begin + run.count, rule,
      [&](std::uint32_t a, std::uint32_t b) { return space.ranks[a] < space.ranks[b]; });
  steps += static_cast<std::uint64_t>(at - begin);
  rules.insert(at, rule);
  ++run.count;
  if (rank < tuple.bestRank) {
    tuple.bestRank = rank;
    tuple.bestRule = rule;
    placeByBestRank(space, t);
  }
  return steps;
}

std::uint64_t deleteFromTupleSpace(TupleSpace& space, const Rule& src, const Rule& des,
                                   std::uint32_t rule) {
  const std::size_t t = space.tupleOfLengths[lengthsIndex(src, des)];
  if (t == NO_RULE) return 0;
  TupleTable& tuple = space.tuples[t];
  const RuleBox& box = space.boxes[rule];
  const auto found = tuple.keys.find(tupleKey(box.srcLow, box.desLow, tuple));
  if (found == tuple.keys.end()) return 1;
  TupleKeyRules& run = found->second;
  const auto begin = tuple.rules.begin() + run.first;
  const auto at = std::find(begin, begin + run.count, rule);
  const std::uint64_t steps = 1 + static_cast<std::uint64_t>(at - begin);
  if (at == begin + run.count) return steps;
  // The run closes up; the place it leaves at its end stays unused.
  std::move(at + 1, begin + run.count, at);
  --run.count;
  return steps;
}
