#include "driver/classify.h"

#include <algorithm>

#include "report/report.h"

namespace {

// `joined` is room for the protocol field's rules, kept for the whole run.
void writeFieldDisplays(TextBuffer& display, long long number, const packetHeader& packet,
                        const FieldLookups& lookups, const MatchTable& table, RuleBitmap& joined) {
  for (FieldTag field : ALL_FIELDS) {
    const splay* found = lookups.found[fieldIndex(field)];
    if (found == nullptr) continue;
    writeFieldDisplay(display, number, field, packetValue(packet, field),
                      fieldRules(field, found, table, joined));
  }
}

struct PacketMatch {
  std::size_t rule = NO_RULE;
  double intersectionTime = 0;
  ClockReading end;  // the intersection's closing reading
};

// Intersects the five rule sets and writes the match line to `matchLine`;
// returns the match with the intersection's duration.  The match line is
// written inside the timed interval: that is what the reported intersection
// time has always covered, so it stays comparable between runs.  Each
// duration is two back-to-back clock readings around the work, and the cost
// of a reading is part of what it measures.
PacketMatch matchPacket(const FieldLookups& lookups, const MatchTable& table,
                        const packetHeader& packet, long long number, TextBuffer* matchLine) {
  PacketMatch result;
  const ClockReading start = readClock();
  result.rule = matchRule(lookups, table, packet);
  if (matchLine != nullptr && result.rule != NO_RULE)
    writeMatchLine(*matchLine, number, result.rule);
  result.end = readClock();
  result.intersectionTime = durationMs(start, result.end);
  return result;
}

// The packet's display: the five fields' rule sets, then its match line or
// "not maching" block.  Written after the match so that the packet's own
// clock pair times the classification without it.
void writePacketDisplay(TextBuffer& display, TextBuffer& matchLine, long long number,
                        const packetHeader& packet, const FieldLookups& lookups,
                        const MatchTable& table, std::size_t rule, RuleBitmap& protocolRules) {
  writeFieldDisplays(display, number, packet, lookups, table, protocolRules);
  appendText(display, {matchLine.data.get(), matchLine.size});
  matchLine.size = 0;
  if (rule == NO_RULE) writeNoMatchBlock(display, number);
}

void countPacket(PacketTally& tally, bool first, const PacketRecord& record) {
  ++(record.rule != NO_RULE ? tally.matched : tally.notMatched);
  tally.visitsSum += record.visits;
  tally.visitsMin = first ? record.visits : std::min(tally.visitsMin, record.visits);
  tally.visitsMax = std::max(tally.visitsMax, record.visits);
  addCount(tally.visits, record.visits);
  addDuration(tally.packetNs, record.ns);
}

// What the loop writes to: the per-packet files' buffers, the console, the
// buffer of the console line and that of the match line.
struct LoopOutput {
  PacketFiles files;
  std::ostream& console;
  TextBuffer line;
  TextBuffer matchLine;
  RuleBitmap protocolRules;  // the protocol field's display
  bool packetsCsv = false;
};

PacketRecord classifyPacket(const packetHeader& packet, std::size_t index, const MatchTable& table,
                            FieldRoots& roots, LoopOutput& out, const ClassifyChoices& choices,
                            PacketTally& tally) {
  const long long number = static_cast<long long>(index) + 1;
  PacketRecord record;
  record.index = index;
  const std::uint64_t rotationsBefore = runCounters.run.rotationCount;
  PacketFieldTimes times;
  const FieldLookups lookups = lookUpFields(packet, roots, times);
  const PacketMatch match =
      matchPacket(lookups, table, packet, number, choices.display ? &out.matchLine : nullptr);
  // The packet's own pair: the first lookup's opening reading, before every
  // other interval of the packet, and the intersection's closing one.
  record.ns = durationNs(times.firstReading, match.end);
  record.rule = match.rule;
  record.rotations = runCounters.run.rotationCount - rotationsBefore;
  record.fieldVisits = lookups.visits;
  if (choices.display) {
    writePacketDisplay(out.files.display.text, out.matchLine, number, packet, lookups, table,
                       match.rule, out.protocolRules);
  }
  accountPacketTimes(times, match.intersectionTime);

  // The console numbers packets from 0, the display from 1.
  const std::int64_t packetNumber = runCounters.run.packetCount++;
  record.visits = runCounters.packet.packetMemAccess;
  writeVisitLine(out.files.memAccessLog.text, record.visits);
  if (out.packetsCsv) {
    writePacketsCsvLine(out.files.packetsCsv.text, number, record.rule, record.fieldVisits,
                        record.rotations, record.ns);
  }
  endPacket(out.files);
  if (choices.progressLines) writeProgressLine(out.console, out.line, packetNumber, record.visits);
  countPacket(tally, index == 0, record);
  accountPacketAccesses();
  clearPacketCounters();
  return record;
}

}  // namespace

PacketTally classifyPackets(TraceCursor& trace, const MatchTable& table, FieldRoots& roots,
                            const ClassifyStreams& out, const ClassifyChoices& choices) {
  PacketTally tally;
  std::ostream dropped(nullptr);
  const BlockTarget csvTarget = out.packetsCsv != nullptr
                                    ? BlockTarget{out.packetsCsv->stream, out.packetsCsv}
                                    : BlockTarget{dropped, nullptr};
  LoopOutput output{packetFilesOver({out.display, out.displayFile},
                                    {out.memAccessLog, out.memAccessFile}, csvTarget),
                    out.console,
                    {},
                    {},
                    {},
                    out.packetsCsv != nullptr};
  // Room for the match line before the first packet, so no packet's
  // intersection is timed taking it.
  growText(output.matchLine, 1);
  if (output.packetsCsv) writePacketsCsvHeader(output.files.packetsCsv.text);
  std::size_t j = 0;
  for (std::span<const packetHeader> block = nextPackets(trace); !block.empty();
       block = nextPackets(trace)) {
    for (const packetHeader& packet : block) {
      const PacketRecord record = classifyPacket(packet, j, table, roots, output, choices, tally);
      if (choices.afterPacket) choices.afterPacket(packet, record);
      ++j;
    }
  }
  writeHeldPackets(output.files);
  return tally;
}

PacketTally classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                            FieldRoots& roots, const ClassifyStreams& out,
                            const ClassifyChoices& choices) {
  TraceInput held;
  held.packetCount = trace.size();
  TraceCursor cursor = openTraceCursor(held, trace);
  return classifyPackets(cursor, table, roots, out, choices);
}
