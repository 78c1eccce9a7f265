// --compare: the trace classified once more after the run, by every policy
// of the classifier in lockstep, packet by packet, each from a fresh build
// of the same ordered rules, to see what splaying buys on this trace.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "classifier/classifier.h"

struct PolicyFigures {
  std::uint64_t differences = 0;  // packets whose rule differs from splay's
  CountDistribution visits;       // per packet; rules examined for linear
  std::array<CountDistribution, FIELD_COUNT> fieldVisits;  // not for linear
  DurationHistogram ns;                                    // one clock pair around each packet
  double buildMs = 0;           // the fresh build (and balancing), one clock pair
  std::uint64_t rotations = 0;  // splay only
};

struct CompareTally {
  std::array<PolicyFigures, POLICY_COUNT> policies;
};

// The first differences are named on `err` ("compare: packet N: ..."), the
// rest only counted.
inline constexpr std::uint64_t NAMED_DIFFERENCES = 10;

// Classifies every packet the cursor gives with every policy, in lockstep;
// nothing is kept per packet.  A pass that stops early leaves the reason in
// the cursor.  Whatever the policies' builds and lookups count goes into the
// run counters, which are restored afterwards, so no figure of the run
// changes.
CompareTally comparePolicies(TraceCursor& trace, const std::vector<Rule>& src,
                             const std::vector<Rule>& des, std::ostream& err);

// Packets whose rule differs from splay's, over the other policies.
std::uint64_t compareDifferences(const CompareTally& tally);

// "compare: N packets, differences from splay: frozen 0, balanced 0, linear 0".
void writeCompareResult(const CompareTally& tally, std::uint64_t packets, std::ostream& err);

// The CSV beside the JSON summary: a header and one line per policy.
std::string compareCsvText(const CompareTally& tally);
