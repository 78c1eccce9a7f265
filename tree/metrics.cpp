// Height and teardown.  Neither recurses: a tree of n nodes can be a chain
// n deep (ascending keys make one), which would take a recursion as deep.
#include <algorithm>

#include "tree/tree.h"

std::int32_t treeHeight(const splay* node) {
  std::int32_t height = 0;
  walkPreOrder(node, [&](const splay*, std::int32_t depth) { height = std::max(height, depth); });
  return height;
}

FieldHeights fieldHeights(const FieldRoots& roots) {
  FieldHeights heights{};
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) heights[f] = treeHeight(roots[f]);
  return heights;
}

// Post-order: both subtrees of a node, then the node.  A freed leaf is first
// unhooked from its parent, which then looks like a leaf once its other
// subtree is gone too.
void freeTree(splay* node) {
  if (node != nullptr && inStore(node)) return;
  const splay* const top = node;
  while (node != nullptr) {
    if (node->left != nullptr) {
      node = node->left;
      continue;
    }
    if (node->right != nullptr) {
      node = node->right;
      continue;
    }
    splay* const parent = node == top ? nullptr : node->parent;
    if (parent != nullptr) (parent->left == node ? parent->left : parent->right) = nullptr;
    destroyNode(node);
    node = parent;
  }
}
