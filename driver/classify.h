// The classification loop: five lookups per packet, the intersection of their
// rule bitmaps, the packet's match, its display and its accounting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "driver/run_counters.h"
#include "input/input.h"
#include "tree/tree.h"

// The five tree roots, indexed by fieldIndex().
using FieldRoots = std::array<splay*, FIELD_COUNT>;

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

bool ruleContains(const RuleBox& rule, const packetHeader& packet);

// Position of the first rule among `candidates` that really contains the
// packet, or MAX_RULES when none does.
std::size_t firstContainingRule(const MatchTable& table, const RuleBitmap& candidates,
                                const packetHeader& packet);

struct ClassifyStreams {
  std::ostream& display;       // the per-packet display
  std::ostream& memAccessLog;  // one line of node visits per packet
  std::ostream& console;
};

// Classifies every packet in order, replacing the roots as the lookups splay.
void classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                     FieldRoots& roots, const ClassifyStreams& out);
