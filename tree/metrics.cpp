// Height and teardown.  Both recurse; a range tree holds at most two nodes
// per rule, which bounds the depth.
#include <algorithm>

#include "tree/tree.h"

std::int32_t treeHeight(const splay* node) {
  if (node == nullptr) return 0;
  return std::max(treeHeight(node->left), treeHeight(node->right)) + 1;
}

void freeTree(splay* node) {
  if (node == nullptr) return;
  freeTree(node->left);
  freeTree(node->right);
  delete node;
}
