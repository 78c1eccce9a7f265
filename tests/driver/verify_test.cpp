// The check behind --verify: a wrong match is counted and named.
#include "driver/verify.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

TEST(Verify, CountsEveryMismatchAndNamesTheFirstTen) {
  std::vector<Rule> src;
  std::vector<Rule> des;
  std::istringstream in(kRules);
  ASSERT_EQ(readRules(in, src, des), "");
  const MatchTable table = buildMatchTable(src, des);
  const packetHeader udp{address(10, 1, 2, 3), address(8, 8, 8, 8), 5, 53, 17, 0, 0};

  VerifyTally tally;
  std::ostringstream err;
  verifyPacket(tally, table, 0, udp, 1, err);
  EXPECT_EQ(err.str(), "");
  verifyPacket(tally, table, 6, udp, 2, err);
  EXPECT_EQ(err.str(), "verify: packet 7: classified as R2, the first-match scan finds R1\n");
  verifyPacket(tally, table, 7, udp, NO_RULE, err);
  EXPECT_NE(
      err.str().find("verify: packet 8: classified as no rule, the first-match scan finds R1\n"),
      std::string::npos)
      << err.str();
  for (std::size_t k = 8; k < 20; ++k) verifyPacket(tally, table, k, udp, 0, err);
  EXPECT_EQ(tally.checked, 15u);
  EXPECT_EQ(tally.mismatches, 14u);
  std::size_t named = 0;
  for (std::size_t at = err.str().find("verify: packet"); at != std::string::npos;
       at = err.str().find("verify: packet", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, NAMED_MISMATCHES);

  std::ostringstream result;
  writeVerifyResult(tally, result);
  writeVerifyResult({1, 1}, result);
  EXPECT_EQ(result.str(),
            "verify: 15 packets checked, 14 mismatches\nverify: 1 packets checked, 1 mismatch\n");
}

}  // namespace
