// A range tree built without its marking walks (see tree.h): the insertions,
// splaying, carries and counts of insertRange, and the bitmaps filled after.
#include <algorithm>
#include <bit>

#include "tree/tree.h"

namespace {

std::size_t rankOf(const RangeTreeBuild& tree, std::uint32_t key) {
  return static_cast<std::size_t>(std::lower_bound(tree.keys.begin(), tree.keys.end(), key) -
                                  tree.keys.begin());
}

// ---- Keys present, by rank (a Fenwick tree) ----

void markPresent(RangeTreeBuild& tree, std::size_t rank) {
  for (std::size_t i = rank + 1; i <= tree.present.size(); i += i & (~i + 1)) ++tree.present[i - 1];
}

// Keys present among the ranks below `end`.
std::uint64_t presentBelow(const RangeTreeBuild& tree, std::size_t end) {
  std::uint64_t count = 0;
  for (std::size_t i = end; i > 0; i -= i & (~i + 1)) count += tree.present[i - 1];
  return count;
}

// Keys present in [low, high], both endpoints of the tree's rules.
std::uint64_t presentWithin(const RangeTreeBuild& tree, std::uint32_t low, std::uint32_t high) {
  return presentBelow(tree, rankOf(tree, high) + 1) - presentBelow(tree, rankOf(tree, low));
}

// Nodes on the search path of `value` from the root whose key lies beyond it:
// above it when `above`, else below it.  The path ends at the key or a leaf.
std::uint64_t pathBeyond(const splay* root, std::uint32_t value, bool above) {
  std::uint64_t count = 0;
  for (const splay* node = root; node != nullptr && node->key != value;) {
    const bool larger = node->key > value;
    if (larger == above) ++count;
    node = larger ? node->left : node->right;
  }
  return count;
}

// The node visits of markRange(low, high) from the root, which is the node of
// low (the first walk, `atLow`) or of high (the second).  The walk visits the
// root, then only on the side of the other endpoint: every key of the range
// there, and the keys beyond the range on that endpoint's search path.  A
// range of one key, or a reversed one, visits the root alone.
std::uint64_t markingVisits(const RangeTreeBuild& tree, std::uint32_t low, std::uint32_t high,
                            bool atLow) {
  if (!(low < high)) return 1;
  // Every key of the range but the root's own lies on that side.
  const std::uint64_t within = presentWithin(tree, low, high) - 1;
  return 1 + within +
         (atLow ? pathBeyond(tree.root, high, true) : pathBeyond(tree.root, low, false));
}

// ---- Carried rules ----

// `to` gains every word of `from`, both in increasing order of words.  The
// sets grow along chains of carries, so a merge is mostly words `to` holds
// already: those are joined in place, and only when `from` brings new words
// does `to` grow, merged from its end so that nothing is copied twice.
void mergeCarried(CarriedWords& to, const CarriedWords& from) {
  if (from.empty()) return;
  if (to.empty()) {
    to = from;
    return;
  }
  std::size_t added = 0;
  for (std::size_t a = 0, b = 0; b < from.size();) {
    if (a == to.size() || from[b].first < to[a].first) {
      ++added;
      ++b;
    } else if (to[a].first < from[b].first) {
      ++a;
    } else {
      to[a++].second |= from[b++].second;
    }
  }
  if (added == 0) return;
  std::size_t a = to.size();
  std::size_t b = from.size();
  to.resize(to.size() + added);
  for (std::size_t k = to.size(); b > 0;) {
    if (a > 0 && to[a - 1].first > from[b - 1].first) {
      to[--k] = to[--a];
    } else if (a > 0 && to[a - 1].first == from[b - 1].first) {
      to[--k] = to[--a];  // joined above
      --b;
    } else {
      to[--k] = from[--b];
    }
  }
}

void addCarried(CarriedWords& words, std::size_t position) {
  const auto w = static_cast<std::uint32_t>(position / BITMAP_WORD_BITS);
  const std::uint64_t bit = std::uint64_t{1} << (position % BITMAP_WORD_BITS);
  const auto at = std::lower_bound(words.begin(), words.end(), w,
                                   [](const std::pair<std::uint32_t, std::uint64_t>& entry,
                                      std::uint32_t word) { return entry.first < word; });
  if (at != words.end() && at->first == w) {
    at->second |= bit;
  } else {
    words.insert(at, {w, bit});
  }
}

// insertKey, keeping the node by its rank and the keys present.
std::size_t insertKeyOf(TreeState& trees, RangeTreeBuild& tree, std::uint32_t key) {
  const std::uint64_t nodesBefore = trees.counts.nodeCount;
  tree.root = insertKey(trees, key, tree.root);
  const std::size_t rank = rankOf(tree, key);
  if (trees.counts.nodeCount != nodesBefore) {
    tree.nodes[rank] = tree.root;
    markPresent(tree, rank);
  }
  return rank;
}

// The carry from the next smaller key into the root, counted as
// carryFromNextSmaller counts it.
void carryIntoRoot(TreeCounts& counts, RangeTreeBuild& tree, std::size_t rootRank) {
  const splay* nextSmaller = subtreeMax(tree.root->left, counts);
  mergeCarried(tree.carried[rootRank], tree.carried[rankOf(tree, nextSmaller->key)]);
}

}  // namespace

