// The five header fields and the rule capacity.
//
// Every phase handles the fields in the order src, des, sp, dp, pro, and every
// per-field array is indexed by fieldIndex().  MAX_RULES is the number of
// rule slots: the width of every rule bitmap and the length of the repetition
// reports.
#pragma once

#include <array>
#include <cstddef>

// The filter-set size the output format is built for: one bitmap bit per rule.
inline constexpr std::size_t MAX_RULES = 485;

// The five header fields, in the order in which every phase handles them.
enum class FieldTag : std::size_t { src = 0, des = 1, sp = 2, dp = 3, pro = 4 };
inline constexpr std::size_t FIELD_COUNT = 5;
inline constexpr std::array<FieldTag, FIELD_COUNT> ALL_FIELDS = {
    FieldTag::src, FieldTag::des, FieldTag::sp, FieldTag::dp, FieldTag::pro};
constexpr std::size_t fieldIndex(FieldTag tag) {
  return static_cast<std::size_t>(tag);
}
