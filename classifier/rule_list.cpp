// The self-adjusting rule list: a first-match scan over a list that moves
// each matched rule recursively forward under the rules' dependencies.
#include <algorithm>

#include "classifier/classifier.h"

namespace {

// Whether two closed ranges share a value; a reversed range holds none.
bool rangesMeet(std::uint32_t lowA, std::uint32_t highA, std::uint32_t lowB, std::uint32_t highB) {
  return lowA <= highA && lowB <= highB && lowA <= highB && lowB <= highA;
}

// Position of the nearest rule ahead of `position` that the rule there must
// stay behind, or NO_RULE when nothing ahead holds it back.
std::size_t nearestBlocker(const std::vector<RuleListEntry>& entries, std::size_t position) {
  const RuleListEntry& moving = entries[position];
  for (std::size_t q = position; q-- > 0;) {
    if (entries[q].rule < moving.rule && boxesOverlap(entries[q].box, moving.box)) return q;
  }
  return NO_RULE;
}

// Moves the rule at `position` recursively forward; returns the places moved.
std::uint64_t moveRecursivelyForward(std::vector<RuleListEntry>& entries, std::size_t position) {
  std::uint64_t moves = 0;
  for (;;) {
    const std::size_t blocker = nearestBlocker(entries, position);
    const std::size_t target = blocker == NO_RULE ? 0 : blocker + 1;
    const auto at = entries.begin();
    std::rotate(at + static_cast<std::ptrdiff_t>(target),
                at + static_cast<std::ptrdiff_t>(position),
                at + static_cast<std::ptrdiff_t>(position) + 1);
    moves += position - target;
    if (blocker == NO_RULE) return moves;
    position = blocker;
  }
}

}  // namespace

bool boxesOverlap(const RuleBox& a, const RuleBox& b) {
  return rangesMeet(a.srcLow, a.srcHigh, b.srcLow, b.srcHigh) &&
         rangesMeet(a.desLow, a.desHigh, b.desLow, b.desHigh) &&
         rangesMeet(a.spLow, a.spHigh, b.spLow, b.spHigh) &&
         rangesMeet(a.dpLow, a.dpHigh, b.dpLow, b.dpHigh) &&
         (a.anyProtocol || b.anyProtocol || a.protocol == b.protocol);
}

RuleList buildRuleList(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  RuleList list;
  list.entries.reserve(src.size());
  for (std::size_t k = 0; k < src.size(); ++k) {
    list.entries.push_back({ruleBoxOf(src[k], des[k]), static_cast<std::uint32_t>(k)});
  }
  return list;
}

RuleListOutcome classifyRuleList(RuleList& list, const packetHeader& packet) {
  RuleListOutcome outcome;
  std::vector<RuleListEntry>& entries = list.entries;
  for (std::size_t p = 0; p < entries.size(); ++p) {
    ++outcome.examined;
    if (ruleContains(entries[p].box, packet)) {
      outcome.rule = entries[p].rule;
      outcome.moves = moveRecursivelyForward(entries, p);
      return outcome;
    }
  }
  return outcome;
}
