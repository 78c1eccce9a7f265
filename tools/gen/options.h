// Command-line options of splaycls-gen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gen {

enum class Locality { none, low, high };

inline constexpr std::uint64_t DEFAULT_RULES = 485;
inline constexpr std::uint64_t DEFAULT_PACKETS_PER_RULE = 10;
inline constexpr std::uint64_t DEFAULT_SEED = 1;
// The most rules a default build of splaycls reads.
inline constexpr std::uint64_t DEFAULT_BUILD_CAPACITY = 485;
// The seventh trace column names a rule by a 32-bit index, and a header drawn
// at random carries the rule count itself; both must fit.
inline constexpr std::uint64_t MAX_RULE_COUNT = 4294967295ULL;

struct GenOptions {
  std::uint64_t rules = DEFAULT_RULES;
  std::uint64_t packets = DEFAULT_RULES * DEFAULT_PACKETS_PER_RULE;
  std::uint64_t seed = DEFAULT_SEED;
  Locality locality = Locality::low;
  double miss = 0.0;
  std::string outDir = ".";
};

struct ParsedOptions {
  GenOptions options;
  bool help = false;
  bool version = false;
  std::string error;  // empty when the command line is valid
};

// `args` excludes the program name.
ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string helpText();
std::string usageLine();  // one line, no line end
std::string versionText();
const char* localityName(Locality locality);

}  // namespace gen
