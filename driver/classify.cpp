#include "driver/classify.h"

#include "report/report.h"

namespace {

void writeFieldDisplays(TextBuffer& display, long long number, const packetHeader& packet,
                        const FieldLookups& lookups, const MatchTable& table) {
  for (FieldTag field : ALL_FIELDS) {
    const splay* found = lookups.found[fieldIndex(field)];
    if (found == nullptr) continue;
    writeFieldDisplay(display, number, field, packetValue(packet, field),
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
                   long long number, TextBuffer& display) {
  const ClockReading start = readClock();
  const std::size_t match = matchRule(lookups, table, packet);
  if (match < MAX_RULES) writeMatchLine(display, number, match);
  const double intersectionTime = durationMs(start, readClock());
  if (match >= MAX_RULES) writeNoMatchBlock(display, number);
  return intersectionTime;
}

// The packet's display and log lines go to the files' buffers, its progress
// line to the console.
void classifyPacket(const packetHeader& packet, long long number, const MatchTable& table,
                    FieldRoots& roots, PacketFiles& files, std::ostream& console,
                    TextBuffer& line) {
  TextBuffer& display = files.display.text;
  PacketFieldTimes times;
  const FieldLookups lookups = lookUpFields(packet, roots, times);
  writeFieldDisplays(display, number, packet, lookups, table);
  const double intersectionTime = matchPacket(lookups, table, packet, number, display);
  accountPacketTimes(times, intersectionTime);

  // The console numbers packets from 0, the display from 1.
  const std::int32_t packetNumber = runCounters.run.packetCount++;
  const std::uint64_t visits = runCounters.packet.packetMemAccess;
  writeVisitLine(files.memAccessLog.text, visits);
  endPacket(files);
  writeProgressLine(console, line, packetNumber, visits);
  accountPacketAccesses();
  clearPacketCounters();
}

}  // namespace

PacketWriteErrors classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                                  FieldRoots& roots, const ClassifyStreams& out) {
  PacketFiles files = packetFilesOver(out.display, out.memAccessLog);
  TextBuffer line;
  for (std::size_t j = 0; j < trace.size(); ++j) {
    classifyPacket(trace[j], static_cast<long long>(j) + 1, table, roots, files, out.console, line);
  }
  writeHeldPackets(files);
  return {files.display.writeError, files.memAccessLog.writeError};
}
