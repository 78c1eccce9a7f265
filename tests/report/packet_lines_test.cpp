// The rule list of a field's display, read a machine word of the bitmap at a
// time, against a bit-by-bit reading: single bits on both sides of every word
// boundary, the empty and the full set, and random sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.h"
#include "support/capacity.h"
#include "support/prng.h"

namespace {

std::string referenceList(const RuleBitmap& bitmap) {
  std::string list;
  for (std::size_t k = 0; k < bitmap.size; ++k) {
    if (!bitmap.test(k)) continue;
    list += 'R';
    list += std::to_string(k);
    list += ",,,";
  }
  return list;
}

std::string displayed(const RuleBitmap& bitmap) {
  TextBuffer text;
  writeFieldDisplay(text, 3, FieldTag::src, 9, bitmap);
  return {text.data.get(), text.size};
}

std::vector<RuleBitmap> bitmapCases(RuleCapacity width) {
  std::vector<RuleBitmap> cases(1, RuleBitmap(width));  // the empty set
  RuleBitmap all(width);
  cases.push_back(all.set());
  const std::size_t capacity = width.rules;
  for (std::size_t boundary = 64; boundary <= capacity + 63; boundary += 64) {
    for (std::size_t k : {boundary - 1, boundary}) {
      if (k < capacity) cases.push_back(RuleBitmap(width).set(k));
    }
  }
  testsupport::Prng prng{15};
  for (int i = 0; i < 50; ++i) {
    RuleBitmap random(width);
    for (std::size_t k = 0; k < capacity; ++k) {
      if (prng.chance(i % 2 == 0 ? 5 : 60)) random.set(k);
    }
    cases.push_back(random);
  }
  return cases;
}

// At every width: the tokens run to R<capacity - 1>, five digits past 10,000
// rules.  The widths come in turn, narrow after wide too, as bitmaps of
// classifiers of different widths reach the display in one program.
TEST(RuleList, ListsEverySetBitInOrder) {
  for (std::size_t capacity : {std::size_t{1}, std::size_t{8}, std::size_t{485}, std::size_t{10001},
                               std::size_t{8}, std::size_t{10001}}) {
    const RuleCapacity width = capacityFor(capacity);
    for (const RuleBitmap& bitmap : bitmapCases(width)) {
      EXPECT_EQ(displayed(bitmap), "Packet 3: sourceip=>9\n" + referenceList(bitmap) + "\n" +
                                       std::string(127, '*') + "\n")
          << bitmap.count() << " bits of " << capacity;
    }
  }
}

}  // namespace
