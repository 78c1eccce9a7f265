// Field trees: one splay tree per header field.
//
// A node stands for one key of its field (a range endpoint in the src, des,
// sp and dp trees, a protocol value in the pro tree) and carries the bitmap
// of the rules associated with that key.  Bit r - 1 of a bitmap stands for
// rule number r.
//
// Invariants of every tree:
//   - search-tree order: keys in a node's left subtree are smaller, keys in
//     its right subtree larger; keys are unique and compared unsigned;
//   - parent links agree with child links; the root's parent is null;
//   - a key never changes, no single node is ever removed, and bitmap bits are
//     only ever added while the tree is built.
//
// Operations that restructure a tree take its current root and return the new
// one.  A lookup instead returns the node it found and hands the tree's new
// root back as the last entry of `splayedNodes`; the caller takes it and
// empties the list after every lookup.
//
// Every operation raises the run counters (core/counters.h) at fixed points;
// those counts are part of the program's output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/core.h"

// A read-only rule set as whole 64-bit words: position k is bit k % 64 of
// word k / 64, and the bits past `size` in the last word are always clear.
// It views a node's bitmap or a RuleBitmap, which must outlive it.
struct RuleSpan {
  const std::uint64_t* words = nullptr;
  std::size_t size = 0;  // positions: the capacity the bitmap was made at
  // Throws std::out_of_range for a position at or past `size`.
  bool test(std::size_t position) const;
  bool none() const;
  std::size_t count() const;
};

// A rule set of its own, made at the capacity of the run (all clear).
struct RuleBitmap {
  std::vector<std::uint64_t> words = std::vector<std::uint64_t>(ruleCapacity.words);
  std::size_t size = ruleCapacity.rules;
  // Throws std::out_of_range for a position at or past `size`.
  RuleBitmap& set(std::size_t position);
  RuleBitmap& set();  // every position
  bool test(std::size_t position) const { return span().test(position); }
  bool none() const { return span().none(); }
  std::size_t count() const { return span().count(); }
  RuleSpan span() const { return {words.data(), size}; }
  operator RuleSpan() const { return span(); }  // NOLINT: a bitmap reads as its span
};

// Both scans work a machine word at a time.
// Position of the first set bit, or `size` when none is set.
std::size_t firstSetBit(RuleSpan bitmap);
// Position of the next set bit after `position`, or `size` when none is.
std::size_t nextSetBit(RuleSpan bitmap, std::size_t position);

// The key and the links come first: a descent or a rotation touches only
// them, so they share the node's first cache line.  The node's bitmap follows
// the record in the same allocation, ruleCapacity.words words wide (a node is
// one allocation, as wide as the run's capacity); it is read once per lookup,
// from the node found.
struct splay {
  std::uint32_t key = 0;
  splay* left = nullptr;
  splay* right = nullptr;
  splay* parent = nullptr;
};

// Bytes of one node of the run, its bitmap included, as it is allocated.
inline std::size_t nodeBytes() {
  return sizeof(splay) + ruleCapacity.words * sizeof(std::uint64_t);
}

std::uint64_t* nodeWords(splay* node);
const std::uint64_t* nodeWords(const splay* node);
inline RuleSpan nodeBitmap(const splay* node) {
  return {nodeWords(node), ruleCapacity.rules};
}
// Adds rule position `position` to the node's bitmap; throws
// std::out_of_range past the capacity.
void setRule(splay* node, std::size_t position);
// Adds every rule of `from` to `to`'s bitmap.
void addRules(splay* to, const splay* from);

// Run-wide list through which a lookup hands back its tree's new root.  The
// first lookup reserves room for it, so lookups allocate nothing as long as
// the caller empties it after each one.
inline std::vector<splay*> splayedNodes;

// A new unlinked node with an empty bitmap; throws std::bad_alloc when none
// can be had (the program names it "Out of memory!" and exits 1).
splay* createNode(std::uint32_t key);
// Frees a node made by createNode.
void destroyNode(splay* node);

splay* rotateLeft(splay* x);
splay* rotateRight(splay* x);
// Moves x to the root of its tree and returns the new root (root when x is it).
splay* splayToRoot(splay* x, splay* root);

splay* insertKey(std::uint32_t key, splay* root);
splay* insertRange(std::uint32_t low, std::uint32_t high, RuleNumber ruleNumber, splay* root);
splay* subtreeMax(splay* node);
splay* insertExact(std::uint32_t value, RuleNumber ruleNumber, splay* root);

// ---- Building a range tree without its marking walks ----
//
// A range tree built rule by rule as insertRange builds it, with the same
// insertions, splaying, carries and counts, so the same shape and the same
// bitmaps, but without walking the nodes of every range.  A node's final
// bitmap is the rules whose range holds its key plus the rules carries
// brought it, and both are known without the walks:
//   - a carry from the next smaller key p brings, beyond the rules that hold
//     the receiving key anyway, the rules inserted before it whose range
//     ends at p's key (low <= high; a reversed range is in no node), and
//     what p itself had received by carries.  Per node that is a short list
//     of words (`carried`), merged at every carry;
//   - the rules that hold each key are filled in one sweep over the keys in
//     increasing order, with the set of the ranges open at each key.
// The marking walks' node visits are counted from the keys present in the
// range (`present`, counted by rank) and the search paths that bound it.

