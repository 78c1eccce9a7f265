// The tails of per-packet figures: exact percentiles of counts by nearest
// rank, and the duration histogram's buckets within 1 % of their values.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/distribution.h"

namespace {

struct CountCase {
  const char* name;
  std::vector<std::uint64_t> values;
  Tails expected;
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.name;
}

class CountTails : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountTails, AreTheNearestRanks) {
  const CountCase& c = GetParam();
  CountDistribution d;
  for (std::uint64_t v : c.values) addCount(d, v);
  const Tails t = tailsOf(d);
  EXPECT_DOUBLE_EQ(t.mean, c.expected.mean);
  EXPECT_EQ(t.p50, c.expected.p50);
  EXPECT_EQ(t.p90, c.expected.p90);
  EXPECT_EQ(t.p99, c.expected.p99);
  EXPECT_EQ(t.p99_9, c.expected.p99_9);
  EXPECT_EQ(t.max, c.expected.max);
}

std::vector<std::uint64_t> oneTo(std::uint64_t n) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t v = n; v >= 1; --v) values.push_back(v);
  return values;
}

// Worked by hand: ten values sorted 1 1 2 3 3 4 5 5 6 9 have ranks 5, 9, 10
// and 10; 1..1000 has ranks 500, 900, 990 and 999; 1..7 has ranks
// ceil(3.5) = 4, ceil(6.3) = 7, 7 and 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountTails,
    ::testing::Values(CountCase{"none", {}, {0, 0, 0, 0, 0, 0}},
                      CountCase{"one", {7}, {7, 7, 7, 7, 7, 7}},
                      CountCase{"ten", {3, 1, 4, 1, 5, 9, 2, 6, 5, 3}, {3.9, 3, 6, 9, 9, 9}},
                      CountCase{"one_to_seven", oneTo(7), {4, 4, 7, 7, 7, 7}},
                      CountCase{
                          "one_to_a_thousand", oneTo(1000), {500.5, 500, 900, 990, 999, 1000}},
                      CountCase{"zeros_and_a_peak",
                                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100000},
                                {100000.0 / 11, 0, 0, 100000, 100000, 100000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DurationHistogram, EveryValueIsWithinOnePercentOfItsBucketsMiddle) {
  std::size_t lastBucket = 0;
  for (std::uint64_t v = 0; v < (std::uint64_t{1} << 40); v = v < 300 ? v + 1 : v + v / 97 + 1) {
    const std::size_t bucket = durationBucket(v);
    ASSERT_LT(bucket, DurationHistogram::BUCKETS) << v;
    ASSERT_GE(bucket, lastBucket) << "buckets out of order at " << v;
    lastBucket = bucket;
    const double middle = durationBucketMiddle(bucket);
    if (v < DurationHistogram::SUB_BUCKETS) {
      ASSERT_EQ(middle, static_cast<double>(v));
    } else {
      ASSERT_LE(std::abs(middle - static_cast<double>(v)), static_cast<double>(v) / 256) << v;
    }
  }
  EXPECT_LT(durationBucket(~std::uint64_t{0}), DurationHistogram::BUCKETS);
}

// Worked by hand: 1000 ns lies in the bucket [1000, 1004) (width 4 from 512
// on), whose middle is 1001.5; 2992 in [2992, 3008) (width 16 from 2048 on),
// whose middle 2999.5 is above the maximum, so the quantile is clamped to
// it; a single value is then exact.
TEST(DurationHistogram, QuantilesAreBucketMiddlesClampedToTheExtremes) {
  DurationHistogram h;
  for (std::uint64_t ns : {2992, 1000, 2000, 1000}) addDuration(h, ns);
  const Tails t = tailsOf(h);
  EXPECT_EQ(t.mean, 1748);
  EXPECT_EQ(t.p50, 1001.5);
  EXPECT_EQ(t.p90, 2992);
  EXPECT_EQ(t.max, 2992);

  DurationHistogram single;
  addDuration(single, 123457);
  const Tails one = tailsOf(single);
  for (double q : {one.p50, one.p90, one.p99, one.p99_9, one.max}) EXPECT_EQ(q, 123457);

  const Tails none = tailsOf(DurationHistogram{});
  EXPECT_EQ(none.mean + none.p50 + none.max, 0);
}

}  // namespace
