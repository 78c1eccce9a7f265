#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "classifier/classifier.h"

namespace {

// Room for the roots lookups hand back: one at a time, emptied after each.
constexpr std::size_t SPLAYED_NODES_ROOM = 64;

constexpr std::array<const char*, FIELD_COUNT> FIELD_NAMES = {"src", "des", "sp", "dp", "pro"};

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

// The clock a timed build reads, or none.
template <bool TIMED>
ClockReading readIf() {
  if constexpr (TIMED) return readClock();
  return {};
}

// Tells `progress`, when there is one, where the build is.
void tell(const BuildProgress& progress, BuildStage stage, std::size_t rulesIn, std::size_t rules) {
  if (progress) progress({stage, rulesIn, rules});
}

template <bool TIMED>
void buildTrees(Classifier& c, const BuildProgress& progress) {
  std::array<std::vector<RangeRule>, 4> ranges;
  std::array<RangeTreeBuild, 4> rangeTrees;
  for (FieldTag field : RANGE_FIELDS) {
    const std::size_t f = fieldIndex(field);
    ranges[f] = rangesOf(field, c.src, c.des);
    rangeTrees[f] = startRangeTree(ranges[f]);
  }
  const std::size_t rules = c.src.size();
  tell(progress, BuildStage::inserting, 0, rules);
  for (std::size_t k = 0; k < rules; ++k) {
    const auto r = static_cast<RuleNumber>(k + 1);
    std::array<double, FIELD_COUNT> insertionTimes{};
    // One insertion's end is the next one's start.
    ClockReading start = readIf<TIMED>();
    for (FieldTag field : ALL_FIELDS) {
      const std::size_t f = fieldIndex(field);
      if (field == FieldTag::pro) {
        c.roots[f] =
            insertExact(c.trees, static_cast<std::uint32_t>(c.src[k].protocol), r, c.roots[f]);
      } else {
        insertRangeRule(c.trees, rangeTrees[f], ranges[f][k], r);
      }
      if constexpr (TIMED) {
        const ClockReading end = readClock();
        insertionTimes[f] = durationMs(start, end);
        start = end;
      }
    }
    chargeRuleInsertions(c, insertionTimes);
    if ((k + 1) % BUILD_PROGRESS_STRIDE == 0 || k + 1 == rules)
      tell(progress, BuildStage::inserting, k + 1, rules);
  }
  tell(progress, BuildStage::filling, rules, rules);
  // The range trees' bitmaps, filled once their rules are in, count as build time.
  const ClockReading start = readIf<TIMED>();
  for (FieldTag field : RANGE_FIELDS) {
    const std::size_t f = fieldIndex(field);
    c.roots[f] = finishRangeTree(rangeTrees[f], ranges[f], c.trees.width.words);
  }
  if constexpr (TIMED) c.treeBuildTime += durationMs(start, readClock());
  tell(progress, BuildStage::filled, rules, rules);
}

template <bool TIMED>
Classifier build(const std::vector<Rule>& src, const std::vector<Rule>& des, RuleCapacity width,
                 const BuildProgress& progress) {
  Classifier c(width);
  c.src = src;
  c.des = des;
  c.table = buildMatchTable(src, des, width);
  buildTrees<TIMED>(c, progress);
  checkTrees(c, "after the build");
  return c;
}

}  // namespace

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

Classifier::Classifier(RuleCapacity width)
    : table{{}, RuleBitmap(width)}, trees(treeStateFor(width)) {
  splayedNodes.reserve(SPLAYED_NODES_ROOM);
}

Classifier::Classifier(Classifier&& other) noexcept
    : roots(std::exchange(other.roots, FieldRoots{})),
      table(std::move(other.table)),
      trees(std::move(other.trees)),
      src(std::move(other.src)),
      des(std::move(other.des)),
      treeBuildTime(other.treeBuildTime),
      treeMemorySpace(other.treeMemorySpace),
      splayedNodes(std::move(other.splayedNodes)) {}

