// The balanced copy of a field tree, which the comparison looks packets up
// in to see what the build order costs.
#include <vector>

#include "tree/tree.h"

namespace {

// Keys first..last-1 of `sorted` as a subtree under `parent`: the middle key
// at its root.  The recursion is as deep as the copy is high, a few tens of
// levels for any tree that fits in memory.
template <typename MakeNode>
splay* copyMiddle(const std::vector<const splay*>& sorted, std::size_t first, std::size_t last,
                  splay* parent, std::size_t words, MakeNode& makeNode) {
  if (first == last) return nullptr;
  const std::size_t middle = first + (last - first) / 2;
  splay* node = makeNode(sorted[middle]->key);
  addRules(node, sorted[middle], words);
  node->parent = parent;
  node->left = copyMiddle(sorted, first, middle, node, words, makeNode);
  node->right = copyMiddle(sorted, middle + 1, last, node, words, makeNode);
  return node;
}

template <typename MakeNode>
splay* copyBalanced(const splay* root, std::size_t words, MakeNode makeNode) {
  std::vector<const splay*> sorted;
  walkInOrder(root, [&](const splay* node) { sorted.push_back(node); });
  return copyMiddle(sorted, 0, sorted.size(), nullptr, words, makeNode);
}

}  // namespace

splay* balancedCopy(const splay* root, std::size_t words) {
  return copyBalanced(root, words, [words](std::uint32_t key) { return createNode(key, words); });
}

splay* balancedCopy(TreeState& trees, const splay* root) {
  return copyBalanced(root, trees.width.words,
                      [&trees](std::uint32_t key) { return createNode(trees, key); });
}
