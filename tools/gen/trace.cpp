#include "tools/gen/trace.h"

#include <charconv>

namespace gen {

namespace {

// Pareto scale b of the run length; the shape is 1 for both localities, so a
// run reaches k packets with probability b / k and no power function (whose
// rounding differs between maths libraries) is needed.
double paretoScale(Locality locality) {
  return locality == Locality::high ? 1.0 : 0.0001;
}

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

void appendPacket(const Header& h, std::uint64_t ruleIndex, std::string& out) {
  appendField(h.src, '\t', out);
  appendField(h.dst, '\t', out);
  appendField(h.sp, '\t', out);
  appendField(h.dp, '\t', out);
  appendField(h.protocol, '\t', out);
  appendField(0, '\t', out);
  appendField(ruleIndex, '\n', out);
}

}  // namespace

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
  const double u = 1.0 - unitReal(rng);  // in (0, 1]
  const double length = paretoScale(locality) / u;
  if (length >= static_cast<double>(remaining)) return remaining;
  const auto whole = static_cast<std::uint64_t>(length);
  return whole < 1 ? 1 : whole;
}

void writeTrace(const std::vector<GenRule>& rules, const GenOptions& options, Rng& rng,
                OutFile& out) {
  std::uint64_t written = 0;
  while (written < options.packets) {
    const bool uniform = options.miss > 0.0 && unitReal(rng) < options.miss;
    const std::uint64_t ruleIndex = uniform ? rules.size() : below(rng, rules.size());
    const Header header = uniform ? uniformHeader(rng) : cornerOf(rules[ruleIndex], rng);
    const std::uint64_t run = runLength(options.locality, options.packets - written, rng);
    for (std::uint64_t k = 0; k < run; ++k) {
      appendPacket(header, ruleIndex, out.buffer);
      flushIfFull(out);
    }
    written += run;
  }
}

}  // namespace gen
