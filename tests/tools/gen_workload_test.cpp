// splaycls-gen's working set, popularity and burst presets, measured on the
// traces it writes over several seeds: the skew is a property of the options,
// not of the seed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/gen_support.h"

namespace {

using namespace gentest;

constexpr int SEEDS = 5;

// Share of the packets that fall on the `top` headers with the most packets.
double topShare(const std::vector<std::size_t>& counts, std::size_t top, std::size_t total) {
  std::size_t sum = 0;
  for (std::size_t k = 0; k < top && k < counts.size(); ++k) sum += counts[k];
  return static_cast<double>(sum) / static_cast<double>(total);
}

// Share of packets identical to the packet before them.
double repeatShare(const std::vector<packetHeader>& packets) {
  std::size_t repeats = 0;
  for (std::size_t i = 1; i < packets.size(); ++i)
    repeats += headerOf(packets[i - 1]) == headerOf(packets[i]);
  return static_cast<double>(repeats) / static_cast<double>(packets.size());
}

std::vector<packetHeader> traceOf(const std::string& args) {
  ScratchDir dir("gen-skew");
  const RunResult run = runGen(dir.path, args);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return readTraceText(readFile(dir / TRACE_FILE_NAME));
}

// The skew table of docs/workloads.md: per cent of 100,000 packets on the most
// popular 1 % and 10 % of K flows, each seed within one point.
TEST(GeneratorWorkload, ZipfSkewIsThatOfTheTableForEverySeed) {
  struct Row {
    const char* zipf;
    std::size_t flows;
    double top1;  // per cent
    double top10;
  };
  const std::vector<Row> table = {
      {"0", 100, 1.1, 10.5},    {"0", 1000, 1.3, 11.8},    {"0", 10000, 1.9, 15.9},
      {"0.5", 100, 5.3, 26.9},  {"0.5", 1000, 8.1, 30.1},  {"0.5", 10000, 9.4, 32.1},
      {"1", 100, 19.2, 56.4},   {"1", 1000, 39.0, 69.2},   {"1", 10000, 53.0, 76.9},
      {"1.5", 100, 41.5, 82.6}, {"1.5", 1000, 78.3, 94.7}, {"1.5", 10000, 93.1, 98.7},
  };
  constexpr double TOLERANCE = 1.0;  // percentage points
  constexpr std::size_t PACKETS = 100000;
  for (const Row& row : table) {
    for (int seed = 1; seed <= SEEDS; ++seed) {
      const std::string args = "--rules 10000 --packets 100000 --flows " +
                               std::to_string(row.flows) + " --zipf " + row.zipf + " --seed " +
                               std::to_string(seed);
      SCOPED_TRACE(args);
      const std::vector<packetHeader> packets = traceOf(args);
      ASSERT_EQ(packets.size(), PACKETS);
      const std::vector<std::size_t> counts = countsByHeader(packets);
      EXPECT_LE(counts.size(), row.flows);
      EXPECT_NEAR(100 * topShare(counts, row.flows / 100, PACKETS), row.top1, TOLERANCE);
      EXPECT_NEAR(100 * topShare(counts, row.flows / 10, PACKETS), row.top10, TOLERANCE);
    }
  }
}

// The working set is drawn before and apart from the popularity: the flows
// of a seed are the same whatever --zipf, --packets and --locality, each is a
// header inside the rule it names, and a uniform trace long enough meets
// every one of them.
TEST(GeneratorWorkload, FlowsAreKDistinctHeadersInsideTheirRules) {
  for (int seed = 1; seed <= SEEDS; ++seed) {
    SCOPED_TRACE(seed);
    const std::string common = "--rules 300 --flows 400 --seed " + std::to_string(seed);
    ScratchDir uniformDir("gen-flows-uniform");
    const Workload uniform = generateAndRead(uniformDir, common + " --packets 20000");
    std::set<FiveTuple> flows;
    for (const packetHeader& p : uniform.packets) {
      ASSERT_LT(p.extra2, uniform.src.size());
      EXPECT_TRUE(contains(uniform, p.extra2, p)) << "rule " << p.extra2;
      flows.insert(headerOf(p));
    }
    EXPECT_EQ(flows.size(), 400u);

    ScratchDir skewedDir("gen-flows-skewed");
    const Workload skewed =
        generateAndRead(skewedDir, common + " --zipf 1.3 --locality steady --packets 5000");
    EXPECT_EQ(readFile(skewedDir / FILTER_FILE_NAME), readFile(uniformDir / FILTER_FILE_NAME));
    for (const packetHeader& p : skewed.packets)
      ASSERT_EQ(flows.count(headerOf(p)), 1u) << "a header outside the working set";
  }
}

// --zipf alone: one flow per rule, and packets drawn independently, so a
// header follows itself only as often as chance has it; --locality given as
// well turns every draw into a burst.
TEST(GeneratorWorkload, ZipfImpliesNoBurstsUnlessALocalityIsGiven) {
  ScratchDir dir("gen-zipf-default");
  const RunResult run = runGen(dir.path, "--zipf 0 --packets 20000");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("(flows 485, zipf 0, locality none, miss 0, seed 1)"), std::string::npos)
      << run.out;
  const std::vector<packetHeader> plain = readTraceText(readFile(dir / TRACE_FILE_NAME));
  EXPECT_EQ(countsByHeader(plain).size(), 485u);
  EXPECT_LT(repeatShare(plain), 0.01);
  EXPECT_GT(repeatShare(traceOf("--zipf 0 --packets 20000 --locality high")), 0.5);
  EXPECT_GT(repeatShare(traceOf("--flows 50 --packets 20000 --locality steady")), 0.8);
}