struct RangeRule {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// Rules a carry from one node brings: (word index, word) pairs, increasing.
using CarriedWords = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

struct RangeTreeBuild {
  std::vector<std::uint32_t> keys;     // every endpoint of the rules, increasing, once
  std::vector<splay*> nodes;           // by rank in `keys`; null until inserted
  std::vector<CarriedWords> carried;   // by rank
  std::vector<std::uint32_t> present;  // Fenwick tree of the inserted ranks
  splay* root = nullptr;
};

// Ready to take `rules` (rule k + 1 is rules[k]) in rule-number order.
RangeTreeBuild startRangeTree(const std::vector<RangeRule>& rules);
// Inserts rule `ruleNumber`, as insertRange would; the bitmaps wait for
// finishRangeTree.
void insertRangeRule(RangeTreeBuild& tree, const RangeRule& rule, RuleNumber ruleNumber);
// Fills every node's bitmap once all the rules are in; returns the root.
splay* finishRangeTree(RangeTreeBuild& tree, const std::vector<RangeRule>& rules);

// Greatest key <= value (null when every key is larger); splays the node reached.
// The search is timed from `searchStart`: a caller that has just read the
// clock itself passes that reading.
splay* findFloor(std::uint32_t value, splay* root, ClockReading searchStart = readClock());
// Node of key == value or null; splays only when found.
splay* findExact(std::uint32_t value, splay* root, ClockReading searchStart = readClock());
// The same two lookups, counted the same way, without their clock readings:
// the comparison's splaying policy times a whole packet instead.
splay* findFloorUntimed(std::uint32_t value, splay* root);
splay* findExactUntimed(std::uint32_t value, splay* root);

// The same two searches on a tree that stays as it is: no splaying and no
// run counter touched.  They add to `visits` what the splaying lookups add to
// a packet's visits for the same path, the nodes on it plus one; the floor
// of a value between two keys is found on the path itself, where the
// splaying lookup walks down again to the predecessor.
const splay* findFloorFixed(std::uint32_t value, const splay* root, std::uint64_t& visits);
const splay* findExactFixed(std::uint32_t value, const splay* root, std::uint64_t& visits);

// A perfectly balanced copy of the tree: the same keys with the same
// bitmaps, each middle key of a key range the root of its subtree, so its
// height is at most ceil(log2(nodes + 1)).  The tree itself is unchanged.
splay* balancedCopy(const splay* root);

std::int32_t treeHeight(const splay* node);

// The five tree roots of a run, indexed by fieldIndex().
using FieldRoots = std::array<splay*, FIELD_COUNT>;
void freeTree(splay* node);

// Visits the subtree under `top` in pre-order (a node, its left subtree, its
// right subtree) as visit(node, depth), depth 1 at `top`; a child's subtree
// is entered only when enterLeft(node) or enterRight(node) is true.  It
// climbs back up the parent links instead of recursing, so it needs no
// memory however deep the tree is: n rules can make a chain of 2n nodes.
template <typename Node, typename Visit, typename EnterLeft, typename EnterRight>
void walkPreOrder(Node* top, Visit visit, EnterLeft enterLeft, EnterRight enterRight) {
  if (top == nullptr) return;
  Node* node = top;
  std::int32_t depth = 1;
  for (;;) {
    visit(node, depth);
    if (node->left != nullptr && enterLeft(node)) {
      node = node->left;
      ++depth;
      continue;
    }
    if (node->right != nullptr && enterRight(node)) {
      node = node->right;
      ++depth;
      continue;
    }
    // Up to the nearest ancestor whose right subtree is still to be walked.
    for (;;) {
      if (node == top) return;
      Node* const parent = node->parent;
      --depth;
      if (node == parent->left && parent->right != nullptr && enterRight(parent)) {
        node = parent->right;
        ++depth;
        break;
      }
      node = parent;
    }
  }
}

// The whole subtree under `top`, in pre-order.
template <typename Node, typename Visit>
void walkPreOrder(Node* top, Visit visit) {
  const auto always = [](const splay*) { return true; };
  walkPreOrder(top, visit, always, always);
}

// Visits the subtree under `top` in key order (in-order), climbing back up
// the parent links instead of recursing, as walkPreOrder does.
template <typename Node, typename Visit>
void walkInOrder(Node* top, Visit visit) {
  if (top == nullptr) return;
  Node* node = top;
  while (node->left != nullptr) node = node->left;
  for (;;) {
    visit(node);
    if (node->right != nullptr) {
      node = node->right;
      while (node->left != nullptr) node = node->left;
      continue;
    }
    // Up past every ancestor whose right subtree this was.
    for (;;) {
      if (node == top) return;
      Node* const parent = node->parent;
      const bool fromLeft = parent->left == node;
      node = parent;
      if (fromLeft) break;
    }
  }
}
