#include "driver/classify.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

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

// The longest line the display writes is a rule list of all 485 rules, at
// most seven bytes each ("R484,,,").  Room is left for a token's full-width copy.
constexpr std::size_t LINE_CAPACITY = 4096;
constexpr std::size_t TOKEN_WIDTH = 8;
static_assert(MAX_RULES * 7 + TOKEN_WIDTH + 1 <= LINE_CAPACITY);

// One output line, built in a buffer that lives for the whole loop, so that a
// packet's output costs no allocation and one stream write per line.
struct LineBuffer {
  std::array<char, LINE_CAPACITY> text;
  std::size_t size = 0;
};

void appendText(LineBuffer& line, std::string_view text) {
  std::memcpy(line.text.data() + line.size, text.data(), text.size());
  line.size += text.size();
}

template <typename Integer>
void appendNumber(LineBuffer& line, Integer value) {
  char* const at = line.text.data() + line.size;
  line.size += static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at);
}

void appendAsterisks(LineBuffer& line, std::size_t count) {
  std::memset(line.text.data() + line.size, '*', count);
  line.size += count;
}

// The text "R<k>,,," of every rule position k, made once: a rule list is then
// a run of fixed-width copies, each advancing by the token's real length.
struct RuleToken {
  std::array<char, TOKEN_WIDTH> text{};
  std::size_t length = 0;
};

constexpr std::array<RuleToken, MAX_RULES> makeRuleTokens() {
  std::array<RuleToken, MAX_RULES> tokens{};
  for (std::size_t k = 0; k < MAX_RULES; ++k) {
    RuleToken& token = tokens[k];
    token.text[token.length++] = 'R';
    if (k >= 100) token.text[token.length++] = static_cast<char>('0' + k / 100);
    if (k >= 10) token.text[token.length++] = static_cast<char>('0' + k / 10 % 10);
    token.text[token.length++] = static_cast<char>('0' + k % 10);
    for (char c : {',', ',', ','}) token.text[token.length++] = c;
  }
  return tokens;
}

// "R<k>,,," for every set bit k, in increasing order.
void appendRuleList(LineBuffer& line, const RuleBitmap& bitmap) {
  static constexpr std::array<RuleToken, MAX_RULES> TOKENS = makeRuleTokens();
  for (std::size_t k = firstSetBit(bitmap); k < MAX_RULES; k = nextSetBit(bitmap, k)) {
    std::memcpy(line.text.data() + line.size, TOKENS[k].text.data(), TOKEN_WIDTH);
    line.size += TOKENS[k].length;
  }
}

// Writes the buffered text and an end of line, which flushes the stream, and
// empties the buffer for the next line.
void writeLine(std::ostream& out, LineBuffer& line) {
  line.text[line.size++] = '\n';
  out.write(line.text.data(), static_cast<std::streamsize>(line.size));
  out.flush();
  line.size = 0;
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

void writeFieldDisplay(std::ostream& display, LineBuffer& line, long long number, FieldTag field,
                       std::uint32_t value, const RuleBitmap& bitmap) {
  const FieldDisplay& shown = FIELD_DISPLAYS[fieldIndex(field)];
  if (shown.label == nullptr) return;
  appendText(line, "Packet ");
  appendNumber(line, number);
  appendText(line, ": ");
  appendText(line, shown.label);
  appendNumber(line, value);
  writeLine(display, line);
  appendRuleList(line, bitmap);
  writeLine(display, line);
  appendAsterisks(line, shown.asterisks);
  writeLine(display, line);
}

// The rule set of one field: the found node's rules, with the any-protocol
// rules joined to the protocol field whether a node was found or not.
RuleBitmap fieldRules(FieldTag field, const splay* found, const MatchTable& table) {
  RuleBitmap rules;
  if (found != nullptr) rules = found->bitmap;
  if (field == FieldTag::pro) rules |= table.anyProtocol;
  return rules;
}

void writeFieldDisplays(std::ostream& display, LineBuffer& line, long long number,
                        const packetHeader& packet, const FieldLookups& lookups,
                        const MatchTable& table) {
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    if (lookups.found[f] == nullptr) continue;
    writeFieldDisplay(display, line, number, field, packetValue(packet, field),
                      fieldRules(field, lookups.found[f], table));
  }
}

