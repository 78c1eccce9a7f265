// Every packet's match, as the real program writes it to "displayFile.txt",
// against a brute-force scan of the ordered rules made here from the filter
// file itself: the lowest-numbered rule containing the packet in all five
// fields, a rule with protocol mask 0 matching every protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/fields.h"
#include "support/prng.h"
#include "support/run_program.h"

namespace {

using testsupport::Prng;

namespace fs = std::filesystem;

struct RefRule {
  std::uint32_t src[2], des[2], sp[2], dp[2];
  std::uint32_t protocol = 0;
  bool anyProtocol = false;
  int prefixSum = 0;
};

struct RefPacket {
  std::uint32_t src, des, sp, dp, protocol;
};

// "a.b.c.d/len" (a leading "@" allowed) as its closed address range.
void parsePrefix(std::string token, std::uint32_t range[2], int& length) {
  if (!token.empty() && token[0] == '@') token.erase(0, 1);
  unsigned a = 0, b = 0, c = 0, d = 0;
  int len = 0;
  EXPECT_EQ(std::sscanf(token.c_str(), "%u.%u.%u.%u/%d", &a, &b, &c, &d, &len), 5) << token;
  const std::uint32_t address = (a << 24) | (b << 16) | (c << 8) | d;
  const std::uint32_t mask = len == 0 ? 0 : ~std::uint32_t{0} << (32 - len);
  range[0] = address & mask;
  range[1] = address | ~mask;
  length += len;
}

std::vector<RefRule> readRulesInOrder(const fs::path& file) {
  std::istringstream in(testsupport::readFile(file));
  std::vector<RefRule> rules;
  std::string t[10];
  while (in >> t[0] >> t[1] >> t[2] >> t[3] >> t[4] >> t[5] >> t[6] >> t[7] >> t[8] >> t[9]) {
    RefRule r;
    parsePrefix(t[0], r.src, r.prefixSum);
    parsePrefix(t[1], r.des, r.prefixSum);
    r.sp[0] = static_cast<std::uint32_t>(std::stol(t[2]));
    r.sp[1] = static_cast<std::uint32_t>(std::stol(t[4]));
    r.dp[0] = static_cast<std::uint32_t>(std::stol(t[5]));
    r.dp[1] = static_cast<std::uint32_t>(std::stol(t[7]));
    r.protocol = static_cast<std::uint32_t>(std::stoul(t[8].substr(2, 2), nullptr, 16));
    r.anyProtocol = std::stoul(t[8].substr(7, 2), nullptr, 16) == 0;
    rules.push_back(r);
  }
  std::stable_sort(rules.begin(), rules.end(),
                   [](const RefRule& a, const RefRule& b) { return a.prefixSum > b.prefixSum; });
  return rules;
}

std::vector<RefPacket> readPackets(const fs::path& file) {
  std::istringstream in(testsupport::readFile(file));
  std::vector<RefPacket> trace;
  RefPacket p{};
  std::uint32_t extra1 = 0, extra2 = 0;
  while (in >> p.src >> p.des >> p.sp >> p.dp >> p.protocol >> extra1 >> extra2) trace.push_back(p);
  return trace;
}

bool inRange(std::uint32_t value, const std::uint32_t range[2]) {
  return range[0] <= value && value <= range[1];
}

std::string bruteForceMatch(const std::vector<RefRule>& rules, const RefPacket& p) {
  for (std::size_t k = 0; k < rules.size(); ++k) {
    const RefRule& r = rules[k];
    if (inRange(p.src, r.src) && inRange(p.des, r.des) && inRange(p.sp, r.sp) &&
        inRange(p.dp, r.dp) && (r.anyProtocol || r.protocol == p.protocol)) {
      return std::string("R").append(std::to_string(k));
    }
  }
  return "not maching";
}

// Runs the program in `dir` with `arguments` and compares every packet's
// "finall" line.
void expectMatchesOfBruteForce(const fs::path& dir, const std::string& arguments = "") {
  const std::vector<RefRule> rules = readRulesInOrder(dir / "MyFilters.txt");
  const std::vector<RefPacket> trace = readPackets(dir / "MyFilters_trace.txt");
  ASSERT_FALSE(trace.empty());

  const testsupport::RunResult run = testsupport::runIn(dir, SPLAYCLS_EXE, 60, arguments);
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  std::istringstream display(testsupport::readFile(dir / "displayFile.txt"));
  std::string line;
  std::size_t j = 0, mismatches = 0, matched = 0;
  while (std::getline(display, line)) {
    if (line.rfind("finall", 0) != 0) continue;
    ASSERT_LT(j, trace.size()) << "more finall lines than packets";
    const std::string expected = bruteForceMatch(rules, trace[j]);
    ++j;
    if (expected != "not maching") ++matched;
    const std::string want = "finallPacket " + std::to_string(j) + ": " + expected;
    if (line != want && ++mismatches <= 10)
      ADD_FAILURE() << "got \"" << line << "\", want \"" << want << "\"";
  }
  EXPECT_EQ(j, trace.size()) << "one finall line per packet";
  EXPECT_EQ(mismatches, 0u);
  // A trace that matches nothing would prove little.
  EXPECT_GT(matched, trace.size() / 2);
}

struct GenRule {
  std::uint32_t src[2], des[2], sp[2], dp[2];
  int srcLen, desLen;
  std::uint32_t protocol;  // 256: any protocol
};

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// A prefix of a few shared base addresses, so that rules nest and overlap.
void makePrefix(Prng& rng, const std::vector<std::uint32_t>& bases, std::uint32_t range[2],
                int& length) {
  static const int lengths[] = {0, 1, 8, 12, 16, 20, 24, 28, 31, 32, 32, 32};
  length = lengths[rng.below(std::size(lengths))];
  std::uint32_t address = bases[rng.below(static_cast<std::uint32_t>(bases.size()))];
  if (rng.chance(30)) address ^= rng.below(1u << 12);
  const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
  range[0] = address & mask;
  range[1] = address | ~mask;
}

void makePorts(Prng& rng, std::uint32_t range[2]) {
  static const std::uint32_t common[] = {0, 53, 80, 443, 1023, 1024, 8080, 65535};
  switch (rng.below(4)) {
    case 0:
      range[0] = 0, range[1] = 65535;
      break;
    case 1:
      range[0] = range[1] = common[rng.below(std::size(common))];
      break;
    case 2:
      range[0] = rng.below(65536), range[1] = range[0];
      break;
    default:
      range[0] = rng.below(65536), range[1] = rng.between(range[0], 65535);
      break;
  }
}

std::uint32_t pick(Prng& rng, const std::uint32_t range[2]) {
  switch (rng.below(3)) {
    case 0:
      return range[0];
    case 1:
      return range[1];
    default:
      return rng.between(range[0], range[1]);
  }
}

void writeGeneratedSet(const fs::path& dir, std::uint64_t seed, std::size_t ruleCount,
                       std::size_t packetCount) {
  Prng rng{seed};
  std::vector<std::uint32_t> bases;
  for (int i = 0; i < 12; ++i) bases.push_back(static_cast<std::uint32_t>(rng.next()));
  static const std::uint32_t protocols[] = {6, 6, 6, 17, 1, 256};

  std::vector<GenRule> rules(ruleCount);
  std::ostringstream filters;
  for (GenRule& r : rules) {
    makePrefix(rng, bases, r.src, r.srcLen);
    makePrefix(rng, bases, r.des, r.desLen);
    makePorts(rng, r.sp);
    makePorts(rng, r.dp);
    r.protocol = protocols[rng.below(std::size(protocols))];
    char protocol[16];
    if (r.protocol == 256) {
      std::snprintf(protocol, sizeof protocol, "0x00/0x00");
    } else {
      std::snprintf(protocol, sizeof protocol, "0x%02x/0xFF", r.protocol);
    }
    filters << '@' << dotted(r.src[0]) << '/' << r.srcLen << '\t' << dotted(r.des[0]) << '/'
            << r.desLen << '\t' << r.sp[0] << " : " << r.sp[1] << '\t' << r.dp[0] << " : "
            << r.dp[1] << '\t' << protocol << "\t0x0000/0x0000\t\n";
  }

  static const std::uint32_t packetProtocols[] = {0, 1, 6, 17, 255};
  std::string trace;
  for (std::size_t i = 0; i < packetCount; ++i) {
    std::uint32_t v[5];
    if (rng.chance(15)) {
      v[0] = bases[rng.below(12)] ^ rng.below(1u << 16);
      v[1] = static_cast<std::uint32_t>(rng.next());
      v[2] = rng.below(65536);
      v[3] = rng.below(65536);
      v[4] = packetProtocols[rng.below(5)];
    } else {
      const GenRule& r = rules[rng.below(static_cast<std::uint32_t>(ruleCount))];
      v[0] = pick(rng, r.src);
      v[1] = pick(rng, r.des);
      v[2] = pick(rng, r.sp);
      v[3] = pick(rng, r.dp);
      v[4] = r.protocol == 256 ? packetProtocols[rng.below(5)] : r.protocol;
    }
    for (std::uint32_t x : v) trace += std::to_string(x) + "\t";
    trace += "0\t0\n";
  }
  testsupport::writeFile(dir / "MyFilters.txt", filters.str());
  testsupport::writeFile(dir / "MyFilters_trace.txt", trace);
}

// The default capacity when it holds the set, else the set's own (fit).
std::string capacityFor(std::size_t rules) {
  return rules > DEFAULT_MAX_RULES ? "--max-rules fit" : "";
}

TEST(Oracle, GeneratedSetsMatchTheBruteForceScan) {
  struct Set {
    std::uint64_t seed;
    std::size_t rules, packets;
  };
  for (const Set& set :
       {Set{1, 485, 3000}, Set{2, 485, 2000}, Set{3, 200, 1500}, Set{4, 37, 800}, Set{5, 3, 100}}) {
    SCOPED_TRACE("seed " + std::to_string(set.seed));
    testsupport::ScratchDir dir("oracle");
    writeGeneratedSet(dir.path, set.seed, set.rules, set.packets);
    expectMatchesOfBruteForce(dir.path, capacityFor(set.rules));
  }
}

// A set of 10,000 rules, whose rule lists run to thousands of tokens, so the
// trace is short.
TEST(Oracle, LargeGeneratedSetMatchesTheBruteForceScan) {
  testsupport::ScratchDir dir("oracle-large");
  writeGeneratedSet(dir.path, 6, 10000, 1000);
  expectMatchesOfBruteForce(dir.path, "--max-rules 10000");
}

// The shared sets, each in a run of capacity 10,000 when the default does not
// hold it (as the large sets are studied).  A packet's display lists
// every rule of each field's node, about rules / 7 of them on average in the
// larger sets, so the traces of those are sampled: every k-th packet, k =
// rules / 1000, which keeps each display file near 150 MB.
struct SharedSet {
  const char* name;
  std::size_t rules;
};

void PrintTo(const SharedSet& set, std::ostream* out) {
  *out << set.name;
}

class SharedSetOracle : public ::testing::TestWithParam<SharedSet> {};

TEST_P(SharedSetOracle, MatchesTheBruteForceScan) {
  const SharedSet& set = GetParam();
  const fs::path shared = testsupport::sharedDataDir();
  if (shared.empty() || !fs::exists(shared / set.name / "MyFilters.txt")) {
    GTEST_SKIP() << "no shared data set here";
  }
  testsupport::ScratchDir dir(std::string("oracle-") + set.name);
  fs::copy_file(shared / set.name / "MyFilters.txt", dir / "MyFilters.txt");
  const std::size_t stride = std::max<std::size_t>(1, set.rules / 1000);
  std::istringstream trace(testsupport::readFile(shared / set.name / "MyFilters_trace.txt"));
  std::string sampled;
  std::size_t j = 0;
  for (std::string line; std::getline(trace, line); ++j) {
    if (j % stride == 0) sampled += line + "\n";
  }
  testsupport::writeFile(dir / "MyFilters_trace.txt", sampled);
  expectMatchesOfBruteForce(dir.path, set.rules > DEFAULT_MAX_RULES ? "--max-rules 10000" : "");
}

INSTANTIATE_TEST_SUITE_P(Shared, SharedSetOracle,
                         ::testing::Values(SharedSet{"acl1", 485}, SharedSet{"acl1_1K", 1000},
                                           SharedSet{"fw1_1K", 1000}, SharedSet{"ipc1_1K", 1000},
                                           SharedSet{"acl1_5K", 5000}, SharedSet{"fw1_5K", 5000},
                                           SharedSet{"ipc1_5K", 5000}, SharedSet{"acl1_10K", 10000},
                                           SharedSet{"fw1_10K", 10000},
                                           SharedSet{"ipc1_10K", 10000}),
                         [](const ::testing::TestParamInfo<SharedSet>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
