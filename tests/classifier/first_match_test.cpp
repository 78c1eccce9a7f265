// The containment test and the first-match scan over the ordered rules, on
// hand-picked boundary packets, and the match table they read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "support/capacity.h"

namespace {

// In this order: a TCP rule, a narrower-source UDP rule for port 53, and a
// rule that takes every packet.
const char* const kRules =
    "@10.0.0.0/8\t192.168.1.0/24\t1024 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\t\n"
    "@10.1.0.0/16\t0.0.0.0/0\t0 : 65535\t53 : 53\t0x11/0xFF\t0x0000/0x0000\t\n"
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n";

constexpr std::uint32_t address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

struct ScanCase {
  const char* what;
  packetHeader packet;
  std::size_t first;       // over all three rules
  std::size_t firstOfTwo;  // over the first two alone
};

TEST(FirstMatch, ScanFindsTheFirstRuleThatHoldsThePacket) {
  std::vector<Rule> src;
  std::vector<Rule> des;
  std::istringstream in(kRules);
  ASSERT_EQ(readRules(in, src, des), "");
  const std::uint32_t inside = address(10, 1, 2, 3);
  const std::uint32_t server = address(192, 168, 1, 9);
  const ScanCase cases[] = {
      {"all of the TCP rule", {inside, server, 2000, 80, 6, 0, 0}, 0, 0},
      {"lowest source port of the TCP rule", {inside, server, 1024, 80, 6, 0, 0}, 0, 0},
      {"one below it", {inside, server, 1023, 80, 6, 0, 0}, 2, NO_RULE},
      {"destination port one above", {inside, server, 2000, 81, 6, 0, 0}, 2, NO_RULE},
      {"last address of the /24", {inside, address(192, 168, 1, 255), 2000, 80, 6, 0, 0}, 0, 0},
      {"first address past it", {inside, address(192, 168, 2, 0), 2000, 80, 6, 0, 0}, 2, NO_RULE},
      {"UDP to port 53", {inside, address(8, 8, 8, 8), 5, 53, 17, 0, 0}, 1, 1},
      {"TCP to port 53", {inside, address(8, 8, 8, 8), 5, 53, 6, 0, 0}, 2, NO_RULE},
      {"outside 10.1/16", {address(10, 2, 0, 0), address(8, 8, 8, 8), 5, 53, 17, 0, 0}, 2, NO_RULE},
      {"any protocol takes 255", {0, 0, 0, 0, 255, 0, 0}, 2, NO_RULE},
  };
  const MatchTable all = buildMatchTable(src, des, testsupport::DEFAULT_WIDTH);
  const MatchTable firstTwo = buildMatchTable(
      {src.begin(), src.begin() + 2}, {des.begin(), des.begin() + 2}, testsupport::DEFAULT_WIDTH);
  for (const ScanCase& c : cases) {
    EXPECT_EQ(scanFirstMatch(all, c.packet), c.first) << c.what;
    EXPECT_EQ(scanFirstMatch(firstTwo, c.packet), c.firstOfTwo) << c.what;
  }
}

TEST(MatchTable, AnyProtocolRulesAndPortsAsTheTreesGotThem) {
  std::vector<Rule> src(3), des(3);
  src[0].protocol = 6;
  src[0].protocolMask = 0xff;
  src[1].protocolMask = 0;
  src[2].protocol = 17;
  src[2].protocolMask = 0xff;
  src[2].spLow = -1;  // a negative port becomes the unsigned key the sp tree holds
  src[2].spHigh = -1;
  const MatchTable table = buildMatchTable(src, des, testsupport::DEFAULT_WIDTH);
  ASSERT_EQ(table.rules.size(), 3u);
  EXPECT_EQ(table.anyProtocol.count(), 1u);
  EXPECT_TRUE(table.anyProtocol.test(1));
  EXPECT_EQ(table.rules[2].spLow, 0xFFFFFFFFu);
  EXPECT_TRUE(ruleContains(table.rules[1], {0, 0, 0, 0, 255, 0, 0}));
  EXPECT_FALSE(ruleContains(table.rules[0], {0, 0, 0, 0, 17, 0, 0}));
}

}  // namespace
