// The store of wide bitmaps: which widths use one, where its nodes and
// bitmaps go, and the summaries every write of a bitmap keeps exact.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <set>
#include <vector>

#include "support/tree_checks.h"

namespace {

// Bit w of the summary is set exactly where word w of the bitmap is non-zero.
bool summaryAgrees(const splay* node, std::size_t words) {
  const std::uint64_t* const bits = nodeWords(node);
  const std::uint64_t* const summary = nodeSummary(node);
  for (std::size_t w = 0; w < words; ++w) {
    const bool flagged = (summary[w / 64] >> (w % 64) & 1) != 0;
    if (flagged != (bits[w] != 0)) return false;
  }
  return true;
}

constexpr std::size_t PAGE = 4096;

// Pages of [start, start + bytes) that the process has mapped, resident or
// not: mincore refuses a page that is not mapped.
std::size_t pagesMapped(const void* start, std::size_t bytes) {
  std::size_t pages = 0;
  unsigned char resident = 0;
  for (std::size_t at = 0; at < bytes; at += PAGE) {
    void* const page = const_cast<unsigned char*>(static_cast<const unsigned char*>(start) + at);
    if (::mincore(page, PAGE, &resident) == 0) ++pages;
  }
  return pages;
}

TEST(NodeStore, OnlyBitmapsWiderThan1024RulesLiveInOne) {
  EXPECT_EQ(treeStateFor(capacityFor(485)).store, nullptr);
  EXPECT_EQ(treeStateFor(capacityFor(1024)).store, nullptr);
  TreeState wide = treeStateFor(capacityFor(1025));
  ASSERT_NE(wide.store, nullptr);
  splay* node = createNode(wide, 7);
  EXPECT_TRUE(inStore(node));
  EXPECT_EQ(node->key, 7u);
  EXPECT_TRUE(nodeBitmap(node, wide.width).none());
  // A free-standing state keeps its nodes' bitmaps inline, whatever the width.
  TreeState plain = treetest::freshTrees(capacityFor(1025));
  splay* own = createNode(plain, 7);
  EXPECT_FALSE(inStore(own));
  EXPECT_EQ(nodeSummary(own), nullptr);
  freeTree(own);
}

// Nodes follow each other 32 bytes apart; their bitmaps do not overlap, and
// every kind of write keeps each summary exact, at word and summary-word
// boundaries.
TEST(NodeStore, PacksNodesAndKeepsSummariesExact) {
  const RuleCapacity width = capacityFor(64 * 70 + 5);  // two summary words, a partial word
  TreeState trees = treeStateFor(width);
  std::vector<splay*> nodes;
  for (std::uint32_t key = 0; key < 4; ++key) nodes.push_back(createNode(trees, key));
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    EXPECT_EQ(
        reinterpret_cast<std::uintptr_t>(nodes[i]) - reinterpret_cast<std::uintptr_t>(nodes[i - 1]),
        sizeof(splay));
    EXPECT_EQ(nodeWords(nodes[i]) - nodeWords(nodes[i - 1]),
              static_cast<std::ptrdiff_t>(width.words));
  }
  splay* const a = nodes[0];
  const std::size_t last = width.rules - 1;
  for (std::size_t position : {std::size_t{0}, std::size_t{63}, std::size_t{64},
                               std::size_t{64 * 64}, std::size_t{64 * 64 + 1}, last}) {
    setRule(a, position, width);
  }
  EXPECT_TRUE(summaryAgrees(a, width.words));
  EXPECT_EQ(nodeBitmap(a, width).count(), 6u);
  clearRule(a, 63, width);  // word 0 keeps rule 0
  clearRule(a, 64, width);  // word 1 becomes empty
  clearRule(a, 64 * 64, width);
  EXPECT_TRUE(summaryAgrees(a, width.words));
  EXPECT_EQ(nodeSummary(a)[0], std::uint64_t{1});
  EXPECT_THROW(clearRule(a, width.rules, width), std::out_of_range);
  EXPECT_TRUE(nodeBitmap(nodes[1], width).none());

  // A union from a stored node and from an inline one.
  addRules(nodes[1], a, width.words);
  EXPECT_TRUE(summaryAgrees(nodes[1], width.words));
  EXPECT_EQ(nodeBitmap(nodes[1], width).count(), 3u);
  splay* inline_ = createNode(99, width.words);
  setRule(inline_, 64 * 3, width);
  addRules(nodes[1], inline_, width.words);
  EXPECT_TRUE(summaryAgrees(nodes[1], width.words));
  freeTree(inline_);

