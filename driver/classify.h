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

// Classifies every packet in order, replacing the roots as the lookups splay.
void classifyPackets(const std::vector<packetHeader>& trace, const MatchTable& table,
                     FieldRoots& roots, const ClassifyStreams& out);
