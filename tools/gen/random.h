// The generator's own random numbers: xoshiro256** seeded through splitmix64,
// with integer and real conversions written out here so that a seed gives the
// same files on every machine and with every standard library.
#pragma once

#include <cstdint>

namespace gen {

struct Rng {
  std::uint64_t s[4];
};

inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// `stream` separates independent sequences drawn from one seed, so that the
// rules do not change when only the trace options change.
inline Rng makeRng(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t state = seed ^ (stream * 0xd1b54a32d192ed03ULL);
  Rng rng;
  for (auto& word : rng.s) word = splitmix64(state);
  return rng;
}

inline std::uint64_t rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

inline std::uint64_t nextU64(Rng& rng) {
  std::uint64_t* s = rng.s;
  const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

// Uniform in [0, n) for n > 0, without modulo bias: draws in the incomplete
// last block of n values are rejected.
inline std::uint64_t below(Rng& rng, std::uint64_t n) {
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  std::uint64_t x = nextU64(rng);
  while (x >= limit) x = nextU64(rng);
  return x % n;
}

inline std::uint32_t between(Rng& rng, std::uint32_t lo, std::uint32_t hi) {
  return lo + static_cast<std::uint32_t>(below(rng, std::uint64_t{hi} - lo + 1));
}

inline bool coin(Rng& rng) {
  return (nextU64(rng) >> 63) != 0;
}

// Uniform in [0, 1) on the 2^53 grid of doubles.
inline double unitReal(Rng& rng) {
  return static_cast<double>(nextU64(rng) >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace gen
