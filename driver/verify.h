// --verify: every packet's rule checked against a plain first-match scan of
// the ordered rules, made from the rule records themselves rather than from
// the trees or the match table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "input/input.h"

// Position of the first ordered rule whose five fields contain the packet, or
// MAX_RULES when none does.  A rule with protocol mask 0 takes any protocol;
// ports compare as the trees hold them, as unsigned 32-bit values.
std::size_t scanFirstMatch(const std::vector<Rule>& src, const std::vector<Rule>& des,
                           const packetHeader& packet);

struct VerifyTally {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
};

// The first mismatches are named on `err` ("verify: packet N: ..."), the
// rest only counted.
inline constexpr std::uint64_t NAMED_MISMATCHES = 10;

void verifyPacket(VerifyTally& tally, const std::vector<Rule>& src, const std::vector<Rule>& des,
                  std::size_t index, const packetHeader& packet, std::size_t match,
                  std::ostream& err);
// "verify: N packets checked, M mismatches".
void writeVerifyResult(const VerifyTally& tally, std::ostream& err);
