#include "driver/verify.h"

#include <string>

namespace {

bool within(std::uint32_t value, std::int32_t low, std::int32_t high) {
  return static_cast<std::uint32_t>(low) <= value && value <= static_cast<std::uint32_t>(high);
}

bool ruleHolds(const Rule& s, const Rule& d, const packetHeader& p) {
  return s.low <= p.srcIp && p.srcIp <= s.high && d.low <= p.desIp && p.desIp <= d.high &&
         within(p.sp, s.spLow, s.spHigh) && within(p.dp, d.dpLow, d.dpHigh) &&
         (s.protocolMask == 0 || p.protocol == static_cast<std::uint32_t>(s.protocol));
}

// A rule as the display names it ("R" and its position), or "no rule".
std::string ruleName(std::size_t position) {
  if (position >= MAX_RULES) return "no rule";
  std::string name = "R";
  name += std::to_string(position);
  return name;
}

}  // namespace

std::size_t scanFirstMatch(const std::vector<Rule>& src, const std::vector<Rule>& des,
                           const packetHeader& packet) {
  for (std::size_t k = 0; k < src.size(); ++k) {
    if (ruleHolds(src[k], des[k], packet)) return k;
  }
  return MAX_RULES;
}

void verifyPacket(VerifyTally& tally, const std::vector<Rule>& src, const std::vector<Rule>& des,
                  std::size_t index, const packetHeader& packet, std::size_t match,
                  std::ostream& err) {
  ++tally.checked;
  const std::size_t expected = scanFirstMatch(src, des, packet);
  if (expected == match) return;
  if (++tally.mismatches <= NAMED_MISMATCHES) {
    err << "verify: packet " << index + 1 << ": classified as " << ruleName(match)
        << ", the first-match scan finds " << ruleName(expected) << "\n";
  }
}

void writeVerifyResult(const VerifyTally& tally, std::ostream& err) {
  err << "verify: " << tally.checked << " packets checked, " << tally.mismatches
      << (tally.mismatches == 1 ? " mismatch" : " mismatches") << "\n";
}
