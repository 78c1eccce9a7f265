// Run counters, fixed constants and the process clock.
//
// Every measurement of a run lives in the one RunCounters record below; its
// single instance is `runCounters`.  The tree code raises the counters at
// fixed points (a node created, a node visited, a splay step, a rotation),
// the reports add the memory charged per node, the driver hands the per-lookup
// values off after every lookup, reduces them per packet and clears them
// between phases, and the summary prints them.  Tests reset the whole record
// with `runCounters = RunCounters{}`.
//
// Relations worth knowing:
//   - rotationCount: one per zig, two per zig-zig or zig-zag.
//   - splayAccess: one per splay step, plus the tests of the step's case,
//     plus one per rotation (zig 2, zig-zig 4 or 5, zig-zag 6).
//   - a lookup that finds an equal key at depth d adds d to memAccess and
//     d + 1 to packetMemAccess.
//   - treeMemorySpace of a tree is NODE_MEMORY_COST times its node count once
//     its repetition report has run.
//
// Durations are milliseconds of process time, read through readClock() and
// converted by durationMs(); nothing else in the program reads a clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

// The filter-set size the output format is built for: one bitmap bit per rule.
inline constexpr std::size_t MAX_RULES = 485;

// The five header fields, in the order in which every phase handles them.
enum class FieldTag : std::size_t { src = 0, des = 1, sp = 2, dp = 3, pro = 4 };
inline constexpr std::size_t FIELD_COUNT = 5;
inline constexpr std::array<FieldTag, FIELD_COUNT> ALL_FIELDS = {
    FieldTag::src, FieldTag::des, FieldTag::sp, FieldTag::dp, FieldTag::pro};
constexpr std::size_t fieldIndex(FieldTag tag) {
  return static_cast<std::size_t>(tag);
}

// Memory charged per node by the repetition reports, and the node size they print.
inline constexpr std::int32_t NODE_MEMORY_COST = 80;
inline constexpr int PRINTED_NODE_SIZE = 64;

// Start values of the statistics: fixed numbers of the output, not sentinels.
inline constexpr double SPLAY_TIME_MIN_START = 11.45;
inline constexpr double CLASSIFY_TIME_MIN_START = 1000.45;
inline constexpr std::uint64_t ACCESS_MIN_START = 999999999999ULL;  // 10^12 - 1

using ClockReading = std::clock_t;

// The process clock.  A build that defines SPLAYCLS_NO_CLOCK (the core
// benchmarks) reads nothing, so the same code can be timed without the cost
// of the clock itself.
inline ClockReading readClock() {
#ifdef SPLAYCLS_NO_CLOCK
  return 0;
#else
  return std::clock();
#endif
}

// Milliseconds between two readings of the process clock.
inline double durationMs(ClockReading start, ClockReading end) {
  return static_cast<double>(end - start) * 1000.0 / static_cast<double>(CLOCKS_PER_SEC);
}

struct RunCounters {
  // Nodes created in all five trees (never lowered, not even by freeing).
  std::uint64_t nodeCount = 0;
  // Node visits of the lookup in progress (or of the build), handed off per lookup.
  std::uint64_t memAccess = 0;
  // Node visits of the packet in progress over its five lookups (not handed off).
  std::uint64_t packetMemAccess = 0;
  // Splay steps, case tests and rotations of the lookup in progress.
  std::uint64_t splayAccess = 0;
  // Rotations; cleared after the build, so it holds those of classification.
  std::uint64_t rotationCount = 0;
  // Search and splay durations of the last lookup, ms.
  double searchTime = 0;
  double splayTime = 0;

  // The hand-off slots of the current packet, one per field.
  std::array<std::uint64_t, FIELD_COUNT> fieldAccess{};
  std::array<std::uint64_t, FIELD_COUNT> fieldSplayAccess{};
  std::array<double, FIELD_COUNT> fieldSplayTime{};

  // Bytes charged to each tree by its repetition report.
  std::array<std::int32_t, FIELD_COUNT> treeMemorySpace{};
  // Packets classified so far (the console numbers packets by it).
  std::int32_t packetCount = 0;

  // Time statistics, ms.  The extremes are set once at program start.
  double treeBuildTime = 0;  // sum over rules of the slowest of a rule's five insertions
  double splayTimeSum = 0;
  double splayTimeMin = SPLAY_TIME_MIN_START;
  double splayTimeMax = 0;
  double classifyTimeSum = 0;
  double classifyTimeMin = CLASSIFY_TIME_MIN_START;
  double classifyTimeMax = 0;

  // Classification statistics, given their start values before the trace is
  // loaded.  The sums are 64-bit so that long traces cannot wrap them.
  std::int64_t classifyAccessSum = 0;
  std::uint64_t classifyAccessMin = ACCESS_MIN_START;
  std::uint64_t classifyAccessMax = 0;
  std::int64_t splayAccessSum = 0;
  std::uint64_t splayAccessMin = ACCESS_MIN_START;
  std::uint64_t splayAccessMax = 0;
  std::uint64_t totalAccessMin = ACCESS_MIN_START;
  std::uint64_t totalAccessMax = 0;
  double searchTimeSum = 0;
};

// The run's one instance.
inline RunCounters runCounters;
