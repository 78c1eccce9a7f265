// The filter-set model: rules drawn from a small pool of networks so that
// their prefixes nest and overlap as in real filter sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gen/random.h"

namespace gen {

struct GenRule {
  std::uint32_t srcAddr = 0;  // bits beyond the prefix length are zero
  std::uint32_t srcLen = 0;
  std::uint32_t dstAddr = 0;
  std::uint32_t dstLen = 0;
  std::uint32_t spLow = 0;
  std::uint32_t spHigh = 65535;
  std::uint32_t dpLow = 0;
  std::uint32_t dpHigh = 65535;
  std::uint32_t protocol = 0;  // meaningful only when anyProtocol is false
  bool anyProtocol = true;
};

std::vector<GenRule> makeRules(std::uint64_t count, Rng& rng);

// One line as the filter file holds it, tab-separated with a trailing tab.
void appendRuleLine(const GenRule& rule, std::string& out);

}  // namespace gen
