// The classification loop: every packet of the trace through the core, its
// display, its log and console lines, and its accounting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "classifier/classifier.h"
#include "report/outputs.h"

struct ClassifyStreams {
  std::ostream& display;       // the per-packet display
  std::ostream& memAccessLog;  // one line of node visits per packet
  std::ostream& console;
  // The run's files behind the display and the log, when they are files of
  // the run: the loop's blocks then go straight to them.
  OutputFile* displayFile = nullptr;
  OutputFile* memAccessFile = nullptr;
  // --packets-csv: its file, or null for none.
  OutputFile* packetsCsv = nullptr;
};

// What the loop writes besides the visit log, and what it calls after every
// packet, outside every timed interval.
struct ClassifyChoices {
  bool display = true;        // the per-packet display
  bool progressLines = true;  // the per-packet console lines
  std::function<void(const packetHeader& packet, const PacketRecord& record)> afterPacket;
};

// Classifies every packet the cursor gives, in order, with the classifier,
// whose trees splay as they are looked up, and adds each packet to `tally`.
// The display and log lines are held in the program's buffers and written
// out in blocks of whole packets, the last block before this returns.  A
// pass that stops early leaves the reason in the cursor.
void classifyPackets(TraceCursor& trace, Classifier& classifier, PacketTally& tally,
                     const ClassifyStreams& out, const ClassifyChoices& choices = {});
// The same over a list of packets; the tally records the tails.
PacketTally classifyPackets(const std::vector<packetHeader>& trace, Classifier& classifier,
                            const ClassifyStreams& out, const ClassifyChoices& choices = {});
// The same over an update stream: its packets as above, its insertions and
// deletions applied to the classifier (made to take them, startLiveRules)
// between them, in stream order, each added to `updates`.  Updates write
// no line.
void classifyStream(UpdateCursor& stream, Classifier& classifier, PacketTally& tally,
                    UpdateTally& updates, const ClassifyStreams& out,
                    const ClassifyChoices& choices = {});
