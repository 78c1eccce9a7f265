// The comparison policies: the same packets through the splaying trees, the
// trees without splaying, balanced trees and the first-match scan, and the
// structures of the two baselines.
#include <algorithm>

#include "classifier/classifier.h"

namespace {

PacketRecord classifySplaying(const packetHeader& packet, Classifier& classifier) {
  return classifyUntimed(classifier, packet);
}

// Frozen and balanced trees alike: only their shapes differ.
void lookUpFieldsFixed(const Classifier& classifier, const packetHeader& packet,
                       PacketRecord& record) {
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    const std::uint32_t value = packetValue(packet, field);
    const splay* root = classifier.roots[f];
    record.found[f] = field == FieldTag::pro ? findExactFixed(value, root, record.fieldVisits[f])
                                             : findFloorFixed(value, root, record.fieldVisits[f]);
    record.visits += record.fieldVisits[f];
  }
}

PacketRecord classifyFixed(const packetHeader& packet, Classifier& classifier) {
  PacketRecord record;
  lookUpFieldsFixed(classifier, packet, record);
  record.rule = matchRule(record, classifier.table, packet);
  return record;
}

PacketRecord classifyLinear(const packetHeader& packet, Classifier& classifier) {
  PacketRecord record;
  const MatchTable& table = classifier.table;
  record.rule = scanFirstMatch(table, packet);
  record.visits = record.rule != NO_RULE ? record.rule + 1 : table.rules.size();
  return record;
}

}  // namespace

PacketRecord classifyLive(Policy policy, Classifier& classifier, const packetHeader& packet) {
  const MatchTable& table = classifier.table;
  if (policy == Policy::splay) return classifyLiveUntimed(classifier, packet);
  PacketRecord record;
  if (policy == Policy::linear) {
    const std::vector<std::uint32_t>& byRank = table.live->byRank;
    record.visits = byRank.size();
    for (std::size_t p = 0; p < byRank.size(); ++p) {
      if (!ruleContains(table.rules[byRank[p]], packet)) continue;
      record.rule = byRank[p];
      record.visits = p + 1;
      break;
    }
    return record;
  }
  lookUpFieldsFixed(classifier, packet, record);
  record.rule = matchLiveRule(record, table, packet);
  return record;
}

const char* policyName(Policy policy) {
  switch (policy) {
    case Policy::splay:
      return "splay";
    case Policy::frozen:
      return "frozen";
    case Policy::balanced:
      return "balanced";
    case Policy::linear:
      return "linear";
    case Policy::list:
      return "list";
    case Policy::tss:
      return "tss";
  }
  return "";
}

std::optional<Policy> policyNamed(std::string_view name) {
  for (Policy policy : ALL_POLICIES) {
    if (name == policyName(policy)) return policy;
  }
  return std::nullopt;
}

PolicyClassifier policyClassifier(Policy policy) {
  switch (policy) {
    case Policy::splay:
      return classifySplaying;
    case Policy::frozen:
    case Policy::balanced:
      return classifyFixed;
    case Policy::linear:
    case Policy::list:
    case Policy::tss:
      return classifyLinear;
  }
  return classifyLinear;
}

Classifier buildPolicyClassifier(Policy policy, const std::vector<Rule>& src,
                                 const std::vector<Rule>& des, RuleCapacity width) {
  if (policy == Policy::linear) {
    Classifier linear(width);
    linear.table = buildMatchTable(src, des, width);
    return linear;
  }
  Classifier built = buildClassifier(src, des, width);
  if (policy != Policy::balanced) return built;
  for (splay*& root : built.roots) root = balanceInPlace(root);
  return built;
}

PolicyStructure buildPolicyStructure(Policy policy, const std::vector<Rule>& src,
                                     const std::vector<Rule>& des, RuleCapacity width) {
  switch (policy) {
    case Policy::list:
      return buildRuleList(src, des);
    case Policy::tss:
      return buildTupleSpace(src, des);
    default:
      return buildPolicyClassifier(policy, src, des, width);
  }
}

namespace {

template <typename Figure>
double medianOf(const std::vector<RoundFigures>& rounds, Figure figure) {
  std::vector<double> values;
  for (const RoundFigures& round : rounds) values.push_back(figure(round));
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace

Tails medianTails(const std::vector<RoundFigures>& rounds) {
  Tails median;
  for (double Tails::*figure :
       {&Tails::mean, &Tails::p50, &Tails::p90, &Tails::p99, &Tails::p99_9, &Tails::max}) {
    median.*figure = medianOf(rounds, [&](const RoundFigures& r) { return r.ns.*figure; });
  }
  return median;
}

double medianBuildMs(const std::vector<RoundFigures>& rounds) {
  return medianOf(rounds, [](const RoundFigures& r) { return r.buildMs; });
}
