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

// A new unlinked node; prints "Out of memory!" and exits 1 when none can be had.
splay* createNode(std::uint32_t key);

splay* rotateLeft(splay* x);
splay* rotateRight(splay* x);
// Moves x to the root of its tree and returns the new root (root when x is it).
splay* splayToRoot(splay* x, splay* root);

splay* insertKey(std::uint32_t key, splay* root);
splay* insertRange(std::uint32_t low, std::uint32_t high, std::uint16_t ruleNumber, splay* root);
splay* subtreeMax(splay* node);
splay* insertExact(std::uint32_t value, std::uint16_t ruleNumber, splay* root);

// Greatest key <= value (null when every key is larger); splays the node reached.
splay* findFloor(std::uint32_t value, splay* root);
// Node of key == value or null; splays only when found.
splay* findExact(std::uint32_t value, splay* root);

std::int32_t treeHeight(const splay* node);

// The five tree roots of a run, indexed by fieldIndex().
using FieldRoots = std::array<splay*, FIELD_COUNT>;
void freeTree(splay* node);
