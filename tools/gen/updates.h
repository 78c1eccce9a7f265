// The update-stream model: a filter set that starts with a share of the
// rules, then a stream whose lines insert a rule that is not live, delete a
// live one, or carry a packet drawn from the rules live at that line.
//
// Rule IDs: the initial rules are 1 to N in the order of the filter file
// written, and each insertion takes the next ID, so a rule deleted and
// inserted again comes back under a new ID.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gen/options.h"
#include "tools/gen/out_file.h"
#include "tools/gen/random.h"
#include "tools/gen/rules.h"

namespace gen {

// The 0-based indices of the initial rules, in source order: the share
// rounded to the nearest whole number of rules, at least one.
std::vector<std::uint32_t> chooseInitial(std::size_t ruleCount, double share, Rng& rng);

struct StreamTally {
  std::uint64_t inserts = 0;
  std::uint64_t deletes = 0;
  std::uint64_t packets = 0;
  std::uint64_t switched = 0;  // updates drawn as one kind and written as the other
  std::uint64_t liveAtEnd = 0;
};

// Writes options.ops lines.  A line is an update with probability
// options.updateShare, an update an insertion with options.insertShare; an
// insertion drawn with every rule live is written as a deletion, and a
// deletion with none live as an insertion.  A packet's seventh number is the
// ID of the live rule its header came from, 0 for a header drawn at random.
StreamTally writeUpdateStream(const std::vector<GenRule>& rules,
                              const std::vector<std::uint32_t>& initial, const GenOptions& options,
                              Rng& rng, OutFile& out);

}  // namespace gen
