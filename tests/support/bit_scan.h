// Word-at-a-time scans of a rule set, for tests that list the rules a bitmap
// holds (the program reads bitmaps a word at a time where it needs them).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "tree/tree.h"

namespace testsupport {

// The first set bit at or after word w, or `size`.
inline std::size_t firstSetFromWord(RuleSpan bitmap, std::size_t w) {
  const std::size_t words = bitmapWords(bitmap.size);
  for (; w < words; ++w) {
    if (bitmap.words[w] != 0) {
      return w * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(bitmap.words[w]));
    }
  }
  return bitmap.size;
}

// Position of the first set bit, or `size` when none is set.
inline std::size_t firstSetBit(RuleSpan bitmap) {
  return firstSetFromWord(bitmap, 0);
}

// Position of the next set bit after `position`, or `size` when none is.
inline std::size_t nextSetBit(RuleSpan bitmap, std::size_t position) {
  // Also keeps position + 1 from wrapping round to 0.
  if (position + 1 >= bitmap.size || position + 1 == 0) return bitmap.size;
  const std::size_t next = position + 1;
  const std::size_t w = next / BITMAP_WORD_BITS;
  const std::uint64_t below = (std::uint64_t{1} << (next % BITMAP_WORD_BITS)) - 1;
  const std::uint64_t rest = bitmap.words[w] & ~below;
  if (rest != 0) return w * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(rest));
  return firstSetFromWord(bitmap, w + 1);
}

}  // namespace testsupport
