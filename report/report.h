// Reports: every output format of a run.
//
//   - the per-packet lines: the display of the rules each field found and the
//     match, the node-visit log line and the console progress line;
//   - the blocks of tree heights after the build and after the search;
//   - the per-tree rule-repetition reports: a walk of one field tree counts,
//     for every rule slot, the nodes whose bitmap holds it, and writes those
//     counts with their share of the tree's nodes, then their minimum,
//     average and maximum, to the tree's report file; the same walk charges
//     NODE_MEMORY_COST per node to treeMemorySpace;
//   - the run summary: the run counters on the console and in the summary
//     files in two sections (counts, then times), and the closing pause;
//   - the outputs themselves (report/outputs.h): every file a run writes is
//     opened there, and every failed open, write or close is named at the end.
//
// Every format is fixed to the byte: labels, spacing and misspellings are
// part of the output that stored results and scripts rely on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>

#include "core/core.h"
#include "report/outputs.h"
#include "tree/tree.h"

// One output line of the per-packet formats, built in a buffer that lives
// for the whole classification loop, so that a packet's output costs no
// allocation and one stream write per line.  Empty between lines.
struct LineBuffer {
  // Room for the longest fixed line; a rule list longer than this goes out
  // in pieces.
  static constexpr std::size_t CAPACITY = 4096;
  std::array<char, CAPACITY> text;
  std::size_t size = 0;
};

// A field's value and rule set (positions as "R<k>,,,") and a row of
// asterisks; the destination port is never displayed.
void writeFieldDisplay(std::ostream& display, LineBuffer& line, long long number, FieldTag field,
                       std::uint32_t value, const RuleBitmap& rules);
// The packet's "finall" line naming the rule at position `match`.
void writeMatchLine(std::ostream& display, LineBuffer& line, long long number, std::size_t match);
// The "not maching" block of a packet without a rule.
void writeNoMatchBlock(std::ostream& display, LineBuffer& line, long long number);
// The packet's line in "memaccessperpacket.txt".
void writeVisitLine(std::ostream& log, LineBuffer& line, std::uint64_t visits);
// The packet's console line, numbered from 0.
void writeProgressLine(std::ostream& console, LineBuffer& line, std::int32_t packetNumber,
                       std::uint64_t visits);

// The height blocks of "searchFile.txt".
void writeHeightsAfterBuild(std::ostream& out, const FieldRoots& roots);
void writeHeightsAfterSearch(std::ostream& out, const FieldRoots& roots);

// Report state of a run: one object, created before the rules are loaded.
struct FieldTreeOps {
  std::uint32_t reportNodeCount = 0;  // nodes walked by the report in progress
  // Sum of the repeat counts of that report: 64 bits, as a tree of n nodes
  // can hold n * MAX_RULES bits.
  std::uint64_t repeatSum = 0;
};

// The figures a repetition report ends with: the tree's nodes and the
// minimum, average and maximum count of nodes holding a rule, with the shares
// the report prints beside them.
struct RepeatStats {
  std::uint32_t nodes = 0;
  std::uint32_t min = 0;
  std::uint32_t average = 0;
  std::uint32_t max = 0;
  double minPercent = 0;
  std::uint32_t averagePercent = 0;
  double maxPercent = 0;
};

// Writes the repetition report of one tree; per-node size lines go to console
// (they are the only console text of a report) and its closing figures are
// returned.
RepeatStats writeRepeatReport(FieldTreeOps& ops, FieldTag tree, const splay* root,
                              std::ostream& console);

// The memory charged to the five trees, summed as signed 32-bit values are
// (wrapping, never undefined).
std::int32_t totalTreeMemory();

// One statistic of the summary as it prints it: the averages are those of
// the summary lines (whole numbers for accesses, exact for times).
struct AccessFigures {
  std::int64_t sum = 0;
  std::uint64_t average = 0;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};
struct TimeFigures {
  double sum = 0;
  double average = 0;
  double min = 0;
  double max = 0;
};

// Every figure of the summary sections, from the run counters.
struct SummaryFigures {
  std::uint64_t nodes = 0;
  std::int32_t memoryTotal = 0;
  std::uint64_t rotations = 0;
  AccessFigures classifyAccess;
  AccessFigures splayAccess;
  AccessFigures totalAccess;
  double searchTimeSum = 0;
  double buildTimeSum = 0;
  double buildTimeAverage = 0;
  TimeFigures splayTime;
  TimeFigures classifyTime;
  double totalTimeSum = 0;
  double totalTimeAverage = 0;
};
SummaryFigures summaryFigures(std::uint32_t packetTotal);

// The summary's count section: console, "searchFile.txt" and "memorry.txt".
void writeSummaryCounts(std::ostream& console, std::ostream& searchFile, std::ostream& memorryFile,
                        std::uint32_t packetTotal);
// The summary's time section: console and "timeFile.txt".
void writeSummaryTimes(std::ostream& console, std::ostream& timeFile, std::uint32_t packetTotal);
// "Press any key to continue . . . ", one byte of input (none at end of input).
void pauseForKey(std::ostream& console);
// The same prompt and end of line without waiting: the console a pause at the
// end of input leaves.
void skipPause(std::ostream& console);
