// The run's rule capacity for one test: tests that make trees or bitmaps of
// another width set it for their scope, with no tree or bitmap alive across
// the change.
#pragma once

#include <cstddef>
#include <vector>

#include "core/fields.h"

namespace testsupport {

class ScopedCapacity {
 public:
  explicit ScopedCapacity(std::size_t rules) : saved_(ruleCapacity.rules) {
    setRuleCapacity(rules);
  }
  ~ScopedCapacity() { setRuleCapacity(saved_); }
  ScopedCapacity(const ScopedCapacity&) = delete;
  ScopedCapacity& operator=(const ScopedCapacity&) = delete;

 private:
  std::size_t saved_;
};

// Widths that meet the word boundaries from both sides: one rule, less than
// a word, the default, one word and one bit, and the large sets' size.
inline const std::vector<std::size_t> TEST_CAPACITIES = {1, 8, 64, 65, 485, 10000};

}  // namespace testsupport
