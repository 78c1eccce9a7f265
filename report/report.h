// Reports: every output format of a run.
//
//   - the per-packet lines: the display of the rules each field found and the
//     match, the node-visit log line and the console progress line; the
//     display and the log are held in the program's buffers and written out
//     in blocks of whole packets;
//   - the blocks of tree heights after the build and after the search;
//   - the per-tree rule-repetition reports: a walk of one field tree counts,
//     for every rule slot, the nodes whose bitmap holds it, and writes those
//     counts with their share of the tree's nodes, then their minimum,
//     average and maximum, to the tree's report file; the same walk charges
//     NODE_MEMORY_COST per node to the tree's treeMemorySpace;
//   - the run summary: the run's classifier's counters and the run's totals
//     on the console and in the summary files in two sections (counts, then
//     times), and the closing pause;
//   - the outputs themselves (report/outputs.h): every file a run writes is
//     opened there, and every failed open, write or close is named at the end.
//   - the tables: the --packets-csv lines and the comparison CSV beside the
//     JSON summary;
//   - the JSON summary (report/summary_json.h, which builds on this header)
//     and the records it reads besides the classifier's: the run's options
//     (report/run_options.h, a plain record the command line fills) and the
//     run's facts (report/run_facts.h: when, where, at what cost, and which
//     inputs).
//
// Every format is fixed to the byte: labels, spacing and misspellings are
// part of the output that stored results and scripts rely on.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "classifier/classifier.h"
#include "core/core.h"
#include "report/outputs.h"
#include "report/run_facts.h"
#include "report/run_options.h"
#include "tree/tree.h"

// The 18 report files of a run, in their order of opening.  Each is a
// regular file of the run's folder, created or emptied by openOutput().
inline constexpr std::array<const char*, 18> REPORT_FILE_NAMES = {"memaccessperpacket.txt",
                                                                  "timeFile.txt",
                                                                  "searchFile.txt",
                                                                  "spacket.txt",
                                                                  "dpacket.txt",
                                                                  "port.txt",
                                                                  "displayFile.txt",
                                                                  "peymayeshFile.txt",
                                                                  "numberOfRepeatRuleFileSrc.txt",
                                                                  "peymayeshFiledes.txt",
                                                                  "numberOfRepeatRuleFiledes.txt",
                                                                  "peymayeshFilesp.txt",
                                                                  "numberOfRepeatRuleFilesp.txt",
                                                                  "peymayeshFiledp.txt",
                                                                  "numberOfRepeatRuleFiledp.txt",
                                                                  "peymayeshFilepro.txt",
                                                                  "numberOfRepeatRuleFilepro.txt",
                                                                  "memorry.txt"};

// The report written last: it is there only for a run that reached its end.
inline constexpr const char* LAST_REPORT_NAME = REPORT_FILE_NAMES.back();

// Text built in the program's own memory.  It grows to the largest text it
// has had to hold and keeps that room, so once a run is under way appending
// allocates nothing.  Room is taken uninitialised: memory is touched only as
// text is written.
struct TextBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;  // bytes of text held
};

// Makes room for at least `needed` bytes, keeping the text.
void growText(TextBuffer& text, std::size_t needed);

// Room for `bytes` more bytes at the end of the text; the caller writes them
// and then adds what it used to `size`.
inline char* textRoom(TextBuffer& text, std::size_t bytes) {
  if (bytes > text.capacity - text.size) growText(text, text.size + bytes);
  return text.data.get() + text.size;
}

inline void appendText(TextBuffer& text, std::string_view piece) {
  std::memcpy(textRoom(text, piece.size()), piece.data(), piece.size());
  text.size += piece.size();
}

// An integer in decimal, without padding.
template <typename Integer>
void appendNumber(TextBuffer& text, Integer value) {
  constexpr std::size_t DIGITS = 24;  // enough for any 64-bit value
  char* const at = textRoom(text, DIGITS);
  text.size += static_cast<std::size_t>(std::to_chars(at, at + DIGITS, value).ptr - at);
}

// Where a block goes: a file of the run, straight to its descriptor with one
// write per block (a failure goes to the file's record), or else a stream.
struct BlockTarget {
  std::ostream& stream;        // used when `file` is null
  OutputFile* file = nullptr;  // the run's file behind `stream`
};

// A file whose text is held in a TextBuffer and written out as blocks.
struct BlockWriter {
  BlockTarget target;
  TextBuffer text;
};

// Writes out what the writer holds and empties it.  A file that has failed
// (or could not be opened) takes no more bytes.
void writeBlock(BlockWriter& writer);

