// Filter sets for the differential tests of the classifiers that key on
// prefixes (and so cannot take arbitrary address ranges): random sets of
// prefix rules, as the readers make them, with traces drawn around them, and
// the shared ClassBench sets with their own traces.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"
#include "support/prng.h"
#include "support/run_program.h"

namespace testsupport {

// A prefix of the given length over a pool address, as readRules fills it.
inline void randomPrefix(Prng& rng, const std::vector<std::uint32_t>& pool, Rule& rule) {
  static constexpr std::array<std::int32_t, 6> LENGTHS = {0, 8, 16, 24, 32, 28};
  const std::int32_t length = rng.chance(80) ? LENGTHS[rng.below(LENGTHS.size())]
                                             : static_cast<std::int32_t>(rng.below(33));
  const std::uint32_t mask = length == 0 ? 0u : ~std::uint32_t{0} << (32 - length);
  rule.prefixLen = length;
  rule.low = pool[rng.below(static_cast<std::uint32_t>(pool.size()))] & mask;
  rule.high = rule.low | ~mask;
}

// A port range: the wildcard, one port, a range, or now and then a reversed
// range (which holds no packet).
inline void randomPorts(Prng& rng, const std::vector<std::uint32_t>& pool, std::int32_t& low,
                        std::int32_t& high) {
  const auto port = [&] {
    return static_cast<std::int32_t>(pool[rng.below(static_cast<std::uint32_t>(pool.size()))]);
  };
  const std::uint32_t kind = rng.below(100);
  if (kind < 40) {
    low = 0, high = 65535;
  } else if (kind < 70) {
    low = high = port();
  } else if (kind < 95) {
    low = port(), high = port();
    if (low > high) std::swap(low, high);
  } else {
    low = 1 + port(), high = low - 1;
  }
}

// `rules` rules whose addresses come from a small pool of networks, so that
// they nest and overlap; protocols TCP, UDP or any.
inline void randomPrefixSet(std::uint64_t seed, std::size_t rules, std::vector<Rule>& src,
                            std::vector<Rule>& des) {
  Prng rng{seed};
  std::vector<std::uint32_t> addresses, ports;
  for (int i = 0; i < 12; ++i)
    addresses.push_back(rng.chance(50) ? rng.below(1u << 16) : rng.next() & 0xFFFFFFFFu);
  for (int i = 0; i < 10; ++i) ports.push_back(rng.below(rng.chance(50) ? 16 : 65535));
  src.assign(rules, Rule{});
  des.assign(rules, Rule{});
  for (std::size_t k = 0; k < rules; ++k) {
    randomPrefix(rng, addresses, src[k]);
    randomPrefix(rng, addresses, des[k]);
    randomPorts(rng, ports, src[k].spLow, src[k].spHigh);
    randomPorts(rng, ports, des[k].dpLow, des[k].dpHigh);
    const std::uint32_t protocol = rng.below(10);
    src[k].protocol = protocol < 5 ? 6 : protocol < 8 ? 17 : 0;
    src[k].protocolMask = protocol < 8 ? 0xFF : 0;
  }
}

// Packets around the rules: mostly a corner or an inner point of a random
// rule, some a random header; some repeat the packet before, so that the
// self-adjusting structures see locality.
inline std::vector<packetHeader> randomTraceFor(std::uint64_t seed, const std::vector<Rule>& src,
                                                const std::vector<Rule>& des, std::size_t count) {
  Prng rng{seed};
  const auto within = [&](std::uint32_t low, std::uint32_t high) {
    if (low > high) return low;
    const std::uint32_t choice = rng.below(3);
    return choice == 0 ? low : choice == 1 ? high : rng.between(low, high);
  };
  std::vector<packetHeader> trace;
  trace.reserve(count);
  while (trace.size() < count) {
    if (!trace.empty() && rng.chance(30)) {
      trace.push_back(trace.back());
      continue;
    }
    packetHeader packet;
    if (src.empty() || rng.chance(10)) {
      packet = {static_cast<std::uint32_t>(rng.next()),
                static_cast<std::uint32_t>(rng.next()),
                rng.below(65536),
                rng.below(65536),
                rng.below(256),
                0,
                0};
    } else {
      const std::size_t k = rng.below(static_cast<std::uint32_t>(src.size()));
      const auto port = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
      packet.srcIp = within(src[k].low, src[k].high);
      packet.desIp = within(des[k].low, des[k].high);
      packet.sp = within(port(src[k].spLow), port(src[k].spHigh));
      packet.dp = within(port(des[k].dpLow), port(des[k].dpHigh));
      packet.protocol =
          src[k].protocolMask == 0 ? rng.below(256) : static_cast<std::uint32_t>(src[k].protocol);
    }
    trace.push_back(packet);
  }
  return trace;
}

// Each of the named shared ClassBench sets that is present, read with its
// trace into the run's rule lists and handed to `check(trace)` twice: in file
// order, then in the prefix order.  Skips the test when the shared folder is
// absent.
template <typename Check>
void forEachSharedSet(std::initializer_list<const char*> names, Check check) {
  namespace fs = std::filesystem;
  const fs::path shared = sharedDataDir();
  if (shared.empty()) GTEST_SKIP() << "../shared/classbench is absent";
  for (const char* name : names) {
    const fs::path dir = shared / name;
    if (!fs::exists(dir / FILTER_FILE_NAME)) continue;
    SCOPED_TRACE(name);
    std::vector<packetHeader> trace;
    ASSERT_FALSE(readTraceFile((dir / TRACE_FILE_NAME).string(), trace));
    ASSERT_FALSE(
        readRuleFile((dir / FILTER_FILE_NAME).string(), srcRules, desRules, MAX_RULES_LIMIT));
    {
      SCOPED_TRACE("file order");
      check(trace);
    }
    orderRules();
    SCOPED_TRACE("prefix order");
    check(trace);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace testsupport
