// Rule ordering: longest combined source and destination prefix first, ties
// in file order, both lists moved together.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"

namespace {

// Loads rules given as (source length, destination length) pairs; rule k of
// the file carries k as its source port and destination port, so the tests
// can follow it and check that its two records stay together.
void setRules(const std::vector<std::pair<int, int>>& lengths) {
  srcRules.clear();
  desRules.clear();
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    Rule s;
    s.prefixLen = lengths[k].first;
    s.prefixBits = std::string(static_cast<std::size_t>(s.prefixLen), '1');
    s.spLow = static_cast<std::int32_t>(k);
    Rule d;
    d.prefixLen = lengths[k].second;
    d.dpLow = static_cast<std::int32_t>(k);
    srcRules.push_back(s);
    desRules.push_back(d);
  }
}

// The file positions of the rules in their current order, after checking
// that both lists agree.
std::vector<int> fileOrder() {
  std::vector<int> order;
  EXPECT_EQ(srcRules.size(), desRules.size());
  for (std::size_t k = 0; k < srcRules.size() && k < desRules.size(); ++k) {
    EXPECT_EQ(srcRules[k].spLow, desRules[k].dpLow) << "position " << k;
    EXPECT_EQ(srcRules[k].prefixBits.size(), static_cast<std::size_t>(srcRules[k].prefixLen));
    order.push_back(srcRules[k].spLow);
  }
  return order;
}

TEST(OrderRules, OrdersByCombinedPrefixLengthKeepingTiesInFileOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> lengths;
    std::vector<int> order;
  };
  const Case cases[] = {
      // W (8, 8), X (24, 32), Y (16, 0), Z (32, 32) become Z, X, W, Y.
      {"worked example", {{8, 8}, {24, 32}, {16, 0}, {32, 32}}, {3, 1, 0, 2}},
      {"already in order", {{32, 32}, {32, 0}, {16, 8}, {0, 0}}, {0, 1, 2, 3}},
      {"increasing order reversed, ties kept",
       {{0, 0}, {8, 0}, {0, 8}, {16, 16}, {32, 32}},
       {4, 3, 1, 2, 0}},
      {"all keys equal", {{8, 24}, {32, 0}, {16, 16}, {0, 32}}, {0, 1, 2, 3}},
      {"one rule", {{0, 0}}, {0}},
      {"no rules", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setRules(c.lengths);
    orderRules();
    EXPECT_EQ(fileOrder(), c.order);
  }
}

// The ordering as a fixed sequence of adjacent exchanges over DEFAULT_MAX_RULES
// positions, which is what a full filter set has always been ordered by.
std::vector<std::pair<int, int>> byAdjacentExchanges(std::vector<std::pair<int, int>> keyed) {
  for (std::size_t i = 1; i < DEFAULT_MAX_RULES; ++i) {
    for (std::size_t j = 0; j + i < DEFAULT_MAX_RULES; ++j) {
      if (keyed[j].first < keyed[j + 1].first) std::swap(keyed[j], keyed[j + 1]);
    }
  }
  return keyed;
}

TEST(OrderRules, FullFilterSetMatchesTheAdjacentExchangeOrdering) {
  std::vector<std::pair<int, int>> lengths;
  std::vector<std::pair<int, int>> keyed;  // (key, file position)
  std::uint32_t seed = 12345;
  for (std::size_t k = 0; k < DEFAULT_MAX_RULES; ++k) {
    seed = seed * 1103515245u + 12345u;
    // Few distinct keys, so that ties are common.
    const int src = static_cast<int>((seed >> 16) % 5) * 8;
    const int des = static_cast<int>((seed >> 8) % 3) * 16;
    lengths.emplace_back(src, des);
    keyed.emplace_back(src + des, static_cast<int>(k));
  }
  setRules(lengths);
  orderRules();

  std::vector<int> expected;
  for (const auto& [key, position] : byAdjacentExchanges(keyed)) expected.push_back(position);
  EXPECT_EQ(fileOrder(), expected);
}

}  // namespace
