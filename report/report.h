// Reports: the per-tree rule-repetition reports and the run summary.
//
// A repetition report walks one field tree, counts for every rule slot the
// nodes whose bitmap holds it, and writes those counts with their share of the
// tree's nodes, then their minimum, average and maximum, to the tree's report
// file; the same walk charges NODE_MEMORY_COST per node to treeMemorySpace.
// The summary prints the run counters to the console and the summary files in
// two sections (counts, then times) and ends with the pause.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>

#include "driver/run_counters.h"
#include "tree/tree.h"

// Report state of a run: one object, created before the rules are loaded.
struct FieldTreeOps {
  std::array<std::array<std::uint32_t, MAX_RULES>, FIELD_COUNT> ruleRepeatCount{};
  std::uint32_t reportNodeCount = 0;  // nodes walked by the report in progress
  std::uint32_t repeatSum = 0;        // sum of the repeat counts of that report
};

// Writes the repetition report of one tree; per-node size lines go to console.
void writeRepeatReport(FieldTreeOps& ops, FieldTag tree, const splay* root, std::ostream& console);

// The memory charged to the five trees, summed as signed 32-bit values are
// (wrapping, never undefined).
std::int32_t totalTreeMemory();

// The summary's count section: console, "searchFile.txt" and "memorry.txt".
void writeSummaryCounts(std::ostream& console, std::ostream& searchFile, std::ostream& memorryFile,
                        std::uint32_t packetTotal);
// The summary's time section: console and "timeFile.txt".
void writeSummaryTimes(std::ostream& console, std::ostream& timeFile, std::uint32_t packetTotal);
// "Press any key to continue . . . ", one byte of input (none at end of input).
void pauseForKey(std::ostream& console);
