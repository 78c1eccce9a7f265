#include "driver/classify.h"

#include <algorithm>

#include "report/report.h"

namespace {

void writeFieldDisplays(std::ostream& display, LineBuffer& line, long long number,
                        const packetHeader& packet, const FieldLookups& lookups,
                        const MatchTable& table) {
  for (FieldTag field : ALL_FIELDS) {
    const splay* found = lookups.found[fieldIndex(field)];
    if (found == nullptr) continue;
    writeFieldDisplay(display, line, number, field, packetValue(packet, field),
                      fieldRules(field, found, table));
  }
}

struct PacketMatch {
  std::size_t rule = MAX_RULES;
  double intersectionTime = 0;
};

// Intersects the five rule sets and writes the match; returns it with the
// intersection's duration.  The match line is written inside the timed
// interval and the "not maching" block after it: that is what the reported
// intersection time has always covered, so it stays comparable between runs.
// Each duration is two back-to-back clock readings around the work, and the
// cost of a reading is part of what it measures.
PacketMatch matchPacket(const FieldLookups& lookups, const MatchTable& table,
                        const packetHeader& packet, long long number, std::ostream* display,
                        LineBuffer& line) {
  PacketMatch result;
  const ClockReading start = readClock();
  result.rule = matchRule(lookups, table, packet);
  if (display != nullptr && result.rule < MAX_RULES)
    writeMatchLine(*display, line, number, result.rule);
  result.intersectionTime = durationMs(start, readClock());
  if (display != nullptr && result.rule >= MAX_RULES) writeNoMatchBlock(*display, line, number);
  return result;
}

void countPacket(PacketTally& tally, bool first, std::size_t rule, std::uint64_t visits) {
  ++(rule < MAX_RULES ? tally.matched : tally.notMatched);
  tally.visitsSum += visits;
  tally.visitsMin = first ? visits : std::min(tally.visitsMin, visits);
  tally.visitsMax = std::max(tally.visitsMax, visits);
}

std::size_t classifyPacket(const packetHeader& packet, long long number, const MatchTable& table,
                           FieldRoots& roots, const ClassifyStreams& out,
                           const ClassifyChoices& choices, PacketTally& tally, LineBuffer& line) {
  PacketFieldTimes times;
  const FieldLookups lookups = lookUpFields(packet, roots, times);
  if (choices.display) writeFieldDisplays(out.display, line, number, packet, lookups, table);
  const PacketMatch match =
      matchPacket(lookups, table, packet, number, choices.display ? &out.display : nullptr, line);
  accountPacketTimes(times, match.intersectionTime);

  // The console numbers packets from 0, the display from 1.
  const std::int32_t packetNumber = runCounters.run.packetCount++;
  const std::uint64_t visits = runCounters.packet.packetMemAccess;
  writeVisitLine(out.memAccessLog, line, visits);
  if (choices.progressLines) writeProgressLine(out.console, line, packetNumber, visits);
  countPacket(tally, number == 1, match.rule, visits);
  accountPacketAccesses();
  clearPacketCounters();
  return match.rule;
}

}  // namespace

PacketTally classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                            FieldRoots& roots, const ClassifyStreams& out,
                            const ClassifyChoices& choices) {
  PacketTally tally;
  LineBuffer line;
  for (std::size_t j = 0; j < trace.size(); ++j) {
    const std::size_t rule = classifyPacket(trace[j], static_cast<long long>(j) + 1, table, roots,
                                            out, choices, tally, line);
    if (choices.afterPacket) choices.afterPacket(j, trace[j], rule);
  }
  return tally;
}
