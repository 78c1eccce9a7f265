// The self-adjusting rule list: a first-match scan over a list that moves
// each matched rule recursively forward under the rules' dependencies.
#include <algorithm>

#include "classifier/classifier.h"

namespace {

// Whether two closed ranges share a value; a reversed range holds none.
inline bool rangesMeet(std::uint32_t lowA, std::uint32_t highA, std::uint32_t lowB,
                       std::uint32_t highB) {
  return lowA <= highA && lowB <= highB && lowA <= highB && lowB <= highA;
}

inline bool overlap(const RuleBox& a, const RuleBox& b) {
  return rangesMeet(a.srcLow, a.srcHigh, b.srcLow, b.srcHigh) &&
         rangesMeet(a.desLow, a.desHigh, b.desLow, b.desHigh) &&
         rangesMeet(a.spLow, a.spHigh, b.spLow, b.spHigh) &&
         rangesMeet(a.dpLow, a.dpHigh, b.dpLow, b.dpHigh) &&
         (a.anyProtocol || b.anyProtocol || a.protocol == b.protocol);
}

// Whether rule a comes before rule b in the invariant: by number, or by
// rank under an update stream.
inline bool before(const RuleList& list, std::uint32_t a, std::uint32_t b) {
  return list.ranks.empty() ? a < b : list.ranks[a] < list.ranks[b];
}

// Whether some better-numbered rule overlaps `rule`: found once, on the
// rule's first move, by testing every better-numbered rule (under an update
// stream, every better-ranked rule of the list).
bool isHeldBack(RuleList& list, std::uint32_t rule) {
  std::uint8_t& known = list.heldBack[rule];
  if (known == RuleList::UNKNOWN) {
    const RuleBox& box = list.boxes[rule];
    known = RuleList::FREE;
    if (list.ranks.empty()) {
      for (std::uint32_t better = 0; better < rule; ++better) {
        if (overlap(list.boxes[better], box)) {
          known = RuleList::HELD;
          break;
        }
      }
    } else {
      for (const RuleListEntry& entry : list.entries) {
        if (before(list, entry.rule, rule) && overlap(entry.box, box)) {
          known = RuleList::HELD;
          break;
        }
      }
    }
  }
  return known == RuleList::HELD;
}

// Place of the nearest rule ahead of `place` that the rule there must stay
// behind, or NO_RULE when nothing ahead holds it back.
std::size_t nearestBlocker(RuleList& list, std::size_t place) {
  const RuleListEntry moving = list.entries[place];
  if (!isHeldBack(list, moving.rule)) return NO_RULE;
  for (std::size_t q = place; q-- > 0;) {
    const RuleListEntry& ahead = list.entries[q];
    if (before(list, ahead.rule, moving.rule) && overlap(ahead.box, moving.box)) return q;
  }
  return NO_RULE;
}

// Puts the entry at `from` at `to`, the entries between one place back: one
// block copy, as the entries are plain data.
void moveEntry(std::vector<RuleListEntry>& entries, std::size_t from, std::size_t to) {
  const RuleListEntry moving = entries[from];
  const auto at = entries.begin();
  std::move_backward(at + static_cast<std::ptrdiff_t>(to), at + static_cast<std::ptrdiff_t>(from),
                     at + static_cast<std::ptrdiff_t>(from) + 1);
  entries[to] = moving;
}

// Moves the rule at `place` recursively forward; returns the places moved.
std::uint64_t moveRecursivelyForward(RuleList& list, std::size_t place) {
  std::uint64_t moves = 0;
  for (;;) {
    const std::size_t blocker = nearestBlocker(list, place);
    const std::size_t target = blocker == NO_RULE ? 0 : blocker + 1;
    moveEntry(list.entries, place, target);
    moves += place - target;
    if (blocker == NO_RULE) return moves;
    place = blocker;
  }
}

}  // namespace

bool boxesOverlap(const RuleBox& a, const RuleBox& b) {
  return overlap(a, b);
}

RuleList buildRuleList(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  RuleList list;
  list.entries.reserve(src.size());
  list.boxes.reserve(src.size());
  for (std::size_t k = 0; k < src.size(); ++k) {
    list.boxes.push_back(ruleBoxOf(src[k], des[k]));
    list.entries.push_back({list.boxes.back(), static_cast<std::uint32_t>(k)});
  }
  list.heldBack.assign(src.size(), RuleList::UNKNOWN);
  return list;
}

RuleListOutcome classifyRuleList(RuleList& list, const packetHeader& packet) {
  RuleListOutcome outcome;
  std::vector<RuleListEntry>& entries = list.entries;
  for (std::size_t p = 0; p < entries.size(); ++p) {
    ++outcome.examined;
    if (ruleContains(entries[p].box, packet)) {
      outcome.rule = entries[p].rule;
      outcome.moves = moveRecursivelyForward(list, p);
      return outcome;
    }
  }
  return outcome;
}

std::uint64_t insertIntoRuleList(RuleList& list, const RuleBox& box, std::uint64_t rank) {
  const auto rule = static_cast<std::uint32_t>(list.boxes.size());
  list.boxes.push_back(box);
  list.ranks.push_back(rank);
  list.heldBack.push_back(RuleList::UNKNOWN);
  std::vector<RuleListEntry>& entries = list.entries;
  std::uint64_t tests = 0;
  std::size_t place = 0;
  for (std::size_t q = 0; q < entries.size(); ++q) {
    const RuleListEntry& entry = entries[q];
    ++tests;
    if (!overlap(entry.box, box)) continue;
    if (before(list, entry.rule, rule)) {
      place = q + 1;
    } else {
      // It now has a better-ranked rule over it.
      list.heldBack[entry.rule] = RuleList::HELD;
    }
  }
  std::vector<RuleListEntry> movers{{box, rule}};
  std::vector<RuleListEntry> kept;
  kept.reserve(entries.size() + 1);
  for (std::size_t q = 0; q < place; ++q) {
    const RuleListEntry& entry = entries[q];
    const bool behind = std::any_of(movers.begin(), movers.end(), [&](const RuleListEntry& m) {
      ++tests;
      return before(list, m.rule, entry.rule) && overlap(m.box, entry.box);
    });
    (behind ? movers : kept).push_back(entry);
  }
  kept.insert(kept.end(), movers.begin(), movers.end());
  kept.insert(kept.end(), entries.begin() + static_cast<std::ptrdiff_t>(place), entries.end());
  entries = std::move(kept);
  return tests;
}

std::uint64_t deleteFromRuleList(RuleList& list, std::uint32_t rule) {
  std::vector<RuleListEntry>& entries = list.entries;
  const auto at = std::find_if(entries.begin(), entries.end(),
                               [&](const RuleListEntry& e) { return e.rule == rule; });
  const auto scanned = static_cast<std::uint64_t>(at - entries.begin()) + 1;
  if (at != entries.end()) entries.erase(at);
  return scanned;
}
