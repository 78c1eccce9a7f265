// Popularity of the flows: an exact Zipf law over K flows, sampled through an
// alias table, so every packet costs one uniform index and one real draw
// however large K is.
//
// The weights k^-S are computed with a logarithm and an exponential written
// out here from additions, multiplications and divisions alone.  Those are
// rounded the same way by every IEEE-754 machine (the build keeps the compiler
// from fusing them), while the maths library's pow() is not, so a seed gives
// the same flows on every platform.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gen/random.h"

namespace gen {

// Natural logarithm of x >= 1 and e^x for x <= 0, to within a few units in
// the last place, the same bits on every machine.
double portableLog(double x);
double portableExp(double x);

// Walker's alias table: flow i is kept with probability keep[i], else its
// alias is taken.
struct AliasTable {
  std::vector<double> keep;
  std::vector<std::uint32_t> alias;
};

// P(flow k) proportional to (k + 1)^-exponent for k = 0 .. flows - 1, so flow
// 0 is the most popular; exponent 0 makes all flows equally likely.
AliasTable zipfTable(std::uint32_t flows, double exponent);
std::uint32_t drawFlow(const AliasTable& table, Rng& rng);

}  // namespace gen
