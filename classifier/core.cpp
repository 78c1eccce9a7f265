#include <algorithm>
#include <bit>

#include "classifier/classifier.h"

namespace {

// Takes the root a lookup splayed its tree to, if it splayed it.
void adoptSplayedRoot(splay*& root) {
  if (!splayedNodes.empty()) root = splayedNodes.back();
  splayedNodes.clear();
}

// Looks the packet's value up in the field's tree and takes the tree's new
// root and the lookup's visits.  Timed, the whole call is timed, its first
// reading also its search's start, and the lookup's counts are handed off;
// untimed (the comparison's splaying policy, which times whole packets), the
// same lookup reads no clock and leaves the lookup counters to the caller.
template <bool TIMED>
const splay* lookUpField(FieldTag field, std::uint32_t value, splay*& root, PacketFieldTimes& times,
                         std::uint64_t& visits) {
  const std::uint64_t visitsBefore = runCounters.packet.packetMemAccess;
  const splay* found = nullptr;
  if constexpr (TIMED) {
    const ClockReading start = readClock();
    if (field == ALL_FIELDS.front()) times.firstReading = start;
    found = field == FieldTag::pro ? findExact(value, root, start) : findFloor(value, root, start);
    times.lookup[fieldIndex(field)] = durationMs(start, readClock());
  } else {
    found = field == FieldTag::pro ? findExactUntimed(value, root) : findFloorUntimed(value, root);
  }
  visits = runCounters.packet.packetMemAccess - visitsBefore;
  adoptSplayedRoot(root);
  if constexpr (TIMED) handOffLookup(field, times);
  return found;
}

template <bool TIMED>
FieldLookups lookUpEachField(const packetHeader& packet, FieldRoots& roots,
                             PacketFieldTimes& times) {
  FieldLookups lookups;
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    lookups.found[f] =
        lookUpField<TIMED>(field, packetValue(packet, field), roots[f], times, lookups.visits[f]);
  }
  return lookups;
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

FieldLookups lookUpFields(const packetHeader& packet, FieldRoots& roots, PacketFieldTimes& times) {
  return lookUpEachField<true>(packet, roots, times);
}

FieldLookups lookUpFieldsUntimed(const packetHeader& packet, FieldRoots& roots) {
  PacketFieldTimes unused;
  return lookUpEachField<false>(packet, roots, unused);
}

std::size_t matchRule(const FieldLookups& lookups, const MatchTable& table,
                      const packetHeader& packet) {
  // A range field without a node leaves no rule.
  std::array<const std::uint64_t*, 4> ranges{};
  for (FieldTag field : {FieldTag::src, FieldTag::des, FieldTag::sp, FieldTag::dp}) {
    const splay* node = lookups.found[fieldIndex(field)];
    if (node == nullptr) return NO_RULE;
    ranges[fieldIndex(field)] = nodeWords(node);
  }
  const splay* protocolNode = lookups.found[fieldIndex(FieldTag::pro)];
  const std::uint64_t* const protocol = protocolNode != nullptr ? nodeWords(protocolNode) : nullptr;
  const std::uint64_t* const anyProtocol = table.anyProtocol.words.data();
  // The intersection a word at a time, in increasing order of rules: the
  // first candidate that really contains the packet is the match, and the
  // words after it are never read.
  const std::size_t words = table.anyProtocol.words.size();
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t candidates = anyProtocol[w] | (protocol != nullptr ? protocol[w] : 0);
    for (const std::uint64_t* range : ranges) candidates &= range[w];
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t k =
          w * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(candidates));
      if (k < table.rules.size() && ruleContains(table.rules[k], packet)) return k;
    }
  }
  return NO_RULE;
}

RuleSpan fieldRules(FieldTag field, const splay* found, const MatchTable& table,
                    RuleBitmap& joined) {
  if (field != FieldTag::pro) return found != nullptr ? nodeBitmap(found) : RuleSpan{};
  joined = table.anyProtocol;
  if (found != nullptr) {
    const std::uint64_t* const words = nodeWords(found);
    for (std::size_t w = 0; w < joined.words.size(); ++w) joined.words[w] |= words[w];
  }
  return joined;
}
