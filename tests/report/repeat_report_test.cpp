// The per-tree rule-repetition report: file format, per-tree texts, the
// memory charge and the console lines of the walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "report_test_support.h"
#include "support/capacity.h"
#include "support/small_stack.h"

namespace {

using reporttest::InScratchDir;
using reporttest::link;
using reporttest::nodeWithBits;

// What the walk prints on the console for one node. The tests repeat it once per node, so three
// nodes give it three times; the src report prints none of it.
const std::string NODE_SIZE_LINES = "\nsize of one node1: 64\n80\n";

// Frees the whole tree through its root, so a test must hand over the topmost node and only after
// every link is made. A unique_ptr skips its deleter for a null root.
struct TreeDeleter {
  void operator()(splay* root) const { freeTree(root); }
};
using OwnedTree = std::unique_ptr<splay, TreeDeleter>;

// Rule lines for the given counts, "Rule 1 : 2     ,      66 %".
std::string ruleLines(const std::vector<std::uint32_t>& counts, std::uint32_t nodes) {
  // Entry i of counts belongs to bit i, which the report prints as rule i + 1. The integer
  // division drops the fraction: 1 of 3 nodes is 100 / 3 = 33.
  std::string lines;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // An empty tree has no nodes to divide by, so its share is set to 0 here.
    const std::uint32_t percent = nodes == 0 ? 0 : counts[i] * 100 / nodes;
    lines += "Rule " + std::to_string(i + 1) + " : " + std::to_string(counts[i]) + "     ,      " +
             std::to_string(percent) + " %\n";
  }
  return lines;
}

class RepeatReportTest : public ::testing::Test {
 protected:
  void expectDesReportOfThreeNodes();
  // The width of the trees reported, and the memory charged to each.
  RuleCapacity width = testsupport::DEFAULT_WIDTH;
  std::array<std::int32_t, FIELD_COUNT> memory{};
  RepeatStats report(FieldTag tag, const splay* root) {
    return writeRepeatReport(ops, tag, root, width, memory[fieldIndex(tag)], console);
  }
  InScratchDir scratch{"report"};
  FieldTreeOps ops;
  std::ostringstream console;
};

