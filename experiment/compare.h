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

// The first differences are named on `err` ("compare: packet N: ..."), the
// rest only counted.
inline constexpr std::uint64_t NAMED_DIFFERENCES = 10;

// Classifies every packet the cursor gives with every policy, in lockstep,
// each with a classifier of its own built at `width`; nothing is kept per
// packet.  A pass that stops early leaves the reason in the cursor.  What the
// policies count stays in their own classifiers and figures.
CompareTally comparePolicies(TraceCursor& trace, const std::vector<Rule>& src,
                             const std::vector<Rule>& des, RuleCapacity width, std::ostream& err);

// Packets whose rule differs from splay's, over the other policies.
std::uint64_t compareDifferences(const CompareTally& tally);

// "compare: N packets, differences from splay: frozen 0, balanced 0, linear 0".
void writeCompareResult(const CompareTally& tally, std::uint64_t packets, std::ostream& err);
