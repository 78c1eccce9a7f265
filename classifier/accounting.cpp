#include <algorithm>

#include "classifier/classifier.h"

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

void clearBuildCounters() {
  runCounters.lookup = {};
  runCounters.packet = {};
  runCounters.run.rotationCount = 0;
}

void chargeRuleInsertions(const std::array<double, FIELD_COUNT>& insertionTimes) {
  runCounters.run.treeBuildTime += largestOf(insertionTimes);
}

void handOffLookup(FieldTag field, PacketFieldTimes& times) {
  const std::size_t f = fieldIndex(field);
  const LookupCounters& lookup = runCounters.lookup;
  PacketCounters& packet = runCounters.packet;
  packet.fieldAccess[f] = lookup.memAccess;
  packet.fieldSplayAccess[f] = lookup.splayAccess;
  packet.fieldSplayTime[f] = lookup.splayTime;
  times.search[f] = lookup.searchTime;
  runCounters.lookup = {};
}

void accountPacketTimes(const PacketFieldTimes& times, double intersectionTime) {
  RunTotals& run = runCounters.run;
  const double splay = largestOf(runCounters.packet.fieldSplayTime);
  run.splayTimeSum += splay;
  if (run.splayTimeMin > splay) run.splayTimeMin = splay;
  if (splay > run.splayTimeMax) run.splayTimeMax = splay;

  run.searchTimeSum += largestOf(times.lookup);

  const double classify = largestOf(times.search) + intersectionTime;
  run.classifyTimeSum += classify;
  if (classify > run.classifyTimeMax) run.classifyTimeMax = classify;
  if (run.classifyTimeMin > classify) run.classifyTimeMin = classify;
}

void accountPacketAccesses() {
  RunTotals& run = runCounters.run;
  // The largest count is compared in 64 bits and kept in 32, wrapping as the
  // statistics' per-packet values always have.
  const auto classify = static_cast<std::int32_t>(largestOf(runCounters.packet.fieldAccess));
  run.classifyAccessSum += classify;
  const auto splay = static_cast<std::int32_t>(largestOf(runCounters.packet.fieldSplayAccess));
  run.splayAccessSum += splay;

  raiseTo(run.classifyAccessMax, widened(classify));
  raiseTo(run.splayAccessMax, widened(splay));
  lowerTo(run.classifyAccessMin, widened(classify));
  lowerTo(run.splayAccessMin, widened(splay));

  const auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(classify) +
                                               static_cast<std::uint32_t>(splay));
  raiseTo(run.totalAccessMax, widened(total));
  lowerTo(run.totalAccessMin, widened(total));
}

void clearPacketCounters() {
  runCounters.lookup = {};
  runCounters.packet = {};
}
