// The filter sets and traces the core benchmarks run on.
//
// A work set is one filter file and one trace, loaded and ordered exactly as
// a run loads them: the bundled sample, three generated 485-rule sets whose
// traces have no, low and high locality, the shared ClassBench acl1 set
// when it is present, and the folder named by SPLAYCLS_BENCH_SET, if set.
// Sets are loaded on first use; the generated ones are written by
// splaycls-gen into a scratch folder first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "input/input.h"

struct WorkSet {
  std::string name;
  std::string origin;  // where the files came from, for the printed configuration
  std::vector<Rule> src;
  std::vector<Rule> des;
  // The width a run without --max-rules makes its bitmaps at.
  RuleCapacity width = capacityFor(DEFAULT_MAX_RULES);
  MatchTable table{{}, RuleBitmap(width)};
  std::vector<packetHeader> trace;
  std::string error;  // why the set could not be loaded; empty when it was
};

// Names of the sets that can be run here, in the order they are reported.
std::vector<std::string> workSetNames();

// The set of that name, loaded (or generated and loaded) on first use.
const WorkSet& workSet(const std::string& name);

// Deletes the scratch folder of the generated sets, if one was made.
void removeGeneratedSets();
