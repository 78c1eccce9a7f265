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
};

// Intersects the five rule sets and writes the match; returns it with the
// intersection's duration.  The match line is written inside the timed
// interval and the "not maching" block after it: that is what the reported
// intersection time has always covered, so it stays comparable between runs.
// Each duration is two back-to-back clock readings around the work, and the
// cost of a reading is part of what it measures.
PacketMatch matchPacket(const FieldLookups& lookups, const MatchTable& table,
                        const packetHeader& packet, long long number, TextBuffer* display) {
  PacketMatch result;
  const ClockReading start = readClock();
  result.rule = matchRule(lookups, table, packet);
  if (display != nullptr && result.rule != NO_RULE) writeMatchLine(*display, number, result.rule);
  result.intersectionTime = durationMs(start, readClock());
  if (display != nullptr && result.rule == NO_RULE) writeNoMatchBlock(*display, number);
  return result;
}

void countPacket(PacketTally& tally, bool first, std::size_t rule, std::uint64_t visits) {
  ++(rule != NO_RULE ? tally.matched : tally.notMatched);
  tally.visitsSum += visits;
  tally.visitsMin = first ? visits : std::min(tally.visitsMin, visits);
  tally.visitsMax = std::max(tally.visitsMax, visits);
}

// What the loop writes to: the per-packet files' buffers, the console and the
// buffer of the console line.
struct LoopOutput {
  PacketFiles files;
  std::ostream& console;
  TextBuffer line;
  RuleBitmap protocolRules;  // the protocol field's display
};

std::size_t classifyPacket(const packetHeader& packet, long long number, const MatchTable& table,
                           FieldRoots& roots, LoopOutput& out, const ClassifyChoices& choices,
                           PacketTally& tally) {
  TextBuffer* const display = choices.display ? &out.files.display.text : nullptr;
  PacketFieldTimes times;
  const FieldLookups lookups = lookUpFields(packet, roots, times);
  if (display != nullptr)
    writeFieldDisplays(*display, number, packet, lookups, table, out.protocolRules);
  const PacketMatch match = matchPacket(lookups, table, packet, number, display);
  accountPacketTimes(times, match.intersectionTime);

  // The console numbers packets from 0, the display from 1.
  const std::int64_t packetNumber = runCounters.run.packetCount++;
  const std::uint64_t visits = runCounters.packet.packetMemAccess;
  writeVisitLine(out.files.memAccessLog.text, visits);
  endPacket(out.files);
  if (choices.progressLines) writeProgressLine(out.console, out.line, packetNumber, visits);
  countPacket(tally, number == 1, match.rule, visits);
  accountPacketAccesses();
  clearPacketCounters();
  return match.rule;
}

}  // namespace

PacketTally classifyPackets(TraceCursor& trace, const MatchTable& table, FieldRoots& roots,
                            const ClassifyStreams& out, const ClassifyChoices& choices) {
  PacketTally tally;
  LoopOutput output{
      packetFilesOver({out.display, out.displayFile}, {out.memAccessLog, out.memAccessFile}),
      out.console,
      {},
      {}};
  std::size_t j = 0;
  for (std::span<const packetHeader> block = nextPackets(trace); !block.empty();
       block = nextPackets(trace)) {
    for (const packetHeader& packet : block) {
      const std::size_t rule = classifyPacket(packet, static_cast<long long>(j) + 1, table, roots,
                                              output, choices, tally);
      if (choices.afterPacket) choices.afterPacket(j, packet, rule);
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
