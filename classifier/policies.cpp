// The comparison policies: the same packets through the splaying trees, the
// trees without splaying, balanced trees and the first-match scan.
#include "classifier/classifier.h"

namespace {

PolicyOutcome classifySplaying(const packetHeader& packet, const MatchTable& table,
                               FieldRoots& roots) {
  PolicyOutcome outcome;
  const std::uint64_t rotationsBefore = runCounters.run.rotationCount;
  const FieldLookups lookups = lookUpFieldsUntimed(packet, roots);
  outcome.rotations = runCounters.run.rotationCount - rotationsBefore;
  outcome.fieldVisits = lookups.visits;
  for (std::uint64_t visits : lookups.visits) outcome.visits += visits;
  outcome.rule = matchRule(lookups, table, packet);
  return outcome;
}

// Frozen and balanced trees alike: only their shapes differ.
PolicyOutcome classifyFixed(const packetHeader& packet, const MatchTable& table,
                            FieldRoots& roots) {
  PolicyOutcome outcome;
  FieldLookups lookups;
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    const std::uint32_t value = packetValue(packet, field);
    lookups.found[f] = field == FieldTag::pro
                           ? findExactFixed(value, roots[f], outcome.fieldVisits[f])
                           : findFloorFixed(value, roots[f], outcome.fieldVisits[f]);
    outcome.visits += outcome.fieldVisits[f];
  }
  outcome.rule = matchRule(lookups, table, packet);
  return outcome;
}

PolicyOutcome classifyLinear(const packetHeader& packet, const MatchTable& table, FieldRoots&) {
  PolicyOutcome outcome;
  outcome.rule = scanFirstMatch(table, packet);
  outcome.visits = outcome.rule != NO_RULE ? outcome.rule + 1 : table.rules.size();
  return outcome;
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

FieldRoots buildPolicyTrees(Policy policy, const std::vector<Rule>& src,
                            const std::vector<Rule>& des) {
  if (policy == Policy::linear) return {};
  FieldRoots roots = buildTrees(src, des);
  if (policy != Policy::balanced) return roots;
  FieldRoots balanced{};
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    balanced[f] = balancedCopy(roots[f]);
    freeTree(roots[f]);
  }
  return balanced;
}
