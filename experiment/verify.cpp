#include "experiment/verify.h"

#include <string>

std::string ruleName(std::size_t position) {
  if (position == NO_RULE) return "no rule";
  std::string name = "R";
  name += std::to_string(position);
  return name;
}

void verifyPacket(VerifyTally& tally, const MatchTable& table, std::size_t index,
                  const packetHeader& packet, std::size_t match, std::ostream& err) {
  ++tally.checked;
  const std::size_t expected = scanLiveFirstMatch(table, packet);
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
