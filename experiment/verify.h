// --verify: every packet's rule checked against the classifier's plain
// first-match scan of the ordered rules (with an update stream, of the rules
// live at that packet, in rank order), which tests every rule in order and
// never looks at the trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "classifier/classifier.h"

// The first mismatches are named on `err` ("verify: packet N: ..."), the
// rest only counted.
inline constexpr std::uint64_t NAMED_MISMATCHES = 10;

// A rule as the display names it ("R" and its position), or "no rule".
std::string ruleName(std::size_t position);

void verifyPacket(VerifyTally& tally, const MatchTable& table, std::size_t index,
                  const packetHeader& packet, std::size_t match, std::ostream& err);
// "verify: N packets checked, M mismatches".
void writeVerifyResult(const VerifyTally& tally, std::ostream& err);