// The files written for every packet, "displayFile.txt",
// "memaccessperpacket.txt" and the --packets-csv file.  Their text is held in
// the program's buffers and written out at packet boundaries only, so each
// file always ends after a whole packet: once the display holds
// DISPLAY_BLOCK_BYTES, or after BLOCK_PACKETS packets, whichever comes first,
// and at the end of the run.  One write per block instead of one per line
// keeps system calls out of the classification loop.
inline constexpr std::size_t DISPLAY_BLOCK_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t BLOCK_PACKETS = 4096;
struct PacketFiles {
  BlockWriter display;
  BlockWriter memAccessLog;
  BlockWriter packetsCsv;       // holds nothing without --packets-csv
  std::size_t packetsHeld = 0;  // packets since the last write
};

// The files over their targets, with room for a whole block of display
// taken at once, so the display is never copied to a larger buffer mid-run.
PacketFiles packetFilesOver(BlockTarget display, BlockTarget memAccessLog, BlockTarget packetsCsv);
// Ends a packet's text in both files, writing them out when a block is full.
void endPacket(PacketFiles& files);
// Writes out whatever both files hold (the end of the run).
void writeHeldPackets(PacketFiles& files);

// The per-packet lines are appended to the text of their file.
// A field's value and rule set (positions as "R<k>,,,") and a row of
// asterisks; the destination port is never displayed.
void writeFieldDisplay(TextBuffer& display, long long number, FieldTag field, std::uint32_t value,
                       RuleSpan rules);
// The packet's "finall" line naming the rule at position `match`.
void writeMatchLine(TextBuffer& display, long long number, std::size_t match);
// The "not maching" block of a packet without a rule.
void writeNoMatchBlock(TextBuffer& display, long long number);
// The packet's line in "memaccessperpacket.txt".
void writeVisitLine(TextBuffer& log, std::uint64_t visits);
// The --packets-csv header and a packet's line: its number as the display
// numbers it, its rule as the display's match line names it ("R143", empty
// for none), its visits per field, rotations and classification time in ns;
// with an update stream, also the rule's ID (`rule_id`, empty for none),
// from the table that names the slots by ID (`ruleIds`).
void writePacketsCsvHeader(TextBuffer& csv, bool withRuleId = false);
void writePacketsCsvLine(TextBuffer& csv, long long number, std::size_t rule,
                         const std::array<std::uint64_t, FIELD_COUNT>& fieldVisits,
                         std::uint64_t rotations, std::uint64_t ns,
                         const MatchTable* ruleIds = nullptr);
// The comparison CSV: a header, then per policy compared (in ALL_POLICIES
// order) one line per round, in round order, and one with round "median":
// the medians of its times over the rounds.
std::string compareCsvText(const CompareTally& tally);
// The packet's console line, numbered from 0, built in `line` and written to
// the console at once (the console is not flushed per packet).
void writeProgressLine(std::ostream& console, TextBuffer& line, std::int64_t packetNumber,
                       std::uint64_t visits);

// The height blocks of "searchFile.txt".
void writeHeightsAfterBuild(std::ostream& out, const FieldHeights& heights);
void writeHeightsAfterSearch(std::ostream& out, const FieldHeights& heights);

// Report state of a run: one object, created before the rules are loaded.
struct FieldTreeOps {
  std::uint32_t reportNodeCount = 0;  // nodes walked by the report in progress
  // Sum of the repeat counts of that report: 64 bits, as a tree of n nodes
  // can hold n bits per rule slot.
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

// Writes the repetition report of one tree, whose bitmaps are `width` wide,
// charging its nodes to `memorySpace`; per-node size lines go to console
// (they are the only console text of a report) and its closing figures are
// returned.
RepeatStats writeRepeatReport(FieldTreeOps& ops, FieldTag tree, const splay* root,
                              RuleCapacity width, std::int32_t& memorySpace, std::ostream& console);
// The same report for a tree whose height is known already.
RepeatStats writeRepeatReport(FieldTreeOps& ops, FieldTag tree, const splay* root,
                              std::int32_t height, RuleCapacity width, std::int32_t& memorySpace,
                              std::ostream& console);

// The memory charged to the classifier's five trees, summed as signed 32-bit
// values are (wrapping, never undefined).
std::int32_t totalTreeMemory(const Classifier& classifier);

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

// Every figure of the summary sections, from the run's classifier and totals.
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
SummaryFigures summaryFigures(const Classifier& classifier, const RunTotals& totals,
                              std::uint64_t packetTotal);

// The summary's count section: console, "searchFile.txt" and "memorry.txt".
void writeSummaryCounts(std::ostream& console, std::ostream& searchFile, std::ostream& memorryFile,
                        const Classifier& classifier, const RunTotals& totals,
                        std::uint64_t packetTotal);
// The summary's time section: console and "timeFile.txt".
void writeSummaryTimes(std::ostream& console, std::ostream& timeFile, const Classifier& classifier,
                       const RunTotals& totals, std::uint64_t packetTotal);
// "Press any key to continue . . . ", one byte of input (none at end of input).
void pauseForKey(std::ostream& console);
// The same prompt and end of line without waiting: the console a pause at the
// end of input leaves.
void skipPause(std::ostream& console);
