// The widths the tests make trees and bitmaps at.
#pragma once

#include <cstddef>
#include <vector>

#include "core/fields.h"

namespace testsupport {

// Widths that meet the word boundaries from both sides: one rule, less than
// a word, the default, one word and one bit, and the large sets' size.
inline const std::vector<std::size_t> TEST_CAPACITIES = {1, 8, 64, 65, 485, 10000};

// The width a run makes its bitmaps at without --max-rules.
inline constexpr RuleCapacity DEFAULT_WIDTH = capacityFor(DEFAULT_MAX_RULES);

}  // namespace testsupport
