// Fuzz target: the bytes are the content of a filter file.
//
// Beyond "no crash, no sanitizer report, no escaping exception", every input
// must satisfy the reader's contract: a rejected file gets a message naming
// the filter file; an accepted one yields two lists in step whose fields lie
// inside the formats, and ordering it must give the stable sort by combined
// prefix length, longest first, with both lists moved together.  An accepted
// file is also read independently: ten tokens per rule, every checked token
// at most 64 bytes, the ports decimal digits only with the values the lists
// hold, and the protocol mask "0xFF" (exact) or "0x00" (any).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz_tokens.h"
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

// The value of a port token: digits only, at most 65535.
std::optional<std::int32_t> portOf(const std::string& token) {
  if (token.empty() || token.size() > 64) return std::nullopt;
  std::int64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// The tokens of rule k hold what the two lists hold for it.
void checkTokens(const std::vector<std::string>& tokens, std::size_t k, const Rule& s,
                 const Rule& d) {
  const std::string* t = &tokens[k * 10];
  for (std::size_t index : {0, 1, 2, 4, 5, 7, 8}) {
    require(t[index].size() <= 64, "no checked token is longer than 64 bytes");
  }
  require(portOf(t[2]) == s.spLow && portOf(t[4]) == s.spHigh, "source ports as written");
  require(portOf(t[5]) == d.dpLow && portOf(t[7]) == d.dpHigh, "destination ports as written");
  const std::string mask = t[8].substr(5);
  const bool exact = mask == "0xFF" || mask == "0xff" || mask == "0xFf" || mask == "0xfF";
  require(exact || mask == "0x00", "the mask is 0xFF or 0x00");
  require(s.protocolMask == (exact ? 255 : 0), "the mask as written");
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
  require(src.size() <= DEFAULT_MAX_RULES, "no more rules than the capacity are accepted");
  const std::vector<std::string> tokens =
      tokensOf(std::string(reinterpret_cast<const char*>(data), size));
  require(tokens.size() == 10 * src.size(), "ten tokens per rule");
  for (std::size_t k = 0; k < src.size(); ++k) checkTokens(tokens, k, src[k], des[k]);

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
