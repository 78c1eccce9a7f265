// Nodes and the first-set-bit scans of the rule bitmap.
#include "tree/tree.h"

// libstdc++ scans its bitset a machine word at a time; elsewhere fall back to
// a bit-by-bit scan with the same results.
std::size_t firstSetBit(const RuleBitmap& bitmap) {
#if defined(__GLIBCXX__)
  return bitmap._Find_first();
#else
  return bitmap.test(0) ? 0 : nextSetBit(bitmap, 0);
#endif
}

std::size_t nextSetBit(const RuleBitmap& bitmap, std::size_t position) {
  // Also keeps position + 1 from wrapping round to 0.
  if (position >= MAX_RULES - 1) return MAX_RULES;
#if defined(__GLIBCXX__)
  return bitmap._Find_next(position);
#else
  for (std::size_t p = position + 1; p < MAX_RULES; ++p) {
    if (bitmap.test(p)) return p;
  }
  return MAX_RULES;
#endif
}

splay* createNode(std::uint32_t key) {
  splay* node = new splay;
  node->key = key;
  return node;
}
