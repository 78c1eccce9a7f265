// The per-tree rule-repetition report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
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

// Pre-order walk: charges each node's memory and counts each rule it holds.
// The bitmap is scanned a word at a time, so a wide bitmap with few rules
// set costs little.
void countRepeats(FieldTreeOps& ops, FieldTag tree, const splay* root, RepeatCounts& counts,
                  std::ostream& console) {
  const std::size_t field = fieldIndex(tree);
  walkPreOrder(root, [&](const splay* node, std::int32_t) {
    if (REPORT_TEXTS[field].perNodeConsoleLines) printNodeSize(console);
    runCounters.run.treeMemorySpace[field] += NODE_MEMORY_COST;
    ++ops.reportNodeCount;
    for (std::size_t bit = firstSetBit(node->bitmap); bit < MAX_RULES;
         bit = nextSetBit(node->bitmap, bit)) {
      ++counts[bit];
    }
  });
}

// The count is whole at every size; only its share is cut to three
// significant digits.
void writeExtremeLine(std::ostream& out, const char* label, std::uint32_t count, double percent) {
  out << label << count << COUNT_SEPARATOR << percent << " %" << std::endl;
}

// The rule lines, then the minimum, average and maximum lines.  Min and max
// range over every slot, unloaded rules included.
RepeatStats writeRepeatLines(FieldTreeOps& ops, const RepeatReportTexts& texts,
                             const RepeatCounts& counts, std::ostream& out) {
  RepeatStats stats;
  stats.nodes = ops.reportNodeCount;
  stats.min = counts[0];
  stats.max = counts[0];
  out.precision(3);
  for (std::size_t bit = 0; bit < MAX_RULES; ++bit) {
    const std::uint32_t count = counts[bit];
    out << "Rule " << bit + 1 << " : " << count << COUNT_SEPARATOR
        << truncatedPercent(count, ops.reportNodeCount) << " %" << std::endl;
    ops.repeatSum += count;
    if (count < stats.min) stats.min = count;
    if (count > stats.max) stats.max = count;
  }
  stats.average = static_cast<std::uint32_t>(ops.repeatSum / MAX_RULES);
  stats.minPercent = floatingPercent(stats.min, stats.nodes);
  stats.averagePercent = truncatedPercent(stats.average, stats.nodes);
  stats.maxPercent = floatingPercent(stats.max, stats.nodes);
  writeExtremeLine(out, texts.minLabel, stats.min, stats.minPercent);
  out << texts.averageLabel << stats.average << AVERAGE_SEPARATOR << stats.averagePercent << " %"
      << std::endl;
  writeExtremeLine(out, texts.maxLabel, stats.max, stats.maxPercent);
  return stats;
}

}  // namespace

RepeatStats writeRepeatReport(FieldTreeOps& ops, FieldTag tree, const splay* root,
                              std::ostream& console) {
  const RepeatReportTexts& texts = REPORT_TEXTS[fieldIndex(tree)];
  RepeatCounts counts(MAX_RULES, 0);
  ops.reportNodeCount = 0;
  ops.repeatSum = 0;

  // Nothing is written to the traversal file: opening it creates or empties it.
  OutputFile& traversalFile = openOutput(texts.traversalFile);
  OutputFile& repeatOutput = openOutput(texts.repeatFile);
  std::ostream& repeatFile = repeatOutput.stream;
  countRepeats(ops, tree, root, counts, console);

  repeatFile << texts.header << std::endl << std::endl;
  repeatFile << texts.heightLabel << treeHeight(root) << std::endl << std::endl;
  const RepeatStats stats = writeRepeatLines(ops, texts, counts, repeatFile);
  if (texts.finishLine) repeatFile << "the finish" << std::endl;
  closeOutput(repeatOutput);
  closeOutput(traversalFile);
  return stats;
}
