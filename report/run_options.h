// What one run was asked to do: the command line as a plain record.
//
// A default-constructed RunOptions is the run without arguments: the fixed
// input names in the working directory, every output there, the full display
// and console, and the closing pause.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "input/input.h"
#include "report/outputs.h"

// --compare-rounds: its default and its largest value.
inline constexpr std::size_t DEFAULT_COMPARE_ROUNDS = 3;
inline constexpr std::size_t MAX_COMPARE_ROUNDS = 100;

struct RunOptions {
  std::string workDir;                         // -C: changed into first; empty: stay
  std::string filtersPath = FILTER_FILE_NAME;  // --filters
  std::string tracePath = TRACE_FILE_NAME;     // --trace
  std::string updatesPath;                     // --updates: read instead of the trace; empty: none
  std::string outDir;                          // --out: created if missing; empty: working dir
  std::string summaryJsonPath;                 // --summary-json; empty: none
  bool pause = true;                           // false: --no-pause
  bool display = true;                         // false: --display none
  bool consoleDetail = true;                   // false: --console summary
  bool progress = false;                       // --progress
  bool verify = false;                         // --verify
  // --max-rules: the run's rule capacity, or with fitRules the rules read.
  std::size_t maxRules = DEFAULT_MAX_RULES;
  bool fitRules = false;                               // --max-rules fit
  bool compare = false;                                // --compare
  std::size_t compareRounds = DEFAULT_COMPARE_ROUNDS;  // --compare-rounds
  // --compare-policies, in ALL_POLICIES order, splay always among them.
  std::vector<Policy> comparePolicies{ALL_POLICIES.begin(), ALL_POLICIES.end()};
  std::string packetsCsvPath;  // --packets-csv; empty: none
  bool prefixOrder = true;     // false: --rule-order file
};

// The most rules the run reads: its capacity, or with fit the largest one.
inline std::size_t rulesAccepted(const RunOptions& options) {
  return options.fitRules ? MAX_RULES_LIMIT : options.maxRules;
}

// The run's capacity once its rules are read: with fit, the rule slots the
// run needs, the rules read and the update stream's insertions (at least
// one, the smallest capacity).
inline std::size_t runCapacity(const RunOptions& options, std::size_t slotsNeeded) {
  if (!options.fitRules) return options.maxRules;
  return slotsNeeded > 0 ? slotsNeeded : 1;
}

// The file the run's packets come from: the trace, or the update stream.
inline const std::string& packetSource(const RunOptions& options) {
  return options.updatesPath.empty() ? options.tracePath : options.updatesPath;
}

// The names the run's output plan is made from.
inline OutputNames outputNames(const RunOptions& options) {
  return {options.outDir,          options.filtersPath, packetSource(options),
          options.summaryJsonPath, options.compare,     options.packetsCsvPath};
}
