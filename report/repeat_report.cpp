// The per-tree rule-repetition report.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <vector>

#include "report/report.h"

namespace {

// The fixed texts of one tree's report.  They differ from tree to tree in
// spacing and wording, and the protocol report reuses the destination-port
// height label; all of it is part of the output format.
struct RepeatReportTexts {
  const char* traversalFile;
  const char* repeatFile;
  const char* header;
  const char* heightLabel;
  const char* minLabel;
  const char* averageLabel;
  const char* maxLabel;
  bool perNodeConsoleLines;
  bool finishLine;
};

constexpr std::array<RepeatReportTexts, FIELD_COUNT> REPORT_TEXTS = {{
    {"peymayeshFile.txt", "numberOfRepeatRuleFileSrc.txt",
     "**************     The Number Of Repeat for Each Rule in The Source Tree     *************",
     "hieght tree src", "The Min of Number Of Repeat Rule in Source AVL Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in Source AVL Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in Source AVL Tree Nodes is     : ", false, false},
    {"peymayeshFiledes.txt", "numberOfRepeatRuleFiledes.txt",
     "**************     The Number Of Repeat for Each Rule in The dese  Tree     *************",
     "hieght tree des", "The Min of Number Of Repeat Rule in des  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in des  Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in des  Tree Nodes is     : ", true, true},
    {"peymayeshFilesp.txt", "numberOfRepeatRuleFilesp.txt",
     "**************     The Number Of Repeat for Each Rule in The sp  Tree     *************",
     "hieght tree sp", "The Min of Number Of Repeat Rule in sp Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in sp Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in sp Tree Nodes is     : ", true, true},
    {"peymayeshFiledp.txt", "numberOfRepeatRuleFiledp.txt",
     "**************     The Number Of Repeat for Each Rule in The dest port Tree     "
     "*************",
     "hieght tree dp", "The Min of Number Of Repeat Rule in dp  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in dp Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in dpTree Nodes is     : ", true, true},
    {"peymayeshFilepro.txt", "numberOfRepeatRuleFilepro.txt",
     "**************     The Number Of Repeat for Each Rule in The  portocl Tree     *************",
     "hieght tree dp", "The Min of Number Of Repeat Rule inprotocol  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in protocol Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in protocol Tree Nodes is     : ", true, true},
}};

// The rule, minimum and maximum lines use one separator, the average line
// one space less.
constexpr const char* COUNT_SEPARATOR = "     ,      ";
constexpr const char* AVERAGE_SEPARATOR = "     ,     ";

using RepeatCounts = std::vector<std::uint32_t>;  // one count per rule slot

// Shares of an empty tree print 0 rather than dividing by zero.
std::uint32_t truncatedPercent(std::uint32_t count, std::uint32_t nodes) {
  return nodes == 0 ? 0 : count * 100 / nodes;
}

double floatingPercent(double count, std::uint32_t nodes) {
  return nodes == 0 ? 0.0 : count * 100.0 / nodes;
}

void printNodeSize(std::ostream& console) {
  console << std::endl << "size of one node1: " << PRINTED_NODE_SIZE << std::endl;
  console << NODE_MEMORY_COST << std::endl;
}

// The runs of each rule along the nodes in key order: a rule's count is the
// total length of its runs.  A node's bitmap is compared with the one before
// it a word at a time, so the work is one read of every bitmap plus one step
// per start or end of a run, however many rules the nodes hold.
struct RunCounter {
  RepeatCounts& counts;
  std::size_t words;
  std::vector<std::uint32_t> runStart;  // per rule: the index where its current run began
  std::vector<std::uint64_t> none;      // the empty bitmap before the first node, and its summary
  const std::uint64_t* previous = nullptr;
  const std::uint64_t* previousSummary = nullptr;  // null with an inline bitmap
  std::uint32_t index = 0;                         // of the node being counted, in key order
};

// The runs that start or end between the previous node and this one in
// words first..last.
void countWordChanges(RunCounter& c, const std::uint64_t* words, std::size_t first,
                      std::size_t last) {
  for (std::size_t w = first; w <= last; ++w) {
    const std::uint64_t changed = words[w] ^ c.previous[w];
    if (changed == 0) continue;
    for (std::uint64_t bits = changed; bits != 0; bits &= bits - 1) {
      const auto bit = static_cast<unsigned>(std::countr_zero(bits));
      const std::size_t rule = w * BITMAP_WORD_BITS + bit;
      if ((words[w] >> bit & 1) != 0) {
        c.runStart[rule] = c.index;
      } else {
        c.counts[rule] += c.index - c.runStart[rule];
      }
    }
  }
}

// With summaries on both nodes only the words non-zero in either can
// differ: of each summary word, the span from the first such word to the
// last is compared, which for sparse bitmaps skips nearly every word and for
// dense ones reads them in order.
void countChanges(RunCounter& c, const splay* node) {
  const std::uint64_t* const words = nodeWords(node);
  const std::uint64_t* const summary = nodeSummary(node);
  if (c.previous == nullptr) {
    c.previous = c.none.data();
    c.previousSummary = c.none.data();
  }
  if (summary != nullptr && c.previousSummary != nullptr) {
    for (std::size_t s = 0; s < summaryWordsOf(c.words); ++s) {
      const std::uint64_t either = summary[s] | c.previousSummary[s];
      if (either == 0) continue;
      countWordChanges(c, words, s * BITMAP_WORD_BITS + std::countr_zero(either),
                       s * BITMAP_WORD_BITS + BITMAP_WORD_BITS - 1 - std::countl_zero(either));
    }
  } else if (c.words != 0) {
    countWordChanges(c, words, 0, c.words - 1);
  }
  c.previous = words;
  c.previousSummary = summary;
  ++c.index;
}

// Ends the runs still open after the last node.
void closeRuns(RunCounter& c) {
  if (c.previous == nullptr) return;
  for (std::size_t w = 0; w < c.words; ++w) {
    for (std::uint64_t open = c.previous[w]; open != 0; open &= open - 1) {
      const std::size_t rule = w * BITMAP_WORD_BITS + static_cast<unsigned>(std::countr_zero(open));
      c.counts[rule] += c.index - c.runStart[rule];
    }
  }
}

// One walk: charges each node's memory, writes its console lines (when the
// console takes them) and counts the rules it holds.
void countRepeats(FieldTreeOps& ops, FieldTag tree, const splay* root, RuleCapacity width,
                  std::int32_t& memorySpace, RepeatCounts& counts, std::ostream& console) {
  const std::size_t field = fieldIndex(tree);
  const bool consoleLines = REPORT_TEXTS[field].perNodeConsoleLines && console.rdbuf() != nullptr;
  RunCounter runs{
      counts, width.words, std::vector<std::uint32_t>(counts.size(), 0),
      std::vector<std::uint64_t>(std::max(width.words, summaryWordsOf(width.words)), 0)};
  walkInOrder(root, [&](const splay* node) {
    if (consoleLines) printNodeSize(console);
    memorySpace += NODE_MEMORY_COST;
    ++ops.reportNodeCount;
    countChanges(runs, node);
  });
  closeRuns(runs);
}

// A share as the report's stream prints it: precision 3, general notation.
void appendFigure(TextBuffer& text, double value) {
  std::ostringstream out;
  out.precision(3);
  out << value;
  appendText(text, out.str());
}

// The count is whole at every size; only its share is cut to three
// significant digits.
void appendExtremeLine(TextBuffer& text, const char* label, std::uint32_t count, double percent) {
  appendText(text, label);
  appendNumber(text, count);
  appendText(text, COUNT_SEPARATOR);
  appendFigure(text, percent);
  appendText(text, " %\n");
}

// The rule lines, then the minimum, average and maximum lines.  Min and max
// range over every slot, unloaded rules included.
RepeatStats appendRepeatLines(FieldTreeOps& ops, const RepeatReportTexts& texts,
                              const RepeatCounts& counts, TextBuffer& text) {
  RepeatStats stats;
  stats.nodes = ops.reportNodeCount;
  stats.min = counts[0];
  stats.max = counts[0];
  for (std::size_t bit = 0; bit < counts.size(); ++bit) {
    const std::uint32_t count = counts[bit];
    appendText(text, "Rule ");
    appendNumber(text, bit + 1);
    appendText(text, " : ");
    appendNumber(text, count);
    appendText(text, COUNT_SEPARATOR);
    appendNumber(text, truncatedPercent(count, ops.reportNodeCount));
    appendText(text, " %\n");
    ops.repeatSum += count;
    if (count < stats.min) stats.min = count;
    if (count > stats.max) stats.max = count;
  }
  stats.average = static_cast<std::uint32_t>(ops.repeatSum / counts.size());
  stats.minPercent = floatingPercent(stats.min, stats.nodes);
  stats.averagePercent = truncatedPercent(stats.average, stats.nodes);
  stats.maxPercent = floatingPercent(stats.max, stats.nodes);
  appendExtremeLine(text, texts.minLabel, stats.min, stats.minPercent);
  appendText(text, texts.averageLabel);
  appendNumber(text, stats.average);
  appendText(text, AVERAGE_SEPARATOR);
  appendNumber(text, stats.averagePercent);
  appendText(text, " %\n");
  appendExtremeLine(text, texts.maxLabel, stats.max, stats.maxPercent);
  return stats;
}

}  // namespace

