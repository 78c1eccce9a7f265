// The comparison policies: the same packets through the splaying trees, the
// trees without splaying, balanced trees and the first-match scan.
#include "classifier/classifier.h"

namespace {

PacketRecord classifySplaying(const packetHeader& packet, Classifier& classifier) {
  return classifyUntimed(classifier, packet);
}

// Frozen and balanced trees alike: only their shapes differ.
PacketRecord classifyFixed(const packetHeader& packet, Classifier& classifier) {
  PacketRecord record;
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    const std::uint32_t value = packetValue(packet, field);
    const splay* root = classifier.roots[f];
    record.found[f] = field == FieldTag::pro ? findExactFixed(value, root, record.fieldVisits[f])
                                             : findFloorFixed(value, root, record.fieldVisits[f]);
    record.visits += record.fieldVisits[f];
  }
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
  }
  return "";
}

PolicyClassifier policyClassifier(Policy policy) {
  switch (policy) {
    case Policy::splay:
      return classifySplaying;
    case Policy::frozen:
    case Policy::balanced:
      return classifyFixed;
    case Policy::linear:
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
  for (splay*& root : built.roots) {
    splay* const balanced = balancedCopy(built.trees, root);
    freeTree(root);
    root = balanced;
  }
  return built;
}
