// The five header fields and the rule capacity.
//
// Every phase handles the fields in the order src, des, sp, dp, pro, and every
// per-field array is indexed by fieldIndex().  MAX_RULES is the number of
// rule slots: the width of every rule bitmap and the length of the repetition
// reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The build chooses the capacity (CMake: -DSPLAYCLS_MAX_RULES=N, where the
// accepted range is checked); a file compiled on its own gets the default.
#ifndef SPLAYCLS_MAX_RULES
#define SPLAYCLS_MAX_RULES 485
#endif

// The filter-set size the program is built for: one bitmap bit per rule.  The
// default, 485, is the size the output format was made for.
inline constexpr std::size_t MAX_RULES = SPLAYCLS_MAX_RULES;
static_assert(MAX_RULES >= 1, "the rule capacity is at least one rule");

// A rule number, 1 to MAX_RULES: rule r is bit r - 1 of every bitmap.
using RuleNumber = std::uint32_t;

// The five header fields, in the order in which every phase handles them.
enum class FieldTag : std::size_t { src = 0, des = 1, sp = 2, dp = 3, pro = 4 };
inline constexpr std::size_t FIELD_COUNT = 5;
inline constexpr std::array<FieldTag, FIELD_COUNT> ALL_FIELDS = {
    FieldTag::src, FieldTag::des, FieldTag::sp, FieldTag::dp, FieldTag::pro};
constexpr std::size_t fieldIndex(FieldTag tag) {
  return static_cast<std::size_t>(tag);
}
