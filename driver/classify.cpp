#include "driver/classify.h"

#include <algorithm>
#include <string>

#include "driver/accounting.h"

namespace {

struct FieldDisplay {
  const char* label;  // null: the field is not displayed
  std::size_t asterisks;
};

constexpr std::array<FieldDisplay, FIELD_COUNT> FIELD_DISPLAYS = {{
    {"sourceip=>", 127},
    {"destip=>", 129},
    {"srcport=>", 134},
    {nullptr, 0},
    {"protocol=>", 122},
}};
constexpr std::size_t NO_MATCH_ASTERISKS = 125;
constexpr std::size_t LONGEST_ROW = 134;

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

bool within(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return low <= value && value <= high;
}

void writeAsterisks(std::ostream& out, std::size_t count) {
  static const std::string row(LONGEST_ROW, '*');
  out.write(row.data(), static_cast<std::streamsize>(count));
}

// Looks the packet's value up in the field's tree, timing the whole call, and
// takes the tree's new root and the lookup's counts.
const splay* lookUpField(FieldTag field, std::uint32_t value, FieldRoots& roots,
                         PacketFieldTimes& times) {
  const std::size_t f = fieldIndex(field);
  const ClockReading start = readClock();
  const splay* found =
      field == FieldTag::pro ? findExact(value, roots[f]) : findFloor(value, roots[f]);
  times.lookup[f] = durationMs(start, readClock());
  if (!splayedNodes.empty()) roots[f] = splayedNodes.back();
  splayedNodes.clear();
  handOffLookup(field, times);
  return found;
}

void writeFieldDisplay(std::ostream& display, long long number, FieldTag field, std::uint32_t value,
                       const RuleBitmap& bitmap) {
  const FieldDisplay& shown = FIELD_DISPLAYS[fieldIndex(field)];
  if (shown.label == nullptr) return;
  display << "Packet " << number << ": " << shown.label << value << std::endl;
  for (std::size_t k = firstSetBit(bitmap); k < MAX_RULES; k = nextSetBit(bitmap, k)) {
    display << 'R' << k << ",,,";
  }
  display << std::endl;
  writeAsterisks(display, shown.asterisks);
  display << std::endl;
}

// The rule set of one field: the found node's rules, with the any-protocol
// rules joined to the protocol field whether a node was found or not.
RuleBitmap fieldRules(FieldTag field, const splay* found, const MatchTable& table) {
  RuleBitmap rules;
  if (found != nullptr) rules = found->bitmap;
  if (field == FieldTag::pro) rules |= table.anyProtocol;
  return rules;
}

void writeNoMatch(std::ostream& display, long long number) {
  display << std::endl << "finallPacket " << number << ": not maching" << std::endl << std::endl;
  writeAsterisks(display, NO_MATCH_ASTERISKS);
  display << std::endl << std::endl;
}

// Intersects the five rule sets and writes the match; returns the
// intersection's duration.
double matchPacket(const std::array<RuleBitmap, FIELD_COUNT>& fieldBitmap, const MatchTable& table,
                   const packetHeader& packet, long long number, std::ostream& display) {
  const ClockReading start = readClock();
  RuleBitmap matchBitmap = fieldBitmap[0];
  for (std::size_t f = 1; f < FIELD_COUNT; ++f) matchBitmap &= fieldBitmap[f];
  const std::size_t match = firstContainingRule(table, matchBitmap, packet);
  if (match < MAX_RULES) {
    display << std::endl << "finallPacket " << number << ": R" << match << std::endl;
  }
  const double intersectionTime = durationMs(start, readClock());
  if (match >= MAX_RULES) writeNoMatch(display, number);
  return intersectionTime;
}

void classifyPacket(const packetHeader& packet, long long number, const MatchTable& table,
                    FieldRoots& roots, const ClassifyStreams& out) {
  PacketFieldTimes times;
  std::array<const splay*, FIELD_COUNT> found{};
  for (FieldTag field : ALL_FIELDS) {
    found[fieldIndex(field)] = lookUpField(field, packetValue(packet, field), roots, times);
  }

  std::array<RuleBitmap, FIELD_COUNT> fieldBitmap;
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    fieldBitmap[f] = fieldRules(field, found[f], table);
    if (found[f] != nullptr) {
      writeFieldDisplay(out.display, number, field, packetValue(packet, field), fieldBitmap[f]);
    }
  }

  const double intersectionTime = matchPacket(fieldBitmap, table, packet, number, out.display);
  accountPacketTimes(times, intersectionTime);

  RunCounters& c = runCounters;
  out.console << "Packet " << c.packetCount << ": ";
  ++c.packetCount;
  out.memAccessLog << "\tMA: " << c.packetMemAccess << std::endl;
  out.console << "\tMA: " << c.packetMemAccess;
  accountPacketAccesses();
  clearPacketCounters();
  out.console << '\n';
}

}  // namespace

MatchTable buildMatchTable(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  MatchTable table;
  // Only rules that own a bitmap bit can ever be a packet's match.
  const std::size_t count = std::min({src.size(), des.size(), MAX_RULES});
  table.rules.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const Rule& s = src[k];
    const Rule& d = des[k];
    RuleBox box;
    box.srcLow = s.low;
    box.srcHigh = s.high;
    box.desLow = d.low;
    box.desHigh = d.high;
    box.spLow = static_cast<std::uint32_t>(s.spLow);
    box.spHigh = static_cast<std::uint32_t>(s.spHigh);
    box.dpLow = static_cast<std::uint32_t>(d.dpLow);
    box.dpHigh = static_cast<std::uint32_t>(d.dpHigh);
    box.protocol = static_cast<std::uint32_t>(s.protocol);
    box.anyProtocol = s.protocolMask == 0;
    if (box.anyProtocol) table.anyProtocol.set(k);
    table.rules.push_back(box);
  }
  return table;
}

bool ruleContains(const RuleBox& rule, const packetHeader& packet) {
  return within(packet.srcIp, rule.srcLow, rule.srcHigh) &&
         within(packet.desIp, rule.desLow, rule.desHigh) &&
         within(packet.sp, rule.spLow, rule.spHigh) && within(packet.dp, rule.dpLow, rule.dpHigh) &&
         (rule.anyProtocol || packet.protocol == rule.protocol);
}

std::size_t firstContainingRule(const MatchTable& table, const RuleBitmap& candidates,
                                const packetHeader& packet) {
  const std::size_t ruleTotal = table.rules.size();
  for (std::size_t k = firstSetBit(candidates); k < ruleTotal; k = nextSetBit(candidates, k)) {
    if (ruleContains(table.rules[k], packet)) return k;
  }
  return MAX_RULES;
}

void classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                     FieldRoots& roots, const ClassifyStreams& out) {
  splayedNodes.reserve(FIELD_COUNT);
  for (std::size_t j = 0; j < trace.size(); ++j) {
    classifyPacket(trace[j], static_cast<long long>(j) + 1, table, roots, out);
  }
}
