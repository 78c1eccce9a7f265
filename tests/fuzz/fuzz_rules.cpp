// Fuzz target: the bytes are the content of a filter file.
//
// Beyond "no crash, no sanitizer report, no escaping exception", every input
// must satisfy the reader's contract: a rejected file gets a message naming
// the filter file; an accepted one yields two lists in step whose fields lie
// inside the formats, and ordering it must give the stable sort by combined
// prefix length, longest first, with both lists moved together.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "input/input.h"

namespace {

void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

bool isBitString(const std::string& bits) {
  return std::all_of(bits.begin(), bits.end(), [](char c) { return c == '0' || c == '1'; });
}

// Every field of one filter, so that a reordered pair can be compared whole.
using FilterFields =
    std::tuple<std::string, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
               std::int32_t, std::int32_t, std::string, std::uint32_t, std::uint32_t, std::int32_t,
               std::int32_t, std::int32_t>;

FilterFields fieldsOf(const Rule& s, const Rule& d) {
  return {s.prefixBits,   s.low,        s.high, s.prefixLen, s.spLow,     s.spHigh, s.protocol,
          s.protocolMask, d.prefixBits, d.low,  d.high,      d.prefixLen, d.dpLow,  d.dpHigh};
}

void checkAddress(const Rule& r) {
  require(r.prefixLen >= 0 && r.prefixLen <= 32, "prefix length within 0..32");
  require(r.prefixBits.size() == static_cast<std::size_t>(r.prefixLen),
          "one prefix bit per unit of prefix length");
  require(isBitString(r.prefixBits), "prefix bits are '0' and '1' only");
}

// The addresses a prefix covers: its bits followed by all zeros, then all ones.
std::pair<std::uint32_t, std::uint32_t> rangeOf(const std::string& bits) {
  std::uint64_t value = 0;
  for (char c : bits) value = value * 2 + (c == '1' ? 1 : 0);
  const std::size_t free = 32 - bits.size();
  const std::uint64_t low = value << free;
  return {static_cast<std::uint32_t>(low),
          static_cast<std::uint32_t>(low + ((std::uint64_t{1} << free) - 1))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<Rule> src;
  std::vector<Rule> des;
  const std::string error = readRules(in, src, des);
  if (!error.empty()) {
    require(error.find(FILTER_FILE_NAME) != std::string::npos, "the error names the filter file");
    return 0;
  }

  require(src.size() == des.size(), "the two rule lists have the same length");
  for (std::size_t k = 0; k < src.size(); ++k) {
    checkAddress(src[k]);
    checkAddress(des[k]);
    require(src[k].protocol >= 0 && src[k].protocol <= 255, "protocol within 0..255");
    require(src[k].protocolMask >= 0 && src[k].protocolMask <= 255, "mask within 0..255");
  }
  require(src.size() <= MAX_RULES, "no more rules than the capacity are accepted");

  for (std::size_t k = 0; k < src.size(); ++k) {
    require(std::make_pair(src[k].low, src[k].high) == rangeOf(src[k].prefixBits),
            "source range set from the prefix");
    require(std::make_pair(des[k].low, des[k].high) == rangeOf(des[k].prefixBits),
            "destination range set from the prefix");
  }
  srcRules = src;
  desRules = des;
  orderRules();
  require(srcRules.size() == src.size() && desRules.size() == des.size(),
          "ordering keeps the number of rules");

  std::vector<std::pair<std::int32_t, FilterFields>> expected;
  for (std::size_t k = 0; k < src.size(); ++k) {
    expected.emplace_back(src[k].prefixLen + des[k].prefixLen, fieldsOf(src[k], des[k]));
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const Rule& s = srcRules[k];
    const Rule& d = desRules[k];
    require(fieldsOf(s, d) == expected[k].second,
            "ordering is the stable sort by combined prefix length, pairs intact");
  }
  return 0;
}
