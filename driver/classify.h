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

// What the loop learnt of one packet, outside every timed interval.
struct PacketRecord {
  std::size_t index = 0;       // 0-based; the display numbers it index + 1
  std::size_t rule = NO_RULE;  // position of its rule, NO_RULE for none
  std::array<std::uint64_t, FIELD_COUNT> fieldVisits{};  // summing to `visits`
  std::uint64_t visits = 0;                              // its line in memaccessperpacket.txt
  std::uint64_t rotations = 0;                           // of its five lookups
  // Its whole classification (five lookups with their splaying, the
  // intersection and the match) from one clock reading pair.
  std::uint64_t ns = 0;
};

// What the loop writes besides the visit log, and what it calls after every
// packet, outside every timed interval.
struct ClassifyChoices {
  bool display = true;        // the per-packet display
  bool progressLines = true;  // the per-packet console lines
  std::function<void(const packetHeader& packet, const PacketRecord& record)> afterPacket;
};

// What the loop counted over the trace.
struct PacketTally {
  std::uint64_t matched = 0;
  std::uint64_t notMatched = 0;
  std::uint64_t visitsSum = 0;  // node visits of the five lookups, over all packets
  std::uint64_t visitsMin = 0;  // of one packet; 0 without packets
  std::uint64_t visitsMax = 0;
  CountDistribution visits;    // the same visits, for their tails
  DurationHistogram packetNs;  // PacketRecord::ns
};

// Classifies every packet the cursor gives, in order, replacing the roots as
// the lookups splay.  The display and log lines are held in the program's
// buffers and written out in blocks of whole packets, the last block before
// this returns.  A pass that stops early leaves the reason in the cursor.
PacketTally classifyPackets(TraceCursor& trace, const MatchTable& table, FieldRoots& roots,
                            const ClassifyStreams& out, const ClassifyChoices& choices = {});
// The same over a list of packets.
PacketTally classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                            FieldRoots& roots, const ClassifyStreams& out,
                            const ClassifyChoices& choices = {});
