#include "experiment/classify.h"

#include <algorithm>

#include "report/report.h"

namespace {

// `joined` is room for the protocol field's rules, kept for the whole run.
void writeFieldDisplays(TextBuffer& display, long long number, const packetHeader& packet,
                        const PacketRecord& record, const MatchTable& table, RuleBitmap& joined) {
  for (FieldTag field : ALL_FIELDS) {
    const splay* found = record.found[fieldIndex(field)];
    if (found == nullptr) continue;
    writeFieldDisplay(display, number, field, packetValue(packet, field),
                      fieldRules(field, found, table, joined));
  }
}

// Intersects the five rule sets and writes the match line to `matchLine`;
// records the match with the intersection's duration and returns the
// intersection's closing reading.  The match line is
// written inside the timed interval: that is what the reported intersection
// time has always covered, so it stays comparable between runs.  Each
// duration is two back-to-back clock readings around the work, and the cost
// of a reading is part of what it measures.
ClockReading matchPacket(PacketRecord& record, const MatchTable& table, const packetHeader& packet,
                         long long number, TextBuffer* matchLine) {
  const ClockReading start = readClock();
  record.rule =
      table.live ? matchLiveRule(record, table, packet) : matchRule(record, table, packet);
  if (matchLine != nullptr && record.rule != NO_RULE)
    writeMatchLine(*matchLine, number, record.rule);
  const ClockReading end = readClock();
  record.intersectionTime = durationMs(start, end);
  return end;
}

// The packet's display: the five fields' rule sets, then its match line or
// "not maching" block.  Written after the match so that the packet's own
// clock pair times the classification without it.
void writePacketDisplay(TextBuffer& display, TextBuffer& matchLine, long long number,
                        const packetHeader& packet, const PacketRecord& record,
                        const MatchTable& table, RuleBitmap& protocolRules) {
  writeFieldDisplays(display, number, packet, record, table, protocolRules);
  appendText(display, {matchLine.data.get(), matchLine.size});
  matchLine.size = 0;
  if (record.rule == NO_RULE) writeNoMatchBlock(display, number);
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

PacketRecord classifyPacket(const packetHeader& packet, std::size_t index, Classifier& classifier,
                            LoopOutput& out, const ClassifyChoices& choices, PacketTally& tally) {
  const long long number = static_cast<long long>(index) + 1;
  PacketRecord record;
  record.index = index;
  lookUpFields(classifier, packet, record);
  const ClockReading end = matchPacket(record, classifier.table, packet, number,
                                       choices.display ? &out.matchLine : nullptr);
  // The packet's own pair: the first lookup's opening reading, before every
  // other interval of the packet, and the intersection's closing one.
  record.ns = durationNs(record.firstReading, end);
  if (choices.display) {
    writePacketDisplay(out.files.display.text, out.matchLine, number, packet, record,
                       classifier.table, out.protocolRules);
  }
  // The console numbers packets from 0, the display from 1.
  const std::int64_t packetNumber = tally.totals.packetCount;
  writeVisitLine(out.files.memAccessLog.text, record.visits);
  if (out.packetsCsv) {
    // An update stream's rules are named by ID too, in a column of their own.
    writePacketsCsvLine(out.files.packetsCsv.text, number, record.rule, record.fieldVisits,
                        record.rotations, record.ns,
                        classifier.table.live ? &classifier.table : nullptr);
  }
  endPacket(out.files);
  if (choices.progressLines) writeProgressLine(out.console, out.line, packetNumber, record.visits);
  addPacket(tally, record);
  return record;
}

// The loop's outputs, ready for the first packet; `dropped` takes the
// packets CSV when there is none.
LoopOutput startLoop(const Classifier& classifier, const ClassifyStreams& out,
                     std::ostream& dropped) {
  const BlockTarget csvTarget = out.packetsCsv != nullptr
                                    ? BlockTarget{out.packetsCsv->stream, out.packetsCsv}
                                    : BlockTarget{dropped, nullptr};
  LoopOutput output{packetFilesOver({out.display, out.displayFile},
                                    {out.memAccessLog, out.memAccessFile}, csvTarget),
                    out.console,
                    {},
                    {},
                    RuleBitmap(classifier.trees.width),
                    out.packetsCsv != nullptr};
  // Room for the match line before the first packet, so no packet's
  // intersection is timed taking it.
  growText(output.matchLine, 1);
  if (output.packetsCsv)
    writePacketsCsvHeader(output.files.packetsCsv.text, classifier.table.live.has_value());
  return output;
}

}  // namespace

void classifyPackets(TraceCursor& trace, Classifier& classifier, PacketTally& tally,
                     const ClassifyStreams& out, const ClassifyChoices& choices) {
  std::ostream dropped(nullptr);
  LoopOutput output = startLoop(classifier, out, dropped);
  std::size_t j = 0;
  for (std::span<const packetHeader> block = nextPackets(trace); !block.empty();
       block = nextPackets(trace)) {
    for (const packetHeader& packet : block) {
      const PacketRecord record = classifyPacket(packet, j, classifier, output, choices, tally);
      if (choices.afterPacket) choices.afterPacket(packet, record);
      ++j;
    }
  }
  writeHeldPackets(output.files);
}

PacketTally classifyPackets(const std::vector<packetHeader>& trace, Classifier& classifier,
                            const ClassifyStreams& out, const ClassifyChoices& choices) {
  TraceInput held;
  held.packetCount = trace.size();
  TraceCursor cursor = openTraceCursor(held, trace);
  PacketTally tally = startTally(true);
  classifyPackets(cursor, classifier, tally, out, choices);
  return tally;
}

void classifyStream(UpdateCursor& stream, Classifier& classifier, PacketTally& tally,
                    UpdateTally& updates, const ClassifyStreams& out,
                    const ClassifyChoices& choices) {
  std::ostream dropped(nullptr);
  LoopOutput output = startLoop(classifier, out, dropped);
  std::size_t j = 0;
  for (UpdateSpan span = nextUpdates(stream); !span.lines.empty(); span = nextUpdates(stream)) {
    const UpdateBlock& block = *span.block;
    for (const UpdateLine& line : span.lines) {
      switch (line.kind) {
        case UpdateKind::packet: {
          const packetHeader& packet = block.packets[line.index];
          const PacketRecord record = classifyPacket(packet, j, classifier, output, choices, tally);
          if (choices.afterPacket) choices.afterPacket(packet, record);
          ++j;
          ++updates.packets;
          break;
        }
        case UpdateKind::insertion:
          addUpdate(updates.insert,
                    insertRule(classifier, block.src[line.index], block.des[line.index]));
          break;
        case UpdateKind::deletion:
          // The first pass has refused every ID that is not live at its line.
          if (const auto work = deleteRule(classifier, line.id)) addUpdate(updates.remove, *work);
          break;
      }
    }
  }
  writeHeldPackets(output.files);
  if (classifier.table.live) updates.liveRules = classifier.table.live->liveCount;
}
