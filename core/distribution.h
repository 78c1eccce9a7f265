// Distributions of per-packet figures, for their tails: a count kept exactly
// (one counter per value) and a duration kept in a fixed-size log-linear
// histogram.  Neither keeps anything per packet, so their memory does not
// grow with the trace: a count's table grows only with its largest value,
// and the histogram never grows.
//
// Percentiles are by nearest rank: the q-quantile of n values is the
// ceil(q * n)-th smallest (the first when that is 0), and every figure is 0
// without values.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// The figures of a distribution that a summary gives: the exact mean and
// five order statistics, max last.
struct Tails {
  double mean = 0;
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double p99_9 = 0;
  double max = 0;
};

// The ranks are per mille, so that they are worked out in integers.
inline constexpr std::array<std::uint64_t, 4> TAIL_PER_MILLE = {500, 900, 990, 999};

// The rank (1-based) of the per-mille quantile among `total` values.
constexpr std::uint64_t nearestRank(std::uint64_t total, std::uint64_t perMille) {
  const std::uint64_t rank = (total / 1000) * perMille + ((total % 1000) * perMille + 999) / 1000;
  return std::max<std::uint64_t>(rank, 1);
}

// Walks buckets in increasing order of value and fills the four quantiles of
// `tails` with value(bucket) of the bucket holding each rank.
template <typename Counts, typename Value>
void fillQuantiles(const Counts& counts, std::uint64_t total, Value value, Tails& tails) {
  std::array<double*, 4> targets = {&tails.p50, &tails.p90, &tails.p99, &tails.p99_9};
  std::size_t next = 0;
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < counts.size() && next < targets.size(); ++b) {
    seen += counts[b];
    while (next < targets.size() && seen >= nearestRank(total, TAIL_PER_MILLE[next])) {
      *targets[next++] = value(b);
    }
  }
}

// A per-packet count (node visits, rules examined), exactly.
struct CountDistribution {
  std::vector<std::uint64_t> perValue;  // index: the value
  std::uint64_t total = 0;              // values added
  std::uint64_t sum = 0;
};

inline void addCount(CountDistribution& d, std::uint64_t value) {
  if (value >= d.perValue.size()) {
    d.perValue.resize(std::max<std::size_t>(value + 1, d.perValue.size() * 2));
  }
  ++d.perValue[value];
  ++d.total;
  d.sum += value;
}

// Tails with only their mean filled in (all 0 without values).
inline Tails meanOnly(std::uint64_t sum, std::uint64_t total) {
  Tails tails;
  if (total != 0) tails.mean = static_cast<double>(sum) / static_cast<double>(total);
  return tails;
}

inline Tails tailsOf(const CountDistribution& d) {
  Tails tails = meanOnly(d.sum, d.total);
  if (d.total == 0) return tails;
  fillQuantiles(
      d.perValue, d.total, [](std::size_t v) { return static_cast<double>(v); }, tails);
  tails.max = tails.p99_9;
  for (std::size_t v = d.perValue.size(); v-- > 0;) {
    if (d.perValue[v] != 0) {
      tails.max = static_cast<double>(v);
      break;
    }
  }
  return tails;
}

// Durations in whole nanoseconds.  Below 2^SUB_BITS every value has its own
// bucket; above, each power of two is cut into 2^SUB_BITS equal buckets, so a
// bucket is at most 1/128 of its smallest value wide and its middle, which a
// quantile reports, is within 0.4 % of every value in it.  The quantiles are
// then clamped to the exact minimum and maximum.
struct DurationHistogram {
  static constexpr unsigned SUB_BITS = 7;
  static constexpr std::uint64_t SUB_BUCKETS = std::uint64_t{1} << SUB_BITS;
  static constexpr std::size_t BUCKETS = (64 - SUB_BITS + 1) * SUB_BUCKETS;
  std::vector<std::uint64_t> counts = std::vector<std::uint64_t>(BUCKETS);
  std::uint64_t total = 0;
  std::uint64_t sum = 0;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

constexpr std::size_t durationBucket(std::uint64_t ns) {
  constexpr unsigned SUB_BITS = DurationHistogram::SUB_BITS;
  if (ns < DurationHistogram::SUB_BUCKETS) return static_cast<std::size_t>(ns);
  const unsigned shift = static_cast<unsigned>(std::bit_width(ns)) - 1 - SUB_BITS;
  return static_cast<std::size_t>((shift + 1) * DurationHistogram::SUB_BUCKETS +
                                  ((ns >> shift) - DurationHistogram::SUB_BUCKETS));
}

// The middle of a bucket's values.
constexpr double durationBucketMiddle(std::size_t bucket) {
  const std::uint64_t sub = DurationHistogram::SUB_BUCKETS;
  if (bucket < sub) return static_cast<double>(bucket);
  const std::uint64_t shift = bucket / sub - 1;
  const std::uint64_t low = (sub + bucket % sub) << shift;
  const std::uint64_t width = std::uint64_t{1} << shift;
  return static_cast<double>(low) + static_cast<double>(width - 1) / 2;
}

inline void addDuration(DurationHistogram& h, std::uint64_t ns) {
  ++h.counts[durationBucket(ns)];
  h.min = h.total == 0 ? ns : std::min(h.min, ns);
  h.max = std::max(h.max, ns);
  ++h.total;
  h.sum += ns;
}

inline Tails tailsOf(const DurationHistogram& h) {
  Tails tails = meanOnly(h.sum, h.total);
  if (h.total == 0) return tails;
  fillQuantiles(h.counts, h.total, durationBucketMiddle, tails);
  for (double* q : {&tails.p50, &tails.p90, &tails.p99, &tails.p99_9}) {
    *q = std::clamp(*q, static_cast<double>(h.min), static_cast<double>(h.max));
  }
  tails.max = static_cast<double>(h.max);
  return tails;
}