// The steady preset holds its repeat share of 7/8 within half a point on
// every seed, and no header takes a large share; high, by contrast, swings
// from seed to seed (the burst table of docs/workloads.md).
TEST(GeneratorWorkload, SteadyBurstsRepeatSevenEighthsOnEverySeed) {
  for (int seed = 1; seed <= SEEDS; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<packetHeader> packets =
        traceOf("--locality steady --packets 100000 --seed " + std::to_string(seed));
    EXPECT_NEAR(repeatShare(packets), 0.875, 0.005);
    EXPECT_LT(topShare(countsByHeader(packets), 1, packets.size()), 0.005);
  }
}

// With a working set, --miss still takes its share of the packets as fresh
// random headers: none of them is a flow, and each names the rule count.
TEST(GeneratorWorkload, MissesLieOutsideTheWorkingSet) {
  ScratchDir dir("gen-flows-miss");
  const Workload w = generateAndRead(dir, "--rules 100 --flows 50 --zipf 1 --miss 0.25");
  std::set<FiveTuple> flows;
  std::size_t misses = 0;
  for (const packetHeader& p : w.packets) {
    if (p.extra2 == w.src.size()) continue;
    EXPECT_TRUE(contains(w, p.extra2, p));
    flows.insert(headerOf(p));
  }
  for (const packetHeader& p : w.packets) {
    if (p.extra2 != w.src.size()) continue;
    ++misses;
    EXPECT_EQ(flows.count(headerOf(p)), 0u);
  }
  EXPECT_LE(flows.size(), 50u);
  EXPECT_NEAR(static_cast<double>(misses) / static_cast<double>(w.packets.size()), 0.25, 0.03);
}

// A rule has at most 32 corners; more flows than that cannot all differ, and
// the generator says how many do.
TEST(GeneratorWorkload, TooFewCornersAreReported) {
  ScratchDir dir("gen-flows-few");
  const RunResult run = runGen(dir.path, "--rules 1 --flows 100 --packets 3000");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const Workload w = generateAndRead(dir, "--rules 1 --flows 100 --packets 3000");
  const std::size_t distinct = countsByHeader(w.packets).size();
  EXPECT_LE(distinct, 32u);
  EXPECT_NE(
      run.out.find("only " + std::to_string(distinct) + " of the 100 flows are distinct headers"),
      std::string::npos)
      << run.out;
}

}  // namespace
