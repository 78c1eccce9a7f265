// A model of the rules live under an update stream, as a test's oracle: the
// live rules by ID, ranked by definition (combined prefix length, longest
// first, then ID, in prefix order; ID alone in file order), matched by a
// plain scan.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "classifier/classifier.h"

namespace testsupport {

struct ModelRule {
  std::uint32_t id = 0;
  Rule src;
  Rule des;
};

struct Model {
  bool prefixOrder = true;
  std::vector<ModelRule> live;
  std::uint32_t nextId = 1;
};

// The ID of the best-ranked live rule that contains the packet, 0 for none.
inline std::uint32_t modelMatch(const Model& model, const packetHeader& packet) {
  const ModelRule* best = nullptr;
  const auto key = [&](const ModelRule& rule) {
    const int length = model.prefixOrder ? rule.src.prefixLen + rule.des.prefixLen : 0;
    return std::tuple(-length, rule.id);
  };
  for (const ModelRule& rule : model.live) {
    if (!ruleContains(ruleBoxOf(rule.src, rule.des), packet)) continue;
    if (best == nullptr || key(rule) < key(*best)) best = &rule;
  }
  return best == nullptr ? 0 : best->id;
}

// The ID a classifier's match names, 0 for none.
inline std::uint32_t idOf(const Classifier& c, std::size_t slot) {
  return slot == NO_RULE ? 0 : ruleIdOf(c.table, slot);
}

}  // namespace testsupport
