// Building the trees: endpoint nodes, rule marking and carried bits.
#include <iostream>

#include "tree/tree.h"

namespace {

std::size_t rulePosition(RuleNumber ruleNumber) {
  // Rule 0 would wrap to a huge position, which the bitmap refuses.
  return static_cast<std::size_t>(ruleNumber) - 1;
}

// A new endpoint inherits the rules of the next smaller key: every range that
// covers both keys is then already marked in the new node.
void carryFromNextSmaller(TreeState& trees, splay* root) {
  addRules(root, subtreeMax(root->left, trees.counts), trees.width.words);
}

// Sets the rule's bit in every node of the subtree whose key lies in the
// range, visiting only the subtrees that can hold such keys.
void markRange(TreeState& trees, std::uint32_t low, std::uint32_t high, RuleNumber ruleNumber,
               splay* top) {
  const std::size_t position = rulePosition(ruleNumber);
  walkPreOrder(
      top,
      [&](splay* node, std::int32_t) {
        trees.counts.memAccess += 1;
        if (low <= node->key && node->key <= high) setRule(node, position, trees.width);
      },
      [&](const splay* node) { return low < node->key; },
      [&](const splay* node) { return node->key < high; });
}

}  // namespace

splay* insertKey(TreeState& trees, std::uint32_t key, splay* root) {
  TreeCounts& counts = trees.counts;
  splay* last = nullptr;
  for (splay* node = root; node != nullptr;) {
    last = node;
    if (key < node->key) {
      node = node->left;
    } else if (node->key < key) {
      node = node->right;
    } else {
      return splayToRoot(node, root, counts);
    }
  }
  splay* created = createNode(trees, key);
  counts.nodeCount += 1;
  created->parent = last;
  if (last == nullptr) return splayToRoot(created, created, counts);
  if (last->key < key) {
    last->right = created;
  } else {
    last->left = created;
  }
  return splayToRoot(created, root, counts);
}

splay* insertRange(TreeState& trees, std::uint32_t low, std::uint32_t high, RuleNumber ruleNumber,
                   splay* root) {
  std::uint64_t& memAccess = trees.counts.memAccess;
  root = insertKey(trees, low, root);
  memAccess += 1;
  // insertKey leaves the key it was given at the root, found or created, so
  // this only guards against a fault in it; the build then goes on.
  if (root->key != low) {
    std::cerr << "Error! - Insert Key." << std::flush;
    return root;
  }
  memAccess += 1;
  if (root->left != nullptr) {
    memAccess += 1;
    carryFromNextSmaller(trees, root);
  }
  markRange(trees, low, high, ruleNumber, root);

  root = insertKey(trees, high, root);
  markRange(trees, low, high, ruleNumber, root);
  memAccess += 1;
  // The high endpoint takes carried bits only when it lies between two keys;
  // as the largest key of the tree it keeps what it has.
  if (root->left != nullptr && root->right != nullptr) {
    memAccess += 2;
    carryFromNextSmaller(trees, root);
    memAccess += 1;
  }
  return root;
}

splay* subtreeMax(splay* node, TreeCounts& counts) {
  while (true) {
    counts.memAccess += 1;
    counts.packetMemAccess += 1;
    if (node->right == nullptr) return node;
    node = node->right;
  }
}

splay* insertExact(TreeState& trees, std::uint32_t value, RuleNumber ruleNumber, splay* root) {
  root = insertKey(trees, value, root);
  setRule(root, rulePosition(ruleNumber), trees.width);
  return root;
}
