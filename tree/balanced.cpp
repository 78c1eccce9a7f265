// Balanced field trees, which the comparison looks packets up in to see what
// the build order costs: a copy, or the tree's own nodes relinked.
#include <vector>

#include "tree/tree.h"

namespace {

// The middle of first..last-1 is the root of the subtree of those keys, so
// the copy and the relinked tree have the same shape.
std::size_t middleOf(std::size_t first, std::size_t last) {
  return first + (last - first) / 2;
}

// Keys first..last-1 of `sorted` as a subtree under `parent`.  The recursion
// is as deep as the copy is high, a few tens of levels for any tree that fits
// in memory.
splay* copyMiddle(const std::vector<const splay*>& sorted, std::size_t first, std::size_t last,
                  splay* parent, std::size_t words) {
  if (first == last) return nullptr;
  const std::size_t middle = middleOf(first, last);
  splay* node = createNode(sorted[middle]->key, words);
  addRules(node, sorted[middle], words);
  node->parent = parent;
  node->left = copyMiddle(sorted, first, middle, node, words);
  node->right = copyMiddle(sorted, middle + 1, last, node, words);
  return node;
}

// The same over the nodes themselves: each is linked under `parent`.
splay* relinkMiddle(const std::vector<splay*>& sorted, std::size_t first, std::size_t last,
                    splay* parent) {
  if (first == last) return nullptr;
  const std::size_t middle = middleOf(first, last);
  splay* node = sorted[middle];
  node->parent = parent;
  node->left = relinkMiddle(sorted, first, middle, node);
  node->right = relinkMiddle(sorted, middle + 1, last, node);
  return node;
}

}  // namespace

splay* balancedCopy(const splay* root, std::size_t words) {
  std::vector<const splay*> sorted;
  walkInOrder(root, [&](const splay* node) { sorted.push_back(node); });
  return copyMiddle(sorted, 0, sorted.size(), nullptr, words);
}

splay* balanceInPlace(splay* root) {
  // Every node is listed before any link changes: the walk climbs the links.
  std::vector<splay*> sorted;
  walkInOrder(root, [&](splay* node) { sorted.push_back(node); });
  return relinkMiddle(sorted, 0, sorted.size(), nullptr);
}
