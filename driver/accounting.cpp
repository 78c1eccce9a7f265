/*
 * Reduces the counts and times of single lookups to per-packet values and then to run statistics,
 * all kept in the shared runCounters. The order within a packet matters: handOffLookup runs after
 * each lookup, accountPacketTimes and accountPacketAccesses then read the slots it filled, and
 * clearPacketCounters comes last. The other clearing functions each reset a different subset of
 * the counters.
 */
#include "driver/accounting.h"

#include <algorithm>

namespace {

template <typename T>
T largestOf(const std::array<T, FIELD_COUNT>& values) {
  return *std::max_element(values.begin(), values.end());
}

// A per-packet 32-bit count as the 64-bit statistics see it: widened with its
// sign, then compared unsigned.
std::uint64_t widened(std::int32_t count) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
}

void lowerTo(std::uint64_t& minimum, std::uint64_t value) {
  if (value < minimum) minimum = value;
}

void raiseTo(std::uint64_t& maximum, std::uint64_t value) {
  if (value > maximum) maximum = value;
}

}  // namespace

// Leaves the lookup counts and all minima and maxima as they are; startClassificationStatistics
// resets those of the access counts.
void clearRunBodyCounters() {
  RunCounters& c = runCounters;
  c.fieldAccess.fill(0);
  c.fieldSplayAccess.fill(0);
  c.treeMemorySpace.fill(0);
  c.nodeCount = 0;
  c.rotationCount = 0;
  c.packetCount = 0;
  c.treeBuildTime = 0;
  c.splayTimeSum = 0;
  c.classifyTimeSum = 0;
}

// Keeps treeBuildTime, nodeCount and treeMemorySpace, so what the build measured can still be
// reported.
void clearBuildCounters() {
  RunCounters& c = runCounters;
  c.memAccess = 0;
  c.splayAccess = 0;
  c.rotationCount = 0;
  c.packetMemAccess = 0;
}

// Each minimum restarts at a huge value so that the first ordinary packet replaces it. The time
// minima and maxima are not touched here.
void startClassificationStatistics() {
  RunCounters& c = runCounters;
  c.packetCount = 0;
  c.classifyAccessSum = 0;
  c.classifyAccessMin = ACCESS_MIN_START;
  c.classifyAccessMax = 0;
  c.splayAccessSum = 0;
  c.splayAccessMin = ACCESS_MIN_START;
  c.splayAccessMax = 0;
  c.totalAccessMin = ACCESS_MIN_START;
  c.totalAccessMax = 0;
  c.searchTimeSum = 0;
}

// Insertions of 0.2, 0.5, 0.1, 0.3 and 0.1 ms add 0.5 ms.
void chargeRuleInsertions(const std::array<double, FIELD_COUNT>& insertionTimes) {
  runCounters.treeBuildTime += largestOf(insertionTimes);
}

// Each counter is zeroed once copied; otherwise the next field would also carry this field's
// counts. times.lookup is not set here.
void handOffLookup(FieldTag field, PacketFieldTimes& times) {
  RunCounters& c = runCounters;
  const std::size_t f = fieldIndex(field);
  c.fieldAccess[f] = c.memAccess;
  c.memAccess = 0;
  c.fieldSplayAccess[f] = c.splayAccess;
  c.splayAccess = 0;
  times.search[f] = c.searchTime;
  c.searchTime = 0;
  c.fieldSplayTime[f] = c.splayTime;
  c.splayTime = 0;
}

PacketTimes accountPacketTimes(const PacketFieldTimes& times, double intersectionTime) {
  RunCounters& c = runCounters;
  PacketTimes packet;

  packet.splay = largestOf(c.fieldSplayTime);
  c.splayTimeSum += packet.splay;
  if (c.splayTimeMin > packet.splay) c.splayTimeMin = packet.splay;
  if (packet.splay > c.splayTimeMax) c.splayTimeMax = packet.splay;
  c.fieldSplayTime.fill(0);

  packet.search = largestOf(times.lookup);
  c.searchTimeSum += packet.search;

  // Slowest search 0.004 ms and intersection 0.002 ms give 0.006 ms; splaying is not included.
  packet.classify = largestOf(times.search) + intersectionTime;
  c.classifyTimeSum += packet.classify;
  if (packet.classify > c.classifyTimeMax) c.classifyTimeMax = packet.classify;
  if (c.classifyTimeMin > packet.classify) c.classifyTimeMin = packet.classify;
  return packet;
}

PacketAccesses accountPacketAccesses() {
  RunCounters& c = runCounters;
  PacketAccesses packet;
  // The largest count is compared in 64 bits and kept in 32, wrapping as the
  // statistics' per-packet values always have.
  packet.classify = static_cast<std::int32_t>(largestOf(c.fieldAccess));
  c.classifyAccessSum += packet.classify;
  packet.splay = static_cast<std::int32_t>(largestOf(c.fieldSplayAccess));
  c.splayAccessSum += packet.splay;

  raiseTo(c.classifyAccessMax, widened(packet.classify));
  raiseTo(c.splayAccessMax, widened(packet.splay));
  lowerTo(c.classifyAccessMin, widened(packet.classify));
  lowerTo(c.splayAccessMin, widened(packet.splay));

  // Adds the two maxima, which may come from different fields: 40 visits in src and 90 splay
  // accesses in dp give 130. The unsigned addition wraps where a signed one would be undefined.
  const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(packet.classify) +
                                               static_cast<std::uint32_t>(packet.splay));
  raiseTo(c.totalAccessMax, widened(total));
  lowerTo(c.totalAccessMin, widened(total));
  return packet;
}

// The per-field access slots stay; the next packet's hand-offs overwrite them.
void clearPacketCounters() {
  RunCounters& c = runCounters;
  c.memAccess = 0;
  c.splayAccess = 0;
  c.packetMemAccess = 0;
}
