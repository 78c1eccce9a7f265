// The trace model: headers taken from corners of the rules, each repeated a
// Pareto-distributed number of times, plus an optional share of headers drawn
// uniformly at random.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gen/options.h"
#include "tools/gen/out_file.h"
#include "tools/gen/random.h"
#include "tools/gen/rules.h"

namespace gen {

struct Header {
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint32_t sp = 0;
  std::uint32_t dp = 0;
  std::uint32_t protocol = 0;
};

// Every field is the low or the high end of the rule's range, each chosen by
// its own coin; an any-protocol rule spans protocols 0 to 255.
Header cornerOf(const GenRule& rule, Rng& rng);
Header uniformHeader(Rng& rng);
// How many consecutive packets carry the next header, 1 to `remaining`.
std::uint64_t runLength(Locality locality, std::uint64_t remaining, Rng& rng);

// Writes options.packets lines.  The seventh number is the 0-based index of
// the rule a header came from, or the rule count for a header drawn at random.
void writeTrace(const std::vector<GenRule>& rules, const GenOptions& options, Rng& rng,
                OutFile& out);

}  // namespace gen
