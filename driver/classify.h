// The classification loop: every packet of the trace through the core, its
// display, its log and console lines, and its accounting.
#pragma once

#include <ostream>
#include <vector>

#include "driver/classify_core.h"

struct ClassifyStreams {
  std::ostream& display;       // the per-packet display
  std::ostream& memAccessLog;  // one line of node visits per packet
  std::ostream& console;
};

// errno of the first failed write of each per-packet file, 0 where none failed.
struct PacketWriteErrors {
  int display = 0;
  int memAccessLog = 0;
};

// Classifies every packet in order, replacing the roots as the lookups splay.
// The display and log lines are held in the program's buffers and written out
// in blocks of whole packets, the last block before this returns.
PacketWriteErrors classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                                  FieldRoots& roots, const ClassifyStreams& out);