  // The build's one write, led by the source's summary or by its words.
  RuleBitmap source(width);
  source.set(5).set(64 * 69 + 2).set(last);
  writeFreshBitmap(nodes[2], source.words.data(), nullptr, width.words);
  std::vector<std::uint64_t> sourceSummary(summaryWordsOf(width.words), 0);
  for (std::size_t w : {std::size_t{0}, std::size_t{69}, width.words - 1}) {
    sourceSummary[w / 64] |= std::uint64_t{1} << (w % 64);
  }
  writeFreshBitmap(nodes[3], source.words.data(), sourceSummary.data(), width.words);
  for (splay* node : {nodes[2], nodes[3]}) {
    EXPECT_TRUE(summaryAgrees(node, width.words));
    EXPECT_EQ(nodeBitmap(node, width).count(), 3u);
    EXPECT_TRUE(nodeBitmap(node, width).test(last));
  }
  const StoreBytes bytes = storeBytes(*trees.store);
  EXPECT_EQ(bytes.bitmaps, 4 * (width.words + 2) * 8);
  EXPECT_EQ(bytes.summaries, 4u * 2 * 8);
  EXPECT_GE(bytes.mapped, bytes.bitmaps + 4 * sizeof(splay));
  // Freeing a stored tree leaves its nodes to the store.
  freeTree(a);
  EXPECT_TRUE(summaryAgrees(a, width.words));
}

// Past one block's slots the store maps another; nodes of both keep their
// own bitmaps, and a lookup finds them as in any tree.
TEST(NodeStore, SpansBlocks) {
  TreeState trees = treeStateFor(capacityFor(1000000));
  const std::size_t perBlock = trees.store->nodesPerBlock;
  ASSERT_LT(perBlock, 5000u);
  splay* root = nullptr;
  for (std::uint32_t key = 0; key < perBlock + 2; ++key) {
    root = insertExact(trees, key, key % trees.width.rules + 1, root);
  }
  EXPECT_EQ(trees.store->blocks.size(), 2u);
  EXPECT_EQ(storeBytes(*trees.store).bitmaps,
            (perBlock + 2) * (trees.width.words + summaryWordsOf(trees.width.words)) * 8);
  for (std::uint32_t key :
       {0u, static_cast<std::uint32_t>(perBlock - 1), static_cast<std::uint32_t>(perBlock + 1)}) {
    const Lookup found = findExact(key, root);
    root = found.root;
    ASSERT_NE(found.found, nullptr);
    EXPECT_EQ(treetest::rulesOf(nodeBitmap(found.found, trees.width)),
              (std::vector<RuleNumber>{key + 1}));
    EXPECT_TRUE(summaryAgrees(found.found, trees.width.words));
  }
  // Each block's nodes start on a page offset of their own within the 2 MB
  // that holds its header, the pages skipped given back; what the store
  // says it maps is what the kernel has mapped for it, page by page.
  const NodeStore& store = *trees.store;
  std::set<std::uintptr_t> offsets;
  std::size_t mappedPages = 0;
  for (std::size_t b = 0; b < store.blocks.size(); ++b) {
    const auto* const header = reinterpret_cast<const unsigned char*>(store.blocks[b]);
    // The block's first node, slot 1, sits one node into its region.
    const Lookup first = findExact(static_cast<std::uint32_t>(b * perBlock), root);
    root = first.root;
    ASSERT_NE(first.found, nullptr);
    const auto* const region = reinterpret_cast<const unsigned char*>(first.found) - sizeof(splay);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(region) % PAGE, 0u);
    ASSERT_GE(region, header + PAGE);
    offsets.insert(static_cast<std::uintptr_t>(region - header));
    EXPECT_EQ(pagesMapped(header, PAGE), 1u);
    EXPECT_EQ(pagesMapped(header + PAGE, static_cast<std::size_t>(region - header) - PAGE), 0u);
    EXPECT_EQ(pagesMapped(region, store.nodeRegionBytes), store.nodeRegionBytes / PAGE);
    EXPECT_EQ(pagesMapped(store.blocks[b]->bitmaps, store.bitmapRegionBytes),
              store.bitmapRegionBytes / PAGE);
    mappedPages += 1 + (store.nodeRegionBytes + store.bitmapRegionBytes) / PAGE;
  }
  EXPECT_EQ(offsets.size(), store.blocks.size());
  EXPECT_EQ(mappedPages * PAGE, storeBytes(store).mapped);
  EXPECT_EQ(treeFault(root, trees.width,
                      [&] {
                        std::vector<RangeRule> rules(perBlock + 2);
                        for (std::uint32_t key = 0; key < rules.size(); ++key)
                          rules[key] = {key, key};
                        return rules;
                      }()),
            "");
}

}  // namespace
