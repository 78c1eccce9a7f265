#include "tools/gen/trace.h"

#include <charconv>
#include <unordered_set>

namespace gen {

namespace {

// Pareto scale b of the run length; the shape is 1 for both localities, so a
// run reaches k packets with probability b / k and no power function (whose
// rounding differs between maths libraries) is needed.
double paretoScale(Locality locality) {
  return locality == Locality::high ? 1.0 : 0.0001;
}

// The steady preset repeats a header with probability 7/8 after each of its
// packets: runs of 8 packets on average, with a tail so light that the share
// of repeats hardly moves from seed to seed.
constexpr std::uint64_t STEADY_ODDS = 8;

// A flow equal to an earlier one is drawn again up to this many times.
constexpr int FLOW_RETRIES = 64;

std::uint32_t endOf(std::uint32_t low, std::uint32_t high, Rng& rng) {
  return coin(rng) ? high : low;
}

// Shifting a 32-bit value by 32 is undefined, so both ends are spelled out.
std::uint32_t prefixHigh(std::uint32_t addr, std::uint32_t len) {
  if (len == 0) return ~std::uint32_t{0};
  if (len >= 32) return addr;
  return addr | (~std::uint32_t{0} >> len);
}

void appendField(std::uint64_t n, char separator, std::string& out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
  out += separator;
}

struct HeaderKey {
  std::uint64_t addresses;
  std::uint64_t rest;
  bool operator==(const HeaderKey&) const = default;
};

HeaderKey keyOf(const Header& h) {
  return {(std::uint64_t{h.src} << 32) | h.dst,
          (std::uint64_t{h.sp} << 24) | (std::uint64_t{h.dp} << 8) | h.protocol};
}

struct HeaderKeyHash {
  std::size_t operator()(const HeaderKey& k) const {
    std::uint64_t state = k.addresses ^ (k.rest * 0x9e3779b97f4a7c15ULL);
    return static_cast<std::size_t>(splitmix64(state));
  }
};

std::uint32_t pickRule(const TraceSource& source, Rng& rng) {
  return source.drawable[below(rng, source.drawable.size())];
}

}  // namespace

void appendPacket(const Header& h, std::uint64_t seventh, std::string& out) {
  appendField(h.src, '\t', out);
  appendField(h.dst, '\t', out);
  appendField(h.sp, '\t', out);
  appendField(h.dp, '\t', out);
  appendField(h.protocol, '\t', out);
  appendField(0, '\t', out);
  appendField(seventh, '\n', out);
}

std::vector<std::uint32_t> drawableRules(const std::vector<GenRule>& rules) {
  std::vector<std::uint32_t> drawable;
  drawable.reserve(rules.size());
  for (std::size_t k = 0; k < rules.size(); ++k) {
    if (rules[k].spLow <= rules[k].spHigh && rules[k].dpLow <= rules[k].dpHigh)
      drawable.push_back(static_cast<std::uint32_t>(k));
  }
  return drawable;
}

Header cornerOf(const GenRule& rule, Rng& rng) {
  Header h;
  h.src = endOf(rule.srcAddr, prefixHigh(rule.srcAddr, rule.srcLen), rng);
  h.dst = endOf(rule.dstAddr, prefixHigh(rule.dstAddr, rule.dstLen), rng);
  h.sp = endOf(rule.spLow, rule.spHigh, rng);
  h.dp = endOf(rule.dpLow, rule.dpHigh, rng);
  h.protocol = rule.anyProtocol ? endOf(0, 255, rng) : rule.protocol;
  return h;
}

Header uniformHeader(Rng& rng) {
  Header h;
  h.src = static_cast<std::uint32_t>(nextU64(rng) >> 32);
  h.dst = static_cast<std::uint32_t>(nextU64(rng) >> 32);
  h.sp = between(rng, 0, 65535);
  h.dp = between(rng, 0, 65535);
  h.protocol = between(rng, 0, 255);
  return h;
}

std::uint64_t runLength(Locality locality, std::uint64_t remaining, Rng& rng) {
  if (locality == Locality::none || remaining <= 1) return 1;
  if (locality == Locality::steady) {
    std::uint64_t length = 1;
    while (length < remaining && below(rng, STEADY_ODDS) != 0) ++length;
    return length;
  }
  const double u = 1.0 - unitReal(rng);  // in (0, 1]
  const double length = paretoScale(locality) / u;
  if (length >= static_cast<double>(remaining)) return remaining;
  const auto whole = static_cast<std::uint64_t>(length);
  return whole < 1 ? 1 : whole;
}

WorkingSet makeWorkingSet(const TraceSource& source, std::uint64_t count, double zipf, Rng& rng) {
  WorkingSet set;
  set.flows.reserve(count);
  std::unordered_set<HeaderKey, HeaderKeyHash> seen;
  seen.reserve(count);
  while (set.flows.size() < count) {
    Flow flow;
    for (int attempt = 0; attempt <= FLOW_RETRIES; ++attempt) {
      flow.rule = pickRule(source, rng);
      flow.header = cornerOf(source.rules[flow.rule], rng);
      if (seen.count(keyOf(flow.header)) == 0) break;
    }
    seen.insert(keyOf(flow.header));
    set.flows.push_back(flow);
  }
  set.distinct = seen.size();
  set.popularity = zipfTable(static_cast<std::uint32_t>(count), zipf);
  return set;
}

void writeTrace(const TraceSource& source, const GenOptions& options, Rng& rng, OutFile& out) {
  const std::uint64_t missIndex = source.rules.size();
  std::uint64_t written = 0;
  while (written < options.packets) {
    const bool uniform = options.miss > 0.0 && unitReal(rng) < options.miss;
    Header header;
    std::uint64_t seventh = missIndex;
    if (uniform) {
      header = uniformHeader(rng);
    } else if (source.workingSet != nullptr) {
      const WorkingSet& set = *source.workingSet;
      const Flow& flow = set.flows[drawFlow(set.popularity, rng)];
      header = flow.header;
      seventh = flow.rule;
    } else {
      seventh = pickRule(source, rng);
      header = cornerOf(source.rules[seventh], rng);
    }
    const std::uint64_t run = runLength(options.locality, options.packets - written, rng);
    for (std::uint64_t k = 0; k < run; ++k) {
      appendPacket(header, seventh, out.buffer);
      flushIfFull(out);
    }
    written += run;
  }
}

}  // namespace gen