Classifier& Classifier::operator=(Classifier&& other) noexcept {
  if (this != &other) {
    freeTrees(*this);
    roots = std::exchange(other.roots, FieldRoots{});
    table = std::move(other.table);
    trees = std::move(other.trees);
    src = std::move(other.src);
    des = std::move(other.des);
    treeBuildTime = other.treeBuildTime;
    treeMemorySpace = other.treeMemorySpace;
    splayedNodes = std::move(other.splayedNodes);
  }
  return *this;
}

Classifier::~Classifier() {
  freeTrees(*this);
}

void freeTrees(Classifier& classifier) {
  for (splay*& root : classifier.roots) {
    freeTree(root);
    root = nullptr;
  }
  // The nodes in the store go block by block; new ones start a new store.
  if (classifier.trees.store != nullptr) {
    classifier.trees.store = std::make_unique<NodeStore>(classifier.trees.width);
  }
}

Classifier buildClassifier(const std::vector<Rule>& src, const std::vector<Rule>& des,
                           RuleCapacity width, const BuildProgress& progress) {
  return build<true>(src, des, width, progress);
}

Classifier buildClassifierUntimed(const std::vector<Rule>& src, const std::vector<Rule>& des,
                                  RuleCapacity width) {
  return build<false>(src, des, width, {});
}

std::vector<RangeRule> fieldRanges(const Classifier& classifier, FieldTag field) {
  if (field != FieldTag::pro) return rangesOf(field, classifier.src, classifier.des);
  std::vector<RangeRule> values;
  values.reserve(classifier.src.size());
  for (const Rule& rule : classifier.src) {
    const auto protocol = static_cast<std::uint32_t>(rule.protocol);
    values.push_back({protocol, protocol});
  }
  return values;
}

namespace {

// The any-protocol rules' summary, where the width has one, must name
// exactly their words that hold a rule, as a node's summary does.
std::string anyProtocolFault(const MatchTable& table) {
  const std::vector<std::uint64_t>& summary = table.anyProtocolSummary;
  for (std::size_t w = 0; !summary.empty() && w < table.anyProtocol.words.size(); ++w) {
    const bool flagged = (summary[w / BITMAP_WORD_BITS] >> (w % BITMAP_WORD_BITS) & 1) != 0;
    if (flagged != (table.anyProtocol.words[w] != 0)) {
      return "the any-protocol rules' summary disagrees with their word " + std::to_string(w);
    }
  }
  return "";
}

}  // namespace

std::string classifierFault(const Classifier& classifier) {
  if (std::string fault = anyProtocolFault(classifier.table); !fault.empty()) return fault;
  const RuleSpan retired =
      classifier.table.live ? classifier.table.live->retired.span() : RuleSpan{};
  for (FieldTag field : ALL_FIELDS) {
    const std::string fault = treeFault(classifier.roots[fieldIndex(field)], classifier.trees.width,
                                        fieldRanges(classifier, field), retired);
    if (!fault.empty()) return FIELD_NAMES[fieldIndex(field)] + std::string(" tree: ") + fault;
  }
  return "";
}

void checkTrees(const Classifier& classifier, const char* when) {
  if constexpr (CHECK_TREES) {
    const std::string fault = classifierFault(classifier);
    if (fault.empty()) return;
    std::cerr << "splaycls: " << when << ", the " << fault << "\n" << std::flush;
    std::abort();
  }
}

MatchTable buildMatchTable(const std::vector<Rule>& src, const std::vector<Rule>& des,
                           RuleCapacity width) {
  MatchTable table{{}, RuleBitmap(width)};
  table.rules.reserve(src.size());
  for (std::size_t k = 0; k < src.size(); ++k) {
    const RuleBox box = ruleBoxOf(src[k], des[k]);
    if (box.anyProtocol) table.anyProtocol.set(k);
    table.rules.push_back(box);
  }
  if (storesBitmaps(width)) {
    table.anyProtocolSummary.assign(summaryWordsOf(width.words), 0);
    for (std::size_t w = 0; w < width.words; ++w) {
      if (table.anyProtocol.words[w] != 0) {
        table.anyProtocolSummary[w / BITMAP_WORD_BITS] |= std::uint64_t{1}
                                                          << (w % BITMAP_WORD_BITS);
      }
    }
  }
  return table;
}
