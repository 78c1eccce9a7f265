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

bool isEmpty(const CarriedWords& set) {
  return set.sparse.empty() && set.dense.empty();
}

void makeDense(CarriedWords& set, std::size_t words) {
  set.dense.assign(words, 0);
  for (const auto& [w, bits] : set.sparse) set.dense[w] |= bits;
  set.sparse.clear();
  set.sparse.shrink_to_fit();
}

// `to` gains every word of the pairs `from`, both in increasing order of
// words.  The sets grow along chains of carries, so a merge is mostly words
// `to` holds already: those are joined in place, and only when `from`
// brings new words does `to` grow, merged from its end so that nothing is
// copied twice.
void mergePairs(CarriedWords& to, const CarriedWords& from) {
  auto& into = to.sparse;
  const auto& pairs = from.sparse;
  std::size_t added = 0;
  for (std::size_t a = 0, b = 0; b < pairs.size();) {
    if (a == into.size() || pairs[b].first < into[a].first) {
      ++added;
      ++b;
    } else if (into[a].first < pairs[b].first) {
      ++a;
    } else {
      into[a++].second |= pairs[b++].second;
    }
  }
  if (added == 0) return;
  std::size_t a = into.size();
  std::size_t b = pairs.size();
  into.resize(into.size() + added);
  for (std::size_t k = into.size(); b > 0;) {
    if (a > 0 && into[a - 1].first > pairs[b - 1].first) {
      into[--k] = into[--a];
    } else if (a > 0 && into[a - 1].first == pairs[b - 1].first) {
      into[--k] = into[--a];  // joined above
      --b;
    } else {
      into[--k] = pairs[--b];
    }
  }
}

// `to` gains every rule of `from`; sets of `words` words.
void mergeCarried(CarriedWords& to, const CarriedWords& from, std::size_t words) {
  if (isEmpty(from)) return;
  if (isEmpty(to)) {
    to = from;
    return;
  }
  if (!from.dense.empty() && to.dense.empty()) makeDense(to, words);
  if (!to.dense.empty()) {
    if (!from.dense.empty()) {
      for (std::size_t w = 0; w < words; ++w) to.dense[w] |= from.dense[w];
    } else {
      for (const auto& [w, bits] : from.sparse) to.dense[w] |= bits;
    }
    return;
  }
  mergePairs(to, from);
  if (to.sparse.size() > words / 4) makeDense(to, words);
}

void addCarried(CarriedWords& set, std::size_t position) {
  const auto w = static_cast<std::uint32_t>(position / BITMAP_WORD_BITS);
  const std::uint64_t bit = std::uint64_t{1} << (position % BITMAP_WORD_BITS);
  if (!set.dense.empty()) {
    set.dense[w] |= bit;
    return;
  }
  auto& pairs = set.sparse;
  const auto at = std::lower_bound(pairs.begin(), pairs.end(), w,
                                   [](const std::pair<std::uint32_t, std::uint64_t>& entry,
                                      std::uint32_t word) { return entry.first < word; });
  if (at != pairs.end() && at->first == w) {
    at->second |= bit;
  } else {
    pairs.insert(at, {w, bit});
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
void carryIntoRoot(TreeState& trees, RangeTreeBuild& tree, std::size_t rootRank) {
  const splay* nextSmaller = subtreeMax(tree.root->left, trees.counts);
  mergeCarried(tree.carried[rootRank], tree.carried[rankOf(tree, nextSmaller->key)],
               trees.width.words);
}

// ---- The bitmaps, filled in one sweep ----

// A set of rules as bitmap words, with its summary: bit w set where word w
// holds a rule, so that a store's bitmaps are written without a scan of
// their zero words.
struct RuleWords {
  std::vector<std::uint64_t> words;
  std::vector<std::uint64_t> summary;
};

RuleWords emptyRuleWords(std::size_t words) {
  return {std::vector<std::uint64_t>(words, 0),
          std::vector<std::uint64_t>(summaryWordsOf(words), 0)};
}

void setWord(RuleWords& set, std::size_t w, std::uint64_t value) {
  set.words[w] = value;
  const std::uint64_t flag = std::uint64_t{1} << (w % BITMAP_WORD_BITS);
  std::uint64_t& summary = set.summary[w / BITMAP_WORD_BITS];
  summary = value != 0 ? summary | flag : summary & ~flag;
}

void flipRule(RuleWords& set, std::uint32_t k) {
  const std::size_t w = k / BITMAP_WORD_BITS;
  setWord(set, w, set.words[w] ^ (std::uint64_t{1} << (k % BITMAP_WORD_BITS)));
}

// The node's whole bitmap, the open rules and the carried ones, written in
// one piece.  Carried pairs join the open set for the write and leave it
// after (`saved` holds what they covered); a dense carried set is joined in
// `scratch`.
void writeNodeBitmap(splay* node, RuleWords& open, const CarriedWords& carried, RuleWords& scratch,
                     std::vector<std::pair<std::uint32_t, std::uint64_t>>& saved) {
  const std::size_t words = open.words.size();
  if (!carried.dense.empty()) {
    for (std::size_t w = 0; w < words; ++w) setWord(scratch, w, open.words[w] | carried.dense[w]);
    writeFreshBitmap(node, scratch.words.data(), scratch.summary.data(), words);
    return;
  }
  saved.clear();
  for (const auto& [w, bits] : carried.sparse) {
    saved.emplace_back(w, open.words[w]);
    setWord(open, w, open.words[w] | bits);
  }
  writeFreshBitmap(node, open.words.data(), open.summary.data(), words);
  for (const auto& [w, before] : saved) setWord(open, w, before);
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
    carryIntoRoot(trees, tree, lowRank);
  }
  counts.memAccess += markingVisits(tree, rule.low, rule.high, true);

  const std::size_t highRank = insertKeyOf(trees, tree, rule.high);
  counts.memAccess += markingVisits(tree, rule.low, rule.high, false);
  counts.memAccess += 1;
  if (tree.root->left != nullptr && tree.root->right != nullptr) {
    counts.memAccess += 2;
    carryIntoRoot(trees, tree, highRank);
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
  RuleWords open = emptyRuleWords(words);
  RuleWords scratch = emptyRuleWords(words);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> saved;
  for (std::size_t rank = 0; rank < tree.keys.size(); ++rank) {
    for (std::uint32_t k : opening[rank]) flipRule(open, k);
    writeNodeBitmap(tree.nodes[rank], open, tree.carried[rank], scratch, saved);
    for (std::uint32_t k : closing[rank]) flipRule(open, k);
  }
  return tree.root;
}
