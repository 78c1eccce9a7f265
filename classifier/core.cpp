#include <algorithm>

#include "classifier/classifier.h"

namespace {

// Looks the packet's value up in the field's tree, timing the whole call, and
// takes the tree's new root and the lookup's counts.  The call's first
// reading is also its search's start.
const splay* lookUpField(FieldTag field, std::uint32_t value, FieldRoots& roots,
                         PacketFieldTimes& times, std::uint64_t& visits) {
  const std::size_t f = fieldIndex(field);
  const std::uint64_t visitsBefore = runCounters.packet.packetMemAccess;
  const ClockReading start = readClock();
  const splay* found = field == FieldTag::pro ? findExact(value, roots[f], start)
                                              : findFloor(value, roots[f], start);
  times.lookup[f] = durationMs(start, readClock());
  visits = runCounters.packet.packetMemAccess - visitsBefore;
  if (!splayedNodes.empty()) roots[f] = splayedNodes.back();
  splayedNodes.clear();
  handOffLookup(field, times);
  return found;
}

// Position of the first rule among `candidates` that really contains the
// packet, or MAX_RULES when none does.
std::size_t firstContainingRule(const MatchTable& table, const RuleBitmap& candidates,
                                const packetHeader& packet) {
  const std::size_t ruleTotal = table.rules.size();
  for (std::size_t k = firstSetBit(candidates); k < ruleTotal; k = nextSetBit(candidates, k)) {
    if (ruleContains(table.rules[k], packet)) return k;
  }
  return MAX_RULES;
}

}  // namespace

std::size_t scanFirstMatch(const MatchTable& table, const packetHeader& packet) {
  for (std::size_t k = 0; k < table.rules.size(); ++k) {
    if (ruleContains(table.rules[k], packet)) return k;
  }
  return MAX_RULES;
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
  FieldLookups lookups;
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    lookups.found[f] =
        lookUpField(field, packetValue(packet, field), roots, times, lookups.visits[f]);
  }
  return lookups;
}

std::size_t matchRule(const FieldLookups& lookups, const MatchTable& table,
                      const packetHeader& packet) {
  // The intersection of the five rule sets, made in place: a range field
  // without a node leaves no rule.
  const splay* protocolNode = lookups.found[fieldIndex(FieldTag::pro)];
  RuleBitmap matchBitmap = table.anyProtocol;
  if (protocolNode != nullptr) matchBitmap |= protocolNode->bitmap;
  for (FieldTag field : {FieldTag::src, FieldTag::des, FieldTag::sp, FieldTag::dp}) {
    const splay* node = lookups.found[fieldIndex(field)];
    if (node == nullptr) return MAX_RULES;
    matchBitmap &= node->bitmap;
  }
  return firstContainingRule(table, matchBitmap, packet);
}

RuleBitmap fieldRules(FieldTag field, const splay* found, const MatchTable& table) {
  RuleBitmap rules;
  if (found != nullptr) rules = found->bitmap;
  if (field == FieldTag::pro) rules |= table.anyProtocol;
  return rules;
}
