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

TupleSpaceOutcome classifyTupleSpace(const TupleSpace& space, const packetHeader& packet,
                                     TuplePruning pruning) {
  const bool prune = pruning == TuplePruning::byBestRule;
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
