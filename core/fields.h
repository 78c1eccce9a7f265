// The five header fields and the rule capacity.
//
// Every phase handles the fields in the order src, des, sp, dp, pro, and every
// per-field array is indexed by fieldIndex().  A rule capacity is a number of
// rule slots: the width of a classifier's rule bitmaps and the length of its
// repetition reports.  Each classifier is made at its own (a run chooses its
// own with --max-rules); the build only sets the default.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The build chooses the default capacity (CMake: -DSPLAYCLS_MAX_RULES=N, where
// the accepted range is checked); a file compiled on its own gets 485.
#ifndef SPLAYCLS_MAX_RULES
#define SPLAYCLS_MAX_RULES 485
#endif

// The capacity of a run that does not choose one.  485 is the size the output
// format was made for.
inline constexpr std::size_t DEFAULT_MAX_RULES = SPLAYCLS_MAX_RULES;
// The largest capacity a run may choose: 2^20 rules.
inline constexpr std::size_t MAX_RULES_LIMIT = std::size_t{1} << 20;
static_assert(DEFAULT_MAX_RULES >= 1 && DEFAULT_MAX_RULES <= MAX_RULES_LIMIT,
              "the rule capacity is 1 to 2^20 rules");

// The position that stands for "no rule" wherever a rule position is
// returned: above every capacity.
inline constexpr std::size_t NO_RULE = ~std::size_t{0};

inline constexpr std::size_t BITMAP_WORD_BITS = 64;

// The whole 64-bit words a bitmap of `rules` positions takes.
constexpr std::size_t bitmapWords(std::size_t rules) {
  return (rules + BITMAP_WORD_BITS - 1) / BITMAP_WORD_BITS;
}

// A capacity and the whole 64-bit words its bitmaps take.
struct RuleCapacity {
  std::size_t rules = DEFAULT_MAX_RULES;
  std::size_t words = bitmapWords(DEFAULT_MAX_RULES);
};

constexpr RuleCapacity capacityFor(std::size_t rules) {
  return {rules, bitmapWords(rules)};
}

// A rule number, 1 to the capacity: rule r is bit r - 1 of every bitmap.
using RuleNumber = std::uint32_t;

// The five header fields, in the order in which every phase handles them.
enum class FieldTag : std::size_t { src = 0, des = 1, sp = 2, dp = 3, pro = 4 };
inline constexpr std::size_t FIELD_COUNT = 5;
inline constexpr std::array<FieldTag, FIELD_COUNT> ALL_FIELDS = {
    FieldTag::src, FieldTag::des, FieldTag::sp, FieldTag::dp, FieldTag::pro};
constexpr std::size_t fieldIndex(FieldTag tag) {
  return static_cast<std::size_t>(tag);
}
