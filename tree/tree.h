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
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core.h"

using RuleBitmap = std::bitset<MAX_RULES>;

// Both scans work a machine word at a time with libstdc++, the standard library
// this is built with (the first-match scan of every packet runs on them);
// with another library they fall back to a bit-by-bit scan, same results.
// Position of the first set bit, or MAX_RULES when none is set.
std::size_t firstSetBit(const RuleBitmap& bitmap);
// Position of the next set bit after `position`, or MAX_RULES when none is.
std::size_t nextSetBit(const RuleBitmap& bitmap, std::size_t position);

// The key and the links come first: a descent or a rotation touches only
// them, so they share the node's first cache line; the bitmap is read once
// per lookup, from the node found.
struct splay {
  std::uint32_t key = 0;
  splay* left = nullptr;
  splay* right = nullptr;
  splay* parent = nullptr;
  RuleBitmap bitmap;
};

// Run-wide list through which a lookup hands back its tree's new root.  The
// first lookup reserves room for it, so lookups allocate nothing as long as
// the caller empties it after each one.
inline std::vector<splay*> splayedNodes;

// A new unlinked node; throws std::bad_alloc when none can be had (the
// program names it "Out of memory!" and exits 1).
splay* createNode(std::uint32_t key);

splay* rotateLeft(splay* x);
splay* rotateRight(splay* x);
// Moves x to the root of its tree and returns the new root (root when x is it).
splay* splayToRoot(splay* x, splay* root);

splay* insertKey(std::uint32_t key, splay* root);
splay* insertRange(std::uint32_t low, std::uint32_t high, RuleNumber ruleNumber, splay* root);
splay* subtreeMax(splay* node);
splay* insertExact(std::uint32_t value, RuleNumber ruleNumber, splay* root);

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
