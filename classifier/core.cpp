#include <algorithm>
#include <bit>

#include "classifier/classifier.h"
#include "classifier/match_sides.h"

namespace {

// A lookup that splayed hands its tree's new root back through the
// classifier's list, from which the tree takes it.
void adoptSplayedRoot(Classifier& classifier, splay*& root, const Lookup& lookup) {
  if (lookup.splayed) classifier.splayedNodes.push_back(lookup.root);
  if (!classifier.splayedNodes.empty()) root = classifier.splayedNodes.back();
  classifier.splayedNodes.clear();
}

// Looks the packet's value up in the field's tree, takes the tree's new root
// and puts what the lookup found and counted into the field's entries of the
// record.  Timed, the whole call is timed, its first reading also its
// search's start.
template <bool TIMED>
void lookUpField(Classifier& classifier, FieldTag field, std::uint32_t value,
                 PacketRecord& record) {
  const std::size_t f = fieldIndex(field);
  splay*& root = classifier.roots[f];
  Lookup lookup;
  if constexpr (TIMED) {
    const ClockReading start = readClock();
    if (field == ALL_FIELDS.front()) record.firstReading = start;
    lookup = field == FieldTag::pro ? findExact(value, root, start) : findFloor(value, root, start);
    record.lookupTime[f] = durationMs(start, readClock());
  } else {
    lookup = field == FieldTag::pro ? findExactUntimed(value, root) : findFloorUntimed(value, root);
  }
  adoptSplayedRoot(classifier, root, lookup);
  classifier.trees.counts.rotationCount += lookup.counts.rotationCount;
  record.found[f] = lookup.found;
  if (lookup.found != nullptr) prefetchSummary(lookup.found);
  record.fieldVisits[f] = lookup.counts.packetMemAccess;
  record.visits += lookup.counts.packetMemAccess;
  record.rotations += lookup.counts.rotationCount;
  record.fieldAccess[f] = lookup.counts.memAccess;
  record.fieldSplayAccess[f] = lookup.counts.splayAccess;
  record.searchTime[f] = lookup.searchTime;
  record.splayTime[f] = lookup.splayTime;
}

template <bool TIMED>
void lookUpEachField(Classifier& classifier, const packetHeader& packet, PacketRecord& record) {
  for (FieldTag field : ALL_FIELDS) {
    lookUpField<TIMED>(classifier, field, packetValue(packet, field), record);
  }
}

}  // namespace

std::size_t scanFirstMatch(const MatchTable& table, const packetHeader& packet) {
  for (std::size_t k = 0; k < table.rules.size(); ++k) {
    if (ruleContains(table.rules[k], packet)) return k;
  }
  return NO_RULE;
}

std::uint32_t packetValue(const packetHeader& packet, FieldTag field) {
  switch (field) {
    case FieldTag::src:
      return packet.srcIp;
    case FieldTag::des:
      return packet.desIp;
    case FieldTag::sp:
      return packet.sp;
    case FieldTag::dp:
      return packet.dp;
    case FieldTag::pro:
      return packet.protocol;
  }
  return 0;
}

void lookUpFields(Classifier& classifier, const packetHeader& packet, PacketRecord& record) {
  lookUpEachField<true>(classifier, packet, record);
}

void lookUpFieldsUntimed(Classifier& classifier, const packetHeader& packet, PacketRecord& record) {
  lookUpEachField<false>(classifier, packet, record);
}

PacketRecord classifyUntimed(Classifier& classifier, const packetHeader& packet) {
  PacketRecord record;
  lookUpFieldsUntimed(classifier, packet, record);
  record.rule = matchRule(record, classifier.table, packet);
  return record;
}

namespace {

using classifiermatch::MatchSides;

// The first rule of word w of the intersection that contains the packet.
std::size_t firstInWord(const MatchSides& sides, std::size_t w, const MatchTable& table,
                        const packetHeader& packet) {
  std::uint64_t candidates =
      sides.anyProtocol[w] | (sides.protocol != nullptr ? sides.protocol[w] : 0);
  for (const std::uint64_t* range : sides.ranges) candidates &= range[w];
  for (; candidates != 0; candidates &= candidates - 1) {
    const std::size_t k =
        w * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(candidates));
    if (k < table.rules.size() && ruleContains(table.rules[k], packet)) return k;
  }
  return NO_RULE;
}

// A word can hold a candidate only where all five summaries have its bit
// (the protocol side's being the union of two), so the words the summaries
// leave, read in order, hold the same first match as all the words.
std::size_t firstMatchSummarized(const MatchSides& sides, const MatchTable& table,
                                 const packetHeader& packet) {
  const std::size_t summaryWords = table.anyProtocolSummary.size();
  for (std::size_t s = 0; s < summaryWords; ++s) {
    std::uint64_t words = sides.anyProtocolSummary[s] |
                          (sides.protocolSummary != nullptr ? sides.protocolSummary[s] : 0);
    for (const std::uint64_t* summary : sides.rangeSummaries) words &= summary[s];
    for (; words != 0; words &= words - 1) {
      const std::size_t w =
          s * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(words));
      const std::size_t k = firstInWord(sides, w, table, packet);
      if (k != NO_RULE) return k;
    }
  }
  return NO_RULE;
}

}  // namespace

std::size_t matchRule(const PacketRecord& record, const MatchTable& table,
                      const packetHeader& packet) {
  MatchSides sides;
  if (!classifiermatch::gatherSides(record, table, sides)) return NO_RULE;
  if (sides.summarized) return firstMatchSummarized(sides, table, packet);
  // The intersection a word at a time, in increasing order of rules: the
  // first candidate that really contains the packet is the match, and the
  // words after it are never read.
  const std::size_t words = table.anyProtocol.words.size();
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t k = firstInWord(sides, w, table, packet);
    if (k != NO_RULE) return k;
  }
  return NO_RULE;
}

RuleSpan fieldRules(FieldTag field, const splay* found, const MatchTable& table,
                    RuleBitmap& joined) {
  if (field != FieldTag::pro) {
    if (found == nullptr) return RuleSpan{};
    return {nodeWords(found), table.anyProtocol.size};
  }
  joined = table.anyProtocol;
  if (found != nullptr) {
    const std::uint64_t* const words = nodeWords(found);
    for (std::size_t w = 0; w < joined.words.size(); ++w) joined.words[w] |= words[w];
  }
  return joined;
}
