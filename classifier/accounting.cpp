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

PacketTally startTally(bool withTails) {
  PacketTally tally;
  if (withTails) tally.tails.emplace();
  return tally;
}

void chargeRuleInsertions(Classifier& classifier,
                          const std::array<double, FIELD_COUNT>& insertionTimes) {
  classifier.treeBuildTime += largestOf(insertionTimes);
}

void clearBuildCounters(Classifier& classifier) {
  TreeCounts& counts = classifier.trees.counts;
  counts = TreeCounts{0, 0, 0, 0, counts.nodeCount};
}

namespace {

void addTimes(RunTotals& run, const PacketRecord& record) {
  const double splay = largestOf(record.splayTime);
  run.splayTimeSum += splay;
  if (run.splayTimeMin > splay) run.splayTimeMin = splay;
  if (splay > run.splayTimeMax) run.splayTimeMax = splay;

  run.searchTimeSum += largestOf(record.lookupTime);

  const double classify = largestOf(record.searchTime) + record.intersectionTime;
  run.classifyTimeSum += classify;
  if (classify > run.classifyTimeMax) run.classifyTimeMax = classify;
  if (run.classifyTimeMin > classify) run.classifyTimeMin = classify;
}

void addAccesses(RunTotals& run, const PacketRecord& record) {
  // The largest count is compared in 64 bits and kept in 32, wrapping as the
  // statistics' per-packet values always have.
  const auto classify = static_cast<std::int32_t>(largestOf(record.fieldAccess));
  run.classifyAccessSum += classify;
  const auto splay = static_cast<std::int32_t>(largestOf(record.fieldSplayAccess));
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

void addTails(PacketTails& tails, const PacketRecord& record) {
  addCount(tails.visits, record.visits);
  for (std::size_t f = 0; f < FIELD_COUNT; ++f)
    addCount(tails.fieldVisits[f], record.fieldVisits[f]);
  addDuration(tails.ns, record.ns);
}

}  // namespace

void addPacket(PacketTally& tally, const PacketRecord& record) {
  const bool first = tally.totals.packetCount == 0;
  ++tally.totals.packetCount;
  addTimes(tally.totals, record);
  addAccesses(tally.totals, record);
  ++(record.rule != NO_RULE ? tally.matched : tally.notMatched);
  tally.visitsSum += record.visits;
  tally.visitsMin = first ? record.visits : std::min(tally.visitsMin, record.visits);
  tally.visitsMax = std::max(tally.visitsMax, record.visits);
  tally.rotations += record.rotations;
  if (tally.tails) addTails(*tally.tails, record);
}
