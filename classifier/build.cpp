#include <array>
#include <cstdint>

#include "classifier/classifier.h"

FieldRoots buildTrees(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  FieldRoots roots{};
  for (std::size_t k = 0; k < src.size(); ++k) {
    const Rule& s = src[k];
    const Rule& d = des[k];
    const auto r = static_cast<RuleNumber>(k + 1);
    std::array<double, FIELD_COUNT> insertionTimes{};
    // One insertion's end is the next one's start.
    ClockReading start = readClock();
    for (FieldTag field : ALL_FIELDS) {
      const std::size_t f = fieldIndex(field);
      splay*& root = roots[f];
      switch (field) {
        case FieldTag::src:
          root = insertRange(s.low, s.high, r, root);
          break;
        case FieldTag::des:
          root = insertRange(d.low, d.high, r, root);
          break;
        case FieldTag::sp:
          root = insertRange(static_cast<std::uint32_t>(s.spLow),
                             static_cast<std::uint32_t>(s.spHigh), r, root);
          break;
        case FieldTag::dp:
          root = insertRange(static_cast<std::uint32_t>(d.dpLow),
                             static_cast<std::uint32_t>(d.dpHigh), r, root);
          break;
        case FieldTag::pro:
          root = insertExact(static_cast<std::uint32_t>(s.protocol), r, root);
          break;
      }
      const ClockReading end = readClock();
      insertionTimes[f] = durationMs(start, end);
      start = end;
    }
    chargeRuleInsertions(insertionTimes);
  }
  return roots;
}

MatchTable buildMatchTable(const std::vector<Rule>& src, const std::vector<Rule>& des) {
  MatchTable table;
  table.rules.reserve(src.size());
  for (std::size_t k = 0; k < src.size(); ++k) {
    const Rule& s = src[k];
    const Rule& d = des[k];
    RuleBox box;
    box.srcLow = s.low;
    box.srcHigh = s.high;
    box.desLow = d.low;
    box.desHigh = d.high;
    box.spLow = static_cast<std::uint32_t>(s.spLow);
    box.spHigh = static_cast<std::uint32_t>(s.spHigh);
    box.dpLow = static_cast<std::uint32_t>(d.dpLow);
    box.dpHigh = static_cast<std::uint32_t>(d.dpHigh);
    box.protocol = static_cast<std::uint32_t>(s.protocol);
    box.anyProtocol = s.protocolMask == 0;
    if (box.anyProtocol) table.anyProtocol.set(k);
    table.rules.push_back(box);
  }
  return table;
}
