// The run's statistics over its packets and the fixed numbers of the output.
//
// Nothing here is a single instance: what the trees count belongs to the
// classifier whose trees they are (tree/tree.h, classifier/classifier.h),
// and these totals to whoever classifies with it.  Relations worth knowing:
//   - treeMemorySpace of a tree is NODE_MEMORY_COST times its node count once
//     its repetition report has run;
//   - a packet's accesses are its slowest field's, not the sum of the five.
#pragma once

#include <array>
#include <cstdint>

// Memory charged per node by the repetition reports, and the node size they print.
inline constexpr std::int32_t NODE_MEMORY_COST = 80;
inline constexpr int PRINTED_NODE_SIZE = 64;

// Start values of the statistics: fixed numbers of the output, not sentinels.
inline constexpr double SPLAY_TIME_MIN_START = 11.45;
inline constexpr double CLASSIFY_TIME_MIN_START = 1000.45;
inline constexpr std::uint64_t ACCESS_MIN_START = 999999999999ULL;  // 10^12 - 1

// The statistics over the packets a classifier has classified: built by the
// accumulator of per-packet records (classifier/classifier.h) and printed by
// the summary.
struct RunTotals {
  // Packets classified so far (the console numbers packets by it); 64-bit,
  // as a trace may hold more than 2^31 packets.
  std::int64_t packetCount = 0;

  // Time statistics, ms.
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
