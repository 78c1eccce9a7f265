// The check behind --verify: a wrong match is counted and named.
#include "experiment/verify.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// A TCP-only rule the packet misses, then a rule that takes every packet:
// the scan finds R1.
MatchTable twoRules() {
  MatchTable table{{}, RuleBitmap(capacityFor(DEFAULT_MAX_RULES))};
  RuleBox tcpOnly;
  tcpOnly.srcHigh = tcpOnly.desHigh = tcpOnly.spHigh = tcpOnly.dpHigh = 0xFFFFFFFFu;
  tcpOnly.protocol = 6;
  RuleBox any = tcpOnly;
  any.anyProtocol = true;
  table.rules = {tcpOnly, any};
  table.anyProtocol.set(1);
  return table;
}

TEST(Verify, CountsEveryMismatchAndNamesTheFirstTen) {
  const MatchTable table = twoRules();
  const packetHeader udp{0x0A010203, 0x08080808, 5, 53, 17, 0, 0};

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
