#include "driver/classify.h"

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

// Intersects the five rule sets and writes the match; returns the
// intersection's duration.  The match line is written inside the timed
// interval and the "not maching" block after it: that is what the reported
// intersection time has always covered, so it stays comparable between runs.
// Each duration is two back-to-back clock readings around the work, and the
// cost of a reading is part of what it measures.
double matchPacket(const FieldLookups& lookups, const MatchTable& table, const packetHeader& packet,
                   long long number, std::ostream& display, LineBuffer& line) {
  const ClockReading start = readClock();
  const std::size_t match = matchRule(lookups, table, packet);
  if (match < MAX_RULES) writeMatchLine(display, line, number, match);
  const double intersectionTime = durationMs(start, readClock());
  if (match >= MAX_RULES) writeNoMatchBlock(display, line, number);
  return intersectionTime;
}

void classifyPacket(const packetHeader& packet, long long number, const MatchTable& table,
                    FieldRoots& roots, const ClassifyStreams& out, LineBuffer& line) {
  PacketFieldTimes times;
  const FieldLookups lookups = lookUpFields(packet, roots, times);
  writeFieldDisplays(out.display, line, number, packet, lookups, table);
  const double intersectionTime = matchPacket(lookups, table, packet, number, out.display, line);
  accountPacketTimes(times, intersectionTime);

  // The console numbers packets from 0, the display from 1.
  const std::int32_t packetNumber = runCounters.run.packetCount++;
  const std::uint64_t visits = runCounters.packet.packetMemAccess;
  writeVisitLine(out.memAccessLog, line, visits);
  writeProgressLine(out.console, line, packetNumber, visits);
  accountPacketAccesses();
  clearPacketCounters();
}

}  // namespace

void classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                     FieldRoots& roots, const ClassifyStreams& out) {
  LineBuffer line;
  for (std::size_t j = 0; j < trace.size(); ++j) {
    classifyPacket(trace[j], static_cast<long long>(j) + 1, table, roots, out, line);
  }
}
