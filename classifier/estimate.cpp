// The trees' memory before they are built.
#include <algorithm>
#include <array>

#include "classifier/classifier.h"

namespace {

// The most nodes any set of each size made in the rule-count scaling bench
// (bench/README.md, one run of each set with --max-rules fit): the generated
// sets up to 10,000 rules, ipc1_100K at 100,000, whose address trees keep
// nearly every endpoint.
struct MeasuredSize {
  std::uint64_t rules;
  std::uint64_t nodes;
};
constexpr std::array<MeasuredSize, 5> MOST_NODES_MEASURED = {{
    {485, 904},
    {1000, 1726},
    {5000, 8291},
    {10000, 16413},
    {100000, 291901},
}};

// Whether `a` makes more nodes a rule than `b`.
bool denser(const MeasuredSize& a, const MeasuredSize& b) {
  return a.nodes * b.rules > b.nodes * a.rules;
}

// Between two measured sizes the larger of their figures, as nodes per rule
// do not grow steadily with the rule count; beyond either end, that end's.
MeasuredSize densestAround(std::uint64_t rules) {
  const auto above = std::find_if(MOST_NODES_MEASURED.begin(), MOST_NODES_MEASURED.end(),
                                  [&](const MeasuredSize& size) { return size.rules >= rules; });
  if (above == MOST_NODES_MEASURED.end()) return MOST_NODES_MEASURED.back();
  if (above == MOST_NODES_MEASURED.begin() || above->rules == rules) return *above;
  return denser(*(above - 1), *above) ? *(above - 1) : *above;
}

}  // namespace

std::uint64_t estimatedTreeBytes(std::size_t rules, RuleCapacity width) {
  const MeasuredSize size = densestAround(rules);
  // Whole nodes, rounded up.
  const std::uint64_t nodes = (rules * size.nodes + size.rules - 1) / size.rules;
  return nodes * nodeBytes(width.words);
}
