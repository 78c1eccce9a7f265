#include <array>
#include <cstdint>
#include <vector>

#include "classifier/classifier.h"

namespace {

constexpr std::array<FieldTag, 4> RANGE_FIELDS = {FieldTag::src, FieldTag::des, FieldTag::sp,
                                                  FieldTag::dp};

// The ranges one range tree receives, rule k + 1 at index k: the ports as the
// unsigned keys the trees hold.
std::vector<RangeRule> rangesOf(FieldTag field, const std::vector<Rule>& src,
                                const std::vector<Rule>& des) {
  std::vector<RangeRule> ranges;
  ranges.reserve(src.size());
  for (std::size_t k = 0; k < src.size(); ++k) {
    const Rule& s = src[k];
    const Rule& d = des[k];
    switch (field) {
      case FieldTag::src:
        ranges.push_back({s.low, s.high});
        break;
      case FieldTag::des:
        ranges.push_back({d.low, d.high});
        break;
      case FieldTag::sp:
        ranges.push_back(
            {static_cast<std::uint32_t>(s.spLow), static_cast<std::uint32_t>(s.spHigh)});
        break;
      case FieldTag::dp:
        ranges.push_back(
            {static_cast<std::uint32_t>(d.dpLow), static_cast<std::uint32_t>(d.dpHigh)});
        break;
      case FieldTag::pro:
        break;
    }
  }
  return ranges;
}

}  // namespace

FieldRoots buildTrees(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  std::array<std::vector<RangeRule>, 4> ranges;
  std::array<RangeTreeBuild, 4> rangeTrees;
  for (FieldTag field : RANGE_FIELDS) {
    const std::size_t f = fieldIndex(field);
    ranges[f] = rangesOf(field, src, des);
    rangeTrees[f] = startRangeTree(ranges[f]);
  }
  FieldRoots roots{};
  for (std::size_t k = 0; k < src.size(); ++k) {
    const auto r = static_cast<RuleNumber>(k + 1);
    std::array<double, FIELD_COUNT> insertionTimes{};
    // One insertion's end is the next one's start.
    ClockReading start = readClock();
    for (FieldTag field : ALL_FIELDS) {
      const std::size_t f = fieldIndex(field);
      if (field == FieldTag::pro) {
        roots[f] = insertExact(static_cast<std::uint32_t>(src[k].protocol), r, roots[f]);
      } else {
        insertRangeRule(rangeTrees[f], ranges[f][k], r);
      }
      const ClockReading end = readClock();
      insertionTimes[f] = durationMs(start, end);
      start = end;
    }
    chargeRuleInsertions(insertionTimes);
  }
  // The range trees' bitmaps, filled once their rules are in, count as build time.
  const ClockReading start = readClock();
  for (FieldTag field : RANGE_FIELDS) {
    const std::size_t f = fieldIndex(field);
    roots[f] = finishRangeTree(rangeTrees[f], ranges[f]);
  }
  runCounters.run.treeBuildTime += durationMs(start, readClock());
  return roots;
}

RuleBox ruleBoxOf(const Rule& src, const Rule& des) {
  RuleBox box;
  box.srcLow = src.low;
  box.srcHigh = src.high;
  box.desLow = des.low;
  box.desHigh = des.high;
  box.spLow = static_cast<std::uint32_t>(src.spLow);
  box.spHigh = static_cast<std::uint32_t>(src.spHigh);
  box.dpLow = static_cast<std::uint32_t>(des.dpLow);
  box.dpHigh = static_cast<std::uint32_t>(des.dpHigh);
  box.protocol = static_cast<std::uint32_t>(src.protocol);
  box.anyProtocol = src.protocolMask == 0;
  return box;
}

MatchTable buildMatchTable(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  MatchTable table;
  table.rules.reserve(src.size());
  for (std::size_t k = 0; k < src.size(); ++k) {
    const RuleBox box = ruleBoxOf(src[k], des[k]);
    if (box.anyProtocol) table.anyProtocol.set(k);
    table.rules.push_back(box);
  }
  return table;
}