void writeMatch(std::ostream& display, LineBuffer& line, long long number, std::size_t match) {
  writeLine(display, line);
  appendText(line, "finallPacket ");
  appendNumber(line, number);
  appendText(line, ": R");
  appendNumber(line, match);
  writeLine(display, line);
}

void writeNoMatch(std::ostream& display, LineBuffer& line, long long number) {
  writeLine(display, line);
  appendText(line, "finallPacket ");
  appendNumber(line, number);
  appendText(line, ": not maching");
  writeLine(display, line);
  writeLine(display, line);
  appendAsterisks(line, NO_MATCH_ASTERISKS);
  writeLine(display, line);
  writeLine(display, line);
}

// Intersects the five rule sets and writes the match; returns the
// intersection's duration, which covers the match line but not the
// "not maching" block.
double matchPacket(const FieldLookups& lookups, const MatchTable& table, const packetHeader& packet,
                   long long number, std::ostream& display, LineBuffer& line) {
  const ClockReading start = readClock();
  const std::size_t match = matchRule(lookups, table, packet);
  if (match < MAX_RULES) writeMatch(display, line, number, match);
  const double intersectionTime = durationMs(start, readClock());
  if (match >= MAX_RULES) writeNoMatch(display, line, number);
  return intersectionTime;
}

// The console's progress line; the console is not flushed per packet.
void writeProgress(std::ostream& console, LineBuffer& line, std::int32_t packetNumber,
                   std::uint64_t visits) {
  appendText(line, "Packet ");
  appendNumber(line, packetNumber);
  appendText(line, ": \tMA: ");
  appendNumber(line, visits);
  appendText(line, "\n");
  console.write(line.text.data(), static_cast<std::streamsize>(line.size));
  line.size = 0;
}

void classifyPacket(const packetHeader& packet, long long number, const MatchTable& table,
                    FieldRoots& roots, const ClassifyStreams& out, LineBuffer& line) {
  PacketFieldTimes times;
  const FieldLookups lookups = lookUpFields(packet, roots, times);
  writeFieldDisplays(out.display, line, number, packet, lookups, table);
  const double intersectionTime = matchPacket(lookups, table, packet, number, out.display, line);
  accountPacketTimes(times, intersectionTime);

  RunCounters& c = runCounters;
  const std::int32_t packetNumber = c.packetCount;
  ++c.packetCount;
  appendText(line, "\tMA: ");
  appendNumber(line, c.packetMemAccess);
  writeLine(out.memAccessLog, line);
  writeProgress(out.console, line, packetNumber, c.packetMemAccess);
  accountPacketAccesses();
  clearPacketCounters();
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

std::size_t firstContainingRule(const MatchTable& table, const RuleBitmap& candidates,
                                const packetHeader& packet) {
  const std::size_t ruleTotal = table.rules.size();
  for (std::size_t k = firstSetBit(candidates); k < ruleTotal; k = nextSetBit(candidates, k)) {
    if (ruleContains(table.rules[k], packet)) return k;
  }
  return MAX_RULES;
}

FieldLookups lookUpFields(const packetHeader& packet, FieldRoots& roots, PacketFieldTimes& times) {
  FieldLookups lookups;
  for (FieldTag field : ALL_FIELDS) {
    lookups.found[fieldIndex(field)] = lookUpField(field, packetValue(packet, field), roots, times);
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

void classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                     FieldRoots& roots, const ClassifyStreams& out) {
  LineBuffer line;
  for (std::size_t j = 0; j < trace.size(); ++j) {
    classifyPacket(trace[j], static_cast<long long>(j) + 1, table, roots, out, line);
  }
}
