// Command-line options of splaycls-gen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gen {

enum class Locality { none, low, high, steady };

inline constexpr std::uint64_t DEFAULT_RULES = 485;
inline constexpr std::uint64_t DEFAULT_PACKETS_PER_RULE = 10;
inline constexpr std::uint64_t DEFAULT_SEED = 1;
// The most rules a default build of splaycls reads.
inline constexpr std::uint64_t DEFAULT_BUILD_CAPACITY = 485;
// The seventh trace column names a rule by a 32-bit index, and a header drawn
// at random carries the rule count itself; both must fit.
inline constexpr std::uint64_t MAX_RULE_COUNT = 4294967295ULL;
// The working set is held in memory with its alias table, about 80 bytes a flow.
inline constexpr std::uint64_t MAX_FLOWS = 10000000;

inline constexpr const char* DEFAULT_FILTER_NAME = "MyFilters.txt";
inline constexpr const char* DEFAULT_TRACE_NAME = "MyFilters_trace.txt";
// ClassBench names a trace after its filter set: NAME and NAME_trace.
inline constexpr const char* TRACE_SUFFIX = "_trace";
inline constexpr const char* DEFAULT_UPDATES_NAME = "MyFilters_updates.txt";
inline constexpr const char* UPDATES_SUFFIX = "_updates";
inline constexpr double DEFAULT_SHARE = 0.5;

struct GenOptions {
  std::uint64_t rules = DEFAULT_RULES;
  std::uint64_t packets = DEFAULT_RULES * DEFAULT_PACKETS_PER_RULE;
  bool packetsGiven = false;  // else 10 per rule, once the rules are known
  std::uint64_t seed = DEFAULT_SEED;
  Locality locality = Locality::low;
  double miss = 0.0;
  // A working set of `flows` headers (0: one per rule) whose popularity is
  // Zipf of exponent `zipf`; without it every header is drawn afresh.
  bool workingSet = false;
  std::uint64_t flows = 0;
  double zipf = 0.0;
  std::string rulesFrom;  // a filter file to draw the trace from, else rules are made
  std::string fromPcap;   // a capture to turn into the trace, else the trace is drawn
  // An update stream instead of a trace: the filter file holds the initial
  // share of the rules, and `ops` lines insert, delete and classify.
  bool updates = false;
  double initial = DEFAULT_SHARE;
  std::uint64_t ops = DEFAULT_RULES * DEFAULT_PACKETS_PER_RULE;
  bool opsGiven = false;  // else 10 per rule, once the rules are known
  double updateShare = DEFAULT_SHARE;
  double insertShare = DEFAULT_SHARE;
  std::string filterName = DEFAULT_FILTER_NAME;
  std::string traceName = DEFAULT_TRACE_NAME;
  std::string updatesName = DEFAULT_UPDATES_NAME;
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
