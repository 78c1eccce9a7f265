// The run counters: every measurement of a run, in one record.
//
// Its single instance is `runCounters`.  The tree code raises the lookup
// counters at fixed points (a node created, a node visited, a splay step, a
// rotation), the repetition reports add the memory charged per node, the
// driver hands the lookup counters off to the packet after every lookup,
// reduces the packet's values into the run statistics after every packet, and
// the summary prints them.  The counters are nested by how long they live, so
// that clearing one lifetime is one assignment; tests reset everything with
// `runCounters = RunCounters{}`.
//
// Relations worth knowing:
//   - rotationCount: one per zig, two per zig-zig or zig-zag.
//   - splayAccess: one per splay step, plus the tests of the step's case,
//     plus one per rotation (zig 2, zig-zig 4 or 5, zig-zag 6).
//   - a lookup that finds an equal key at depth d adds d to memAccess and
//     d + 1 to packetMemAccess.
//   - treeMemorySpace of a tree is NODE_MEMORY_COST times its node count once
//     its repetition report has run.
#pragma once

#include <array>
#include <cstdint>

#include "core/fields.h"

// Memory charged per node by the repetition reports, and the node size they print.
inline constexpr std::int32_t NODE_MEMORY_COST = 80;
inline constexpr int PRINTED_NODE_SIZE = 64;

// Start values of the statistics: fixed numbers of the output, not sentinels.
inline constexpr double SPLAY_TIME_MIN_START = 11.45;
inline constexpr double CLASSIFY_TIME_MIN_START = 1000.45;
inline constexpr std::uint64_t ACCESS_MIN_START = 999999999999ULL;  // 10^12 - 1

// What the lookup in progress (or the build) has counted; handed off and
// cleared after every lookup.
struct LookupCounters {
  std::uint64_t memAccess = 0;    // node visits
  std::uint64_t splayAccess = 0;  // splay steps, case tests and rotations
  double searchTime = 0;          // ms of the search alone
  double splayTime = 0;           // ms of the splay alone
};

// What the packet in progress has counted over its five lookups; cleared
// after every packet.
struct PacketCounters {
  // Node visits over the five lookups, never handed off.
  std::uint64_t packetMemAccess = 0;
  // The hand-off slots, one per field.
  std::array<std::uint64_t, FIELD_COUNT> fieldAccess{};
  std::array<std::uint64_t, FIELD_COUNT> fieldSplayAccess{};
  std::array<double, FIELD_COUNT> fieldSplayTime{};
};

// What the whole run counts; set to its start values once, at program start.
struct RunTotals {
  // Nodes created in all five trees (never lowered, not even by freeing).
  std::uint64_t nodeCount = 0;
  // Rotations; cleared after the build, so it holds those of classification.
  std::uint64_t rotationCount = 0;
  // Bytes charged to each tree by its repetition report.
  std::array<std::int32_t, FIELD_COUNT> treeMemorySpace{};
  // Packets classified so far (the console numbers packets by it); 64-bit,
  // as a trace may hold more than 2^31 packets.
  std::int64_t packetCount = 0;

  // Time statistics, ms.
  double treeBuildTime = 0;  // sum over rules of the slowest of a rule's five insertions
  double splayTimeSum = 0;
  double splayTimeMin = SPLAY_TIME_MIN_START;
  double splayTimeMax = 0;
  double classifyTimeSum = 0;
  double classifyTimeMin = CLASSIFY_TIME_MIN_START;
  double classifyTimeMax = 0;
  double searchTimeSum = 0;

  // Classification statistics.  The sums are 64-bit so that long traces
  // cannot wrap them.
  std::int64_t classifyAccessSum = 0;
  std::uint64_t classifyAccessMin = ACCESS_MIN_START;
  std::uint64_t classifyAccessMax = 0;
  std::int64_t splayAccessSum = 0;
  std::uint64_t splayAccessMin = ACCESS_MIN_START;
  std::uint64_t splayAccessMax = 0;
  std::uint64_t totalAccessMin = ACCESS_MIN_START;
  std::uint64_t totalAccessMax = 0;
};

struct RunCounters {
  LookupCounters lookup;
  PacketCounters packet;
  RunTotals run;
};

// The run's one instance.
inline RunCounters runCounters;