// Three nodes: one holds every rule, one holds rule 1, one holds none.  Rule
// lines truncate their share (2 of 3 is 66 %), the min and max lines show
// three significant digits (33.3, 66.7), the average is (capacity + 1) /
// capacity = 1 (486 / 485 at the default capacity).  One rule line per slot
// of the run's capacity, whatever it is.
TEST_F(RepeatReportTest, DesReportOfThreeNodes) {
  for (std::size_t capacity :
       {std::size_t{2}, std::size_t{8}, std::size_t{485}, std::size_t{10000}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    width = capacityFor(capacity);
    console.str("");
    expectDesReportOfThreeNodes();
  }
}

void RepeatReportTest::expectDesReportOfThreeNodes() {
  splay* root = createNode(10, width.words);
  for (std::size_t bit = 0; bit < width.rules; ++bit) setRule(root, bit, width);
  link(root, nodeWithBits(5, {0}, width), nodeWithBits(20, {}, width));
  OwnedTree tree(root);
  memory = {};

  report(FieldTag::des, root);

  std::vector<std::uint32_t> counts(width.rules, 1);
  counts[0] = 2;
  const std::string expected =
      "**************     The Number Of Repeat for Each Rule in The dese  Tree     *************\n"
      "\n"
      "hieght tree des2\n"
      "\n" +
      ruleLines(counts, 3) +
      "The Min of Number Of Repeat Rule in des  Tree Nodes is     : 1     ,      33.3 %\n"
      "The Average of Number Of Repeat Rule in des  Tree Nodes is : 1     ,     33 %\n"
      "The Max of Number Of Repeat Rule in des  Tree Nodes is     : 2     ,      66.7 %\n"
      "the finish\n";
  EXPECT_EQ(scratch.read("numberOfRepeatRuleFiledes.txt"), expected);
  EXPECT_EQ(console.str(), NODE_SIZE_LINES + NODE_SIZE_LINES + NODE_SIZE_LINES);
  EXPECT_EQ(memory[fieldIndex(FieldTag::des)], 240);
  EXPECT_EQ(ops.reportNodeCount, 3u);
  EXPECT_EQ(ops.repeatSum, width.rules + 1);
}

// Expected literals for one tree. Each label ends right where its number starts, so the test
// appends the value with no separator, as in "hieght tree des2".
struct TreeTexts {
  FieldTag tag;
  const char* traversalFile;
  const char* repeatFile;
  const char* header;
  const char* heightLabel;
  const char* minLabel;
  const char* averageLabel;
  const char* maxLabel;
  // One flag for two traits that go together in these reports: a console line pair per node and
  // the closing "the finish".
  bool perNodeLinesAndFinish;
};

// Spelling and spacing are compared byte for byte, double spaces included, so a label changed here
// has to change in the report's output as well.
const TreeTexts TREE_TEXTS[] = {
    {FieldTag::src, "peymayeshFile.txt", "numberOfRepeatRuleFileSrc.txt",
     "**************     The Number Of Repeat for Each Rule in The Source Tree     *************",
     "hieght tree src", "The Min of Number Of Repeat Rule in Source AVL Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in Source AVL Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in Source AVL Tree Nodes is     : ", false},
    {FieldTag::des, "peymayeshFiledes.txt", "numberOfRepeatRuleFiledes.txt",
     "**************     The Number Of Repeat for Each Rule in The dese  Tree     *************",
     "hieght tree des", "The Min of Number Of Repeat Rule in des  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in des  Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in des  Tree Nodes is     : ", true},
    {FieldTag::sp, "peymayeshFilesp.txt", "numberOfRepeatRuleFilesp.txt",
     "**************     The Number Of Repeat for Each Rule in The sp  Tree     *************",
     "hieght tree sp", "The Min of Number Of Repeat Rule in sp Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in sp Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in sp Tree Nodes is     : ", true},
    {FieldTag::dp, "peymayeshFiledp.txt", "numberOfRepeatRuleFiledp.txt",
     "**************     The Number Of Repeat for Each Rule in The dest port Tree     "
     "*************",
     "hieght tree dp", "The Min of Number Of Repeat Rule in dp  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in dp Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in dpTree Nodes is     : ", true},
    {FieldTag::pro, "peymayeshFilepro.txt", "numberOfRepeatRuleFilepro.txt",
     "**************     The Number Of Repeat for Each Rule in The  portocl Tree     *************",
     "hieght tree dp", "The Min of Number Of Repeat Rule inprotocol  Tree Nodes is     : ",
     "The Average of Number Of Repeat Rule in protocol Tree Nodes is : ",
     "The Max of Number Of Repeat Rule in protocol Tree Nodes is     : ", true},
};

// One node holding the first and the last rule, in every tree: the tree's own texts, the
// traversal file emptied, src without node lines and without "the finish".
TEST_F(RepeatReportTest, EachTreeUsesItsOwnTextsAndFiles) {
  for (const TreeTexts& texts : TREE_TEXTS) {
    SCOPED_TRACE(texts.repeatFile);
    testsupport::writeFile(texts.traversalFile, "left over from an earlier run\n");
    testsupport::writeFile(texts.repeatFile, std::string(100000, 'x'));
    console.str("");
    OwnedTree tree(nodeWithBits(7, {0, width.rules - 1}, width));

    report(texts.tag, tree.get());

    std::vector<std::uint32_t> counts(width.rules, 0);
    counts.front() = counts.back() = 1;
    const std::string expected = std::string(texts.header) + "\n\n" + texts.heightLabel + "1\n\n" +
                                 ruleLines(counts, 1) + texts.minLabel + "0     ,      0 %\n" +
                                 texts.averageLabel + "0     ,     0 %\n" + texts.maxLabel +
                                 "1     ,      100 %\n" +
                                 (texts.perNodeLinesAndFinish ? "the finish\n" : "");
    EXPECT_EQ(scratch.read(texts.repeatFile), expected);
    EXPECT_TRUE(std::filesystem::exists(scratch.dir / texts.traversalFile));
    EXPECT_EQ(scratch.read(texts.traversalFile), "");
    EXPECT_EQ(console.str(), texts.perNodeLinesAndFinish ? NODE_SIZE_LINES : "");
    EXPECT_EQ(memory[fieldIndex(texts.tag)], 80);
  }
}

// The average divides the repeat sum by the run's capacity whatever the
// number of rules.  Both reports run on one FieldTreeOps: a sum carried over
// from the first would lift the second average to 1.
TEST_F(RepeatReportTest, AverageDividesTheSumByTheCapacityAndTruncates) {
  struct Case {
    std::size_t capacity;
    std::size_t rulesHeld;
    const char* averageLine;
  };
  for (const Case& c :
       {Case{485, 485, ": 1     ,     100 %\n"}, Case{485, 484, ": 0     ,     0 %\n"},
        Case{8, 8, ": 1     ,     100 %\n"}, Case{8, 7, ": 0     ,     0 %\n"},
        Case{10000, 10000, ": 1     ,     100 %\n"}, Case{10000, 9999, ": 0     ,     0 %\n"}}) {
    SCOPED_TRACE(std::to_string(c.rulesHeld) + " of " + std::to_string(c.capacity));
    width = capacityFor(c.capacity);
    OwnedTree tree(createNode(1, width.words));
    for (std::size_t bit = 0; bit < c.rulesHeld; ++bit) setRule(tree.get(), bit, width);

    report(FieldTag::sp, tree.get());

    const std::string report = scratch.read("numberOfRepeatRuleFilesp.txt");
    EXPECT_NE(report.find(std::string("The Average of Number Of Repeat Rule in sp Tree Nodes is ") +
                          c.averageLine),
              std::string::npos)
        << report.substr(report.size() - 400);
  }
}

// An empty tree: height 0, every count and every percentage 0, no node lines,
// no memory charged.
TEST_F(RepeatReportTest, EmptyTreePrintsZeroPercentages) {
  report(FieldTag::dp, nullptr);

  const std::string expected =
      "**************     The Number Of Repeat for Each Rule in The dest port Tree     "
      "*************\n\nhieght tree dp0\n\n" +
      ruleLines(std::vector<std::uint32_t>(width.rules, 0), 0) +
      "The Min of Number Of Repeat Rule in dp  Tree Nodes is     : 0     ,      0 %\n"
      "The Average of Number Of Repeat Rule in dp Tree Nodes is : 0     ,     0 %\n"
      "The Max of Number Of Repeat Rule in dpTree Nodes is     : 0     ,      0 %\n"
      "the finish\n";
  EXPECT_EQ(scratch.read("numberOfRepeatRuleFiledp.txt"), expected);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(memory, (std::array<std::int32_t, FIELD_COUNT>{}));
}

// Counts independently of the report. It recurses as deep as the tree is high, so it suits small
// trees, not the long chains further down.
std::size_t countNodes(const splay* node) {
  return node == nullptr ? 0 : 1 + countNodes(node->left) + countNodes(node->right);
}

// Every node with its links, in pre-order: equal snapshots mean an unchanged tree.
void snapshot(const splay* node, std::vector<const splay*>& out) {
  if (node == nullptr) return;
  // The parent link is included so that a rotation or a changed parent shows up. Only addresses
  // are kept, so a changed key or rule set would go unnoticed.
  out.insert(out.end(), {node, node->left, node->right, node->parent});
  snapshot(node->left, out);
  snapshot(node->right, out);
}

std::size_t nodesHolding(const splay* node, std::size_t bit) {
  if (node == nullptr) return 0;
  return (nodeBitmap(node, testsupport::DEFAULT_WIDTH).test(bit) ? 1 : 0) +
         nodesHolding(node->left, bit) + nodesHolding(node->right, bit);
}

// On a tree built by rule insertion: 80 bytes per node added to what the
// counter held, counts rebuilt from zero by every report, and the tree and
// the access counters left as they were.
TEST_F(RepeatReportTest, ChargesEightyPerNodeAndLeavesTheTreeAlone) {
  TreeState trees{width, {}};
  splay* root = nullptr;
  root = insertRange(trees, 100, 200, 1, root);
  root = insertRange(trees, 150, 300, 2, root);
  root = insertRange(trees, 50, 120, 3, root);
  root = insertRange(trees, 0, 4000000000u, 4, root);
  OwnedTree tree(root);
  const std::size_t nodes = countNodes(root);
  ASSERT_GT(nodes, 3u);
  memory[fieldIndex(FieldTag::src)] = 8;
  const TreeCounts before = trees.counts;
  std::vector<const splay*> shapeBefore;
  snapshot(root, shapeBefore);

  report(FieldTag::src, root);
  const std::string first = scratch.read("numberOfRepeatRuleFileSrc.txt");
  report(FieldTag::src, root);

  EXPECT_EQ(scratch.read("numberOfRepeatRuleFileSrc.txt"), first);
  EXPECT_EQ(memory[fieldIndex(FieldTag::src)], 8 + 2 * 80 * static_cast<std::int32_t>(nodes));
  for (std::size_t rule = 1; rule <= 4; ++rule) {
    const std::string line = "\nRule " + std::to_string(rule) + " : " +
                             std::to_string(nodesHolding(root, rule - 1)) + "     ,";
    EXPECT_NE(first.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(first.find("hieght tree src" + std::to_string(treeHeight(root)) + "\n"),
            first.find('\n') + 2);
  EXPECT_EQ(trees.counts.memAccess, before.memAccess);
  EXPECT_EQ(trees.counts.packetMemAccess, before.packetMemAccess);
  EXPECT_EQ(trees.counts.splayAccess, before.splayAccess);
  EXPECT_EQ(trees.counts.rotationCount, before.rotationCount);
  EXPECT_EQ(trees.counts.nodeCount, before.nodeCount);
  std::vector<const splay*> shapeAfter;
  snapshot(root, shapeAfter);
  EXPECT_EQ(shapeAfter, shapeBefore);
}

// Counts of 1,000 nodes and more, as runs of a larger capacity reach:
// the minimum and maximum lines print them whole (1102, never 1.1e+03);
// only the shares keep three significant digits.
TEST_F(RepeatReportTest, MinAndMaxCountsPrintWholeAtAnySize) {
  constexpr std::uint32_t NODES = 1102;
  constexpr std::uint32_t HOLDING_EVERY_RULE = 1000;
  splay* root = nullptr;
  for (std::uint32_t key = 0; key < NODES; ++key) {
    splay* node = nodeWithBits(key, {0}, width);
    if (key < HOLDING_EVERY_RULE) {
      for (std::size_t bit = 0; bit < width.rules; ++bit) setRule(node, bit, width);
    }
    link(node, root, nullptr);
    root = node;
  }
  OwnedTree tree(root);

  const RepeatStats stats = report(FieldTag::des, root);

  const std::string report = scratch.read("numberOfRepeatRuleFiledes.txt");
  const std::uint32_t min = width.rules > 1 ? HOLDING_EVERY_RULE : NODES;
  EXPECT_EQ(stats.min, min);
  EXPECT_EQ(stats.max, NODES);
  EXPECT_NE(report.find("Tree Nodes is     : " + std::to_string(min) + "     ,      " +
                        (width.rules > 1 ? "90.7" : "100") + " %\n"),
            std::string::npos)
      << report.substr(report.size() - 400);
  EXPECT_NE(report.find("Tree Nodes is     : 1102     ,      100 %\nthe finish\n"),
            std::string::npos)
      << report.substr(report.size() - 400);
  EXPECT_EQ(report.find("e+"), std::string::npos);
}

// A chain of 20,000 nodes, as 10,000 ascending rules make: the walk of the
// report must not need a stack that deep.
TEST_F(RepeatReportTest, WalksAChainOfTwentyThousandNodesOnASmallStack) {
  constexpr std::uint32_t NODES = 20000;
  splay* root = nullptr;
  for (std::uint32_t key = 0; key < NODES; ++key) {
    splay* node = nodeWithBits(key, {0}, width);
    link(node, root, nullptr);
    root = node;
  }
  OwnedTree tree(root);

  testsupport::onSmallStack([&] { report(FieldTag::src, root); });

  EXPECT_EQ(ops.reportNodeCount, NODES);
  const std::string report = scratch.read("numberOfRepeatRuleFileSrc.txt");
  EXPECT_NE(report.find("\nRule 1 : 20000     ,      100 %\n"), std::string::npos);
  EXPECT_EQ(memory[fieldIndex(FieldTag::src)], 80 * 20000);
}

}  // namespace
