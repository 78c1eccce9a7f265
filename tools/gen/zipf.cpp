#include "tools/gen/zipf.h"

#include <cmath>

namespace gen {

namespace {

// ln 2 split so that a whole multiple of the high part up to 2^11 is exact.
constexpr double LN2_HI = 6.93147180369123816490e-01;
constexpr double LN2_LO = 1.90821492927058770002e-10;
constexpr double INV_LN2 = 1.44269504088896338700e+00;
constexpr double SQRT_HALF = 0.70710678118654752440;
// Enough terms for the last one to fall below 2^-53 of the first: the
// logarithm's series runs in z^2 <= 0.0295, the exponential's in |r| <= 0.347.
constexpr int LOG_TERMS = 11;
constexpr int EXP_TERMS = 16;
// Below e^-700 a weight is too small to matter next to the top flow's 1, and
// the result stays a normal number, whose scaling by ldexp is exact.
constexpr double EXP_FLOOR = -700.0;

}  // namespace

double portableLog(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // exact: x = m * 2^exponent, m in [0.5, 1)
  if (m < SQRT_HALF) {
    m *= 2.0;
    --exponent;
  }
  // ln m = 2 atanh z = 2 (z + z^3/3 + z^5/5 + ...), with z small for m near 1.
  const double z = (m - 1.0) / (m + 1.0);
  const double z2 = z * z;
  double series = 1.0 / (2 * LOG_TERMS + 1);
  for (int j = LOG_TERMS - 1; j >= 0; --j) series = 1.0 / (2 * j + 1) + z2 * series;
  const double e = exponent;
  return e * LN2_HI + (e * LN2_LO + 2.0 * z * series);
}

double portableExp(double x) {
  if (x < EXP_FLOOR) return 0.0;
  // e^x = 2^n e^r with |r| <= ln 2 / 2.
  const double n = std::floor(x * INV_LN2 + 0.5);
  const double r = (x - n * LN2_HI) - n * LN2_LO;
  double series = 1.0;
  for (int j = EXP_TERMS; j >= 1; --j) series = 1.0 + r * series / j;
  return std::ldexp(series, static_cast<int>(n));
}

AliasTable zipfTable(std::uint32_t flows, double exponent) {
  std::vector<double> share(flows);
  double total = 0.0;
  for (std::uint32_t k = 0; k < flows; ++k) {
    share[k] = portableExp(-exponent * portableLog(k + 1.0));
    total += share[k];
  }
  // Vose's construction: shares scaled to a mean of 1; each flow below 1 is
  // topped up from one above, which then owes that much less.
  std::vector<std::uint32_t> small;
  std::vector<std::uint32_t> large;
  for (std::uint32_t k = 0; k < flows; ++k) {
    share[k] = share[k] * flows / total;
    (share[k] < 1.0 ? small : large).push_back(k);
  }
  AliasTable table;
  table.keep.assign(flows, 1.0);
  table.alias.resize(flows);
  for (std::uint32_t k = 0; k < flows; ++k) table.alias[k] = k;
  while (!small.empty() && !large.empty()) {
    const std::uint32_t low = small.back();
    small.pop_back();
    const std::uint32_t high = large.back();
    table.keep[low] = share[low];
    table.alias[low] = high;
    share[high] = (share[high] + share[low]) - 1.0;
    if (share[high] < 1.0) {
      large.pop_back();
      small.push_back(high);
    }
  }
  // What is left is 1 up to rounding and keeps itself.
  return table;
}

std::uint32_t drawFlow(const AliasTable& table, Rng& rng) {
  const auto k = static_cast<std::uint32_t>(below(rng, table.keep.size()));
  return unitReal(rng) < table.keep[k] ? k : table.alias[k];
}

}  // namespace gen