// No console text comes between a report's lines, so the report is built in
// memory and written with one write.
RepeatStats writeRepeatReport(FieldTreeOps& ops, FieldTag tree, const splay* root,
                              RuleCapacity width, std::int32_t& memorySpace,
                              std::ostream& console) {
  return writeRepeatReport(ops, tree, root, treeHeight(root), width, memorySpace, console);
}

RepeatStats writeRepeatReport(FieldTreeOps& ops, FieldTag tree, const splay* root,
                              std::int32_t height, RuleCapacity width, std::int32_t& memorySpace,
                              std::ostream& console) {
  const RepeatReportTexts& texts = REPORT_TEXTS[fieldIndex(tree)];
  RepeatCounts counts(width.rules, 0);
  ops.reportNodeCount = 0;
  ops.repeatSum = 0;

  // Nothing is written to the traversal file: opening it creates or empties it.
  OutputFile& traversalFile = openOutput(texts.traversalFile);
  OutputFile& repeatOutput = openOutput(texts.repeatFile);
  countRepeats(ops, tree, root, width, memorySpace, counts, console);

  BlockWriter report{{repeatOutput.stream, &repeatOutput}, {}};
  TextBuffer& text = report.text;
  appendText(text, texts.header);
  appendText(text, "\n\n");
  appendText(text, texts.heightLabel);
  appendNumber(text, height);
  appendText(text, "\n\n");
  const RepeatStats stats = appendRepeatLines(ops, texts, counts, text);
  if (texts.finishLine) appendText(text, "the finish\n");
  writeBlock(report);
  closeOutput(repeatOutput);
  closeOutput(traversalFile);
  return stats;
}