RangeTreeBuild startRangeTree(const std::vector<RangeRule>& rules) {
  RangeTreeBuild tree;
  tree.keys.reserve(2 * rules.size());
  for (const RangeRule& rule : rules) {
    tree.keys.push_back(rule.low);
    tree.keys.push_back(rule.high);
  }
  std::sort(tree.keys.begin(), tree.keys.end());
  tree.keys.erase(std::unique(tree.keys.begin(), tree.keys.end()), tree.keys.end());
  tree.nodes.assign(tree.keys.size(), nullptr);
  tree.carried.resize(tree.keys.size());
  tree.present.assign(tree.keys.size(), 0);
  return tree;
}

// The steps and counts of insertRange, in its order.
void insertRangeRule(TreeState& trees, RangeTreeBuild& tree, const RangeRule& rule,
                     RuleNumber ruleNumber) {
  TreeCounts& counts = trees.counts;
  const std::size_t lowRank = insertKeyOf(trees, tree, rule.low);
  counts.memAccess += 2;
  if (tree.root->left != nullptr) {
    counts.memAccess += 1;
    carryIntoRoot(counts, tree, lowRank);
  }
  counts.memAccess += markingVisits(tree, rule.low, rule.high, true);

  const std::size_t highRank = insertKeyOf(trees, tree, rule.high);
  counts.memAccess += markingVisits(tree, rule.low, rule.high, false);
  counts.memAccess += 1;
  if (tree.root->left != nullptr && tree.root->right != nullptr) {
    counts.memAccess += 2;
    carryIntoRoot(counts, tree, highRank);
    counts.memAccess += 1;
  }
  // From now on a carry from the high endpoint brings this rule along.
  if (rule.low <= rule.high) {
    addCarried(tree.carried[highRank], static_cast<std::size_t>(ruleNumber) - 1);
  }
}

splay* finishRangeTree(RangeTreeBuild& tree, const std::vector<RangeRule>& rules,
                       std::size_t words) {
  // The rules opening and closing at each rank, and the set open in between.
  std::vector<std::vector<std::uint32_t>> opening(tree.keys.size());
  std::vector<std::vector<std::uint32_t>> closing(tree.keys.size());
  for (std::size_t k = 0; k < rules.size(); ++k) {
    if (rules[k].low > rules[k].high) continue;
    opening[rankOf(tree, rules[k].low)].push_back(static_cast<std::uint32_t>(k));
    closing[rankOf(tree, rules[k].high)].push_back(static_cast<std::uint32_t>(k));
  }
  std::vector<std::uint64_t> open(words, 0);
  // Its words that hold a rule, so that a store's bitmaps are written
  // without a scan of the zero words.
  std::vector<std::uint64_t> openSummary(summaryWordsOf(words), 0);
  const auto flip = [&](std::uint32_t k) {
    const std::size_t w = k / BITMAP_WORD_BITS;
    open[w] ^= std::uint64_t{1} << (k % BITMAP_WORD_BITS);
    const std::uint64_t flag = std::uint64_t{1} << (w % BITMAP_WORD_BITS);
    std::uint64_t& summary = openSummary[w / BITMAP_WORD_BITS];
    summary = open[w] != 0 ? summary | flag : summary & ~flag;
  };
  for (std::size_t rank = 0; rank < tree.keys.size(); ++rank) {
    for (std::uint32_t k : opening[rank]) flip(k);
    splay* const node = tree.nodes[rank];
    writeFreshBitmap(node, open.data(), openSummary.data(), open.size());
    for (const auto& [w, bits] : tree.carried[rank]) addRuleWord(node, w, bits);
    for (std::uint32_t k : closing[rank]) flip(k);
  }
  return tree.root;
}
