#include "tools/gen/rules.h"

#include <array>
#include <charconv>
#include <set>

#include "tools/gen/options.h"

namespace gen {

namespace {

constexpr std::uint32_t PROTO_ICMP = 1;
constexpr std::uint32_t PROTO_TCP = 6;
constexpr std::uint32_t PROTO_UDP = 17;

constexpr int SUBNETS_PER_SITE = 4;
constexpr int HOSTS_PER_SUBNET = 4;
// A redraw that keeps hitting existing rules is accepted after this many tries.
constexpr int DUPLICATE_RETRIES = 64;

// A site is one /16 network with a few /24 subnets and a few hosts in each;
// sites share first octets, so /8 prefixes cover several of them.
struct Site {
  std::array<std::uint32_t, SUBNETS_PER_SITE * HOSTS_PER_SUBNET> hosts;
};

struct Weighted {
  int weight;  // per cent
  int value;
};

template <std::size_t N>
int pick(Rng& rng, const std::array<Weighted, N>& table) {
  int roll = static_cast<int>(below(rng, 100));
  for (const Weighted& entry : table) {
    if (roll < entry.weight) return entry.value;
    roll -= entry.weight;
  }
  return table.back().value;
}

// Prefix lengths; -1 stands for a length drawn from 9 to 31.
constexpr int OTHER_LENGTH = -1;
constexpr std::array<Weighted, 6> SRC_LENGTHS{
    {{40, 32}, {20, 24}, {12, 16}, {8, 8}, {10, 0}, {10, OTHER_LENGTH}}};
constexpr std::array<Weighted, 6> DST_LENGTHS{
    {{45, 32}, {20, 24}, {12, 16}, {8, 8}, {5, 0}, {10, OTHER_LENGTH}}};

enum PortClass { WILDCARD, HIGH_RANGE, WELL_KNOWN, ARBITRARY };
constexpr std::array<Weighted, 4> SRC_PORTS{
    {{75, WILDCARD}, {10, HIGH_RANGE}, {10, WELL_KNOWN}, {5, ARBITRARY}}};
constexpr std::array<Weighted, 4> DST_PORTS{
    {{25, WILDCARD}, {10, HIGH_RANGE}, {45, WELL_KNOWN}, {20, ARBITRARY}}};

constexpr int ANY_PROTOCOL = -1;
constexpr std::array<Weighted, 4> PROTOCOLS{{{60, static_cast<int>(PROTO_TCP)},
                                             {20, static_cast<int>(PROTO_UDP)},
                                             {8, static_cast<int>(PROTO_ICMP)},
                                             {12, ANY_PROTOCOL}}};

constexpr std::array<std::uint32_t, 28> SERVICE_PORTS{
    20,  21,  22,  23,  25,  53,  69,  80,   110,  123,  135,  137,  139,  143,
    161, 389, 443, 445, 514, 993, 995, 1433, 1521, 3306, 3389, 5060, 5432, 8080};
// The set's own service ports, beyond the well-known ones, are registered ports.
constexpr std::uint32_t REGISTERED_LOW = 1024;
constexpr std::uint32_t REGISTERED_HIGH = 49151;
// Far fewer than the registered range holds, so drawing them always ends.
constexpr std::uint64_t MAX_SET_PORTS = 4096;

std::uint32_t dotted(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

std::uint32_t maskTo(std::uint32_t addr, std::uint32_t len) {
  return len == 0 ? 0 : addr & (~std::uint32_t{0} << (32 - len));
}

std::uint32_t publicFirstOctet(Rng& rng) {
  std::uint32_t octet = between(rng, 1, 223);
  while (octet == 10 || octet == 127) octet = between(rng, 1, 223);
  return octet;
}

std::vector<Site> makeSites(std::uint64_t ruleCount, Rng& rng) {
  const std::uint64_t siteCount = 2 + ruleCount / 32;
  std::vector<std::uint32_t> firstOctets(1 + siteCount / 3);
  for (auto& octet : firstOctets) octet = publicFirstOctet(rng);
  std::vector<Site> sites(siteCount);
  for (Site& site : sites) {
    const std::uint32_t a = firstOctets[below(rng, firstOctets.size())];
    const std::uint32_t b = between(rng, 0, 255);
    for (int subnet = 0; subnet < SUBNETS_PER_SITE; ++subnet) {
      const std::uint32_t c = between(rng, 0, 255);
      for (int host = 0; host < HOSTS_PER_SUBNET; ++host)
        site.hosts[subnet * HOSTS_PER_SUBNET + host] = dotted(a, b, c, between(rng, 1, 254));
    }
  }
  return sites;
}

// A larger set names more services, but not in proportion: 28 * sqrt(rules /
// 485) in all, so the well-known ports alone up to 520 rules and 374 ports of
// the set's own at 100,000.  The root is taken in integers so that every
// machine agrees.
std::uint64_t setPortCount(std::uint64_t ruleCount) {
  const std::uint64_t square =
      ruleCount * SERVICE_PORTS.size() * SERVICE_PORTS.size() / DEFAULT_RULES;
  const std::uint64_t most = SERVICE_PORTS.size() + MAX_SET_PORTS;
  std::uint64_t root = 0;
  while (root < most && (root + 1) * (root + 1) <= square) ++root;
  return root > SERVICE_PORTS.size() ? root - SERVICE_PORTS.size() : 0;
}

std::vector<std::uint32_t> makeSetPorts(std::uint64_t ruleCount, Rng& rng) {
  std::set<std::uint32_t> taken(SERVICE_PORTS.begin(), SERVICE_PORTS.end());
  std::vector<std::uint32_t> ports;
  const std::uint64_t count = setPortCount(ruleCount);
  while (ports.size() < count) {
    const std::uint32_t port = between(rng, REGISTERED_LOW, REGISTERED_HIGH);
    if (taken.insert(port).second) ports.push_back(port);
  }
  return ports;
}

// The smaller of two uniform draws: low-numbered sites appear more often,
// as a few busy networks dominate a real filter set.
const Site& pickSite(const std::vector<Site>& sites, Rng& rng) {
  const std::uint64_t first = below(rng, sites.size());
  const std::uint64_t second = below(rng, sites.size());
  return sites[first < second ? first : second];
}

// A set with no ports of its own draws exactly as a small set always has; a
// larger one names one of its own half the time, so that the well-known ports
// stay the most used.
std::uint32_t servicePort(const std::vector<std::uint32_t>& setPorts, Rng& rng) {
  if (!setPorts.empty() && coin(rng)) return setPorts[below(rng, setPorts.size())];
  return SERVICE_PORTS[below(rng, SERVICE_PORTS.size())];
}

struct Pools {
  std::vector<Site> sites;
  std::vector<std::uint32_t> setPorts;
};

template <std::size_t N>
void drawPrefix(const std::vector<Site>& sites, const std::array<Weighted, N>& lengths, Rng& rng,
                std::uint32_t& addr, std::uint32_t& len) {
  const int chosen = pick(rng, lengths);
  len = chosen == OTHER_LENGTH ? between(rng, 9, 31) : static_cast<std::uint32_t>(chosen);
  const Site& site = pickSite(sites, rng);
  addr = maskTo(site.hosts[below(rng, site.hosts.size())], len);
}

template <std::size_t N>
void drawPorts(const std::array<Weighted, N>& classes, const std::vector<std::uint32_t>& setPorts,
               Rng& rng, std::uint32_t& low, std::uint32_t& high) {
  switch (pick(rng, classes)) {
    case WILDCARD:
      low = 0;
      high = 65535;
      break;
    case HIGH_RANGE:
      low = 1024;
      high = 65535;
      break;
    case WELL_KNOWN:
      low = high = servicePort(setPorts, rng);
      break;
    default: {
      // Widths spread over several orders of magnitude, from one port to 4096.
      low = between(rng, 0, 65535);
      const std::uint32_t width =
          static_cast<std::uint32_t>(below(rng, 1ULL << between(rng, 1, 12)));
      high = low + width > 65535 ? 65535 : low + width;
    }
  }
}

GenRule drawRule(const Pools& pools, Rng& rng) {
  GenRule rule;
  drawPrefix(pools.sites, SRC_LENGTHS, rng, rule.srcAddr, rule.srcLen);
  drawPrefix(pools.sites, DST_LENGTHS, rng, rule.dstAddr, rule.dstLen);
  const int protocol = pick(rng, PROTOCOLS);
  rule.anyProtocol = protocol == ANY_PROTOCOL;
  rule.protocol = rule.anyProtocol ? 0 : static_cast<std::uint32_t>(protocol);
  // Only TCP and UDP rules name ports; the others leave both fields open.
  if (rule.protocol == PROTO_TCP || rule.protocol == PROTO_UDP) {
    drawPorts(SRC_PORTS, pools.setPorts, rng, rule.spLow, rule.spHigh);
    drawPorts(DST_PORTS, pools.setPorts, rng, rule.dpLow, rule.dpHigh);
  }
  return rule;
}

using RuleKey = std::array<std::uint32_t, 9>;

RuleKey keyOf(const GenRule& r) {
  return {r.srcAddr, r.srcLen, r.dstAddr,
          r.dstLen,  r.spLow,  r.spHigh,
          r.dpLow,   r.dpHigh, r.anyProtocol ? 256 : r.protocol};
}

}  // namespace

std::vector<GenRule> makeRules(std::uint64_t count, Rng& rng) {
  Pools pools;
  pools.sites = makeSites(count, rng);
  pools.setPorts = makeSetPorts(count, rng);
  std::vector<GenRule> rules;
  rules.reserve(count);
  std::set<RuleKey> seen;
  while (rules.size() < count) {
    GenRule rule = drawRule(pools, rng);
    for (int retry = 0; retry < DUPLICATE_RETRIES && seen.count(keyOf(rule)) != 0; ++retry)
      rule = drawRule(pools, rng);
    seen.insert(keyOf(rule));
    rules.push_back(rule);
  }
  return rules;
}

namespace {

void appendNumber(std::uint64_t n, std::string& out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

void appendPrefix(std::uint32_t addr, std::uint32_t len, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    appendNumber((addr >> shift) & 0xff, out);
    out += shift == 0 ? '/' : '.';
  }
  appendNumber(len, out);
}

void appendRange(std::uint32_t low, std::uint32_t high, std::string& out) {
  appendNumber(low, out);
  out += " : ";
  appendNumber(high, out);
}

void appendProtocol(const GenRule& rule, std::string& out) {
  if (rule.anyProtocol) {
    out += "0x00/0x00";
    return;
  }
  constexpr char HEX[] = "0123456789abcdef";
  out += "0x";
  out += HEX[(rule.protocol >> 4) & 0xf];
  out += HEX[rule.protocol & 0xf];
  out += "/0xFF";
}

}  // namespace

void appendRuleLine(const GenRule& rule, std::string& out) {
  out += '@';
  appendPrefix(rule.srcAddr, rule.srcLen, out);
  out += '\t';
  appendPrefix(rule.dstAddr, rule.dstLen, out);
  out += '\t';
  appendRange(rule.spLow, rule.spHigh, out);
  out += '\t';
  appendRange(rule.dpLow, rule.dpHigh, out);
  out += '\t';
  appendProtocol(rule, out);
  out += "\t0x0000/0x0000\t\n";
}

}  // namespace gen
