// The classification core of one packet: five lookups, the intersection of
// their rule sets and the first rule that really contains the packet.
//
// It is the timed work of the classification loop and exactly what the
// benchmarks time (they compile it a second time without clock readings).
// It writes nothing; the loop around it writes each packet's lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core.h"
#include "driver/accounting.h"
#include "input/input.h"
#include "tree/tree.h"

// One rule's five fields as the match check compares them: closed unsigned
// ranges (the ports converted exactly as the trees received them).
struct RuleBox {
  std::uint32_t srcLow = 0, srcHigh = 0;
  std::uint32_t desLow = 0, desHigh = 0;
  std::uint32_t spLow = 0, spHigh = 0;
  std::uint32_t dpLow = 0, dpHigh = 0;
  std::uint32_t protocol = 0;
  bool anyProtocol = false;
};

// What the loop needs of the ordered rules, made once before classification.
struct MatchTable {
  std::vector<RuleBox> rules;  // index k is rule number k + 1
  RuleBitmap anyProtocol;      // rules whose protocol mask is 0
};

MatchTable buildMatchTable(const std::vector<Rule>& src, const std::vector<Rule>& des);

// Whether the rule's five fields all contain the packet.  Inline: the
// first-match scans call it once per candidate rule.
inline bool ruleContains(const RuleBox& rule, const packetHeader& packet) {
  const auto within = [](std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return low <= value && value <= high;
  };
  return within(packet.srcIp, rule.srcLow, rule.srcHigh) &&
         within(packet.desIp, rule.desLow, rule.desHigh) &&
         within(packet.sp, rule.spLow, rule.spHigh) && within(packet.dp, rule.dpLow, rule.dpHigh) &&
         (rule.anyProtocol || packet.protocol == rule.protocol);
}

// What the five lookups of one packet found: each field's node, null when its
// lookup found none.  A field's rule set is its node's bitmap (none without a
// node), joined by the any-protocol rules for the protocol field.
struct FieldLookups {
  std::array<const splay*, FIELD_COUNT> found{};
};

// The packet's value of one field.
std::uint32_t packetValue(const packetHeader& packet, FieldTag field);

// The five lookups, each timed as a whole call, with their splaying, the new
// roots and the hand-off of each lookup's counts.
FieldLookups lookUpFields(const packetHeader& packet, FieldRoots& roots, PacketFieldTimes& times);
// Position of the packet's rule among the five rule sets, or MAX_RULES when none.
std::size_t matchRule(const FieldLookups& lookups, const MatchTable& table,
                      const packetHeader& packet);
// The rule set one field's lookup found, as the display shows it.
RuleBitmap fieldRules(FieldTag field, const splay* found, const MatchTable& table);

inline std::size_t classifyCore(const packetHeader& packet, const MatchTable& table,
                                FieldRoots& roots, PacketFieldTimes& times) {
  return matchRule(lookUpFields(packet, roots, times), table, packet);
}
