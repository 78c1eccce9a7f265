// Shared helpers of the tree tests: building shapes, describing them and
// checking the tree invariants.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/bit_scan.h"
#include "support/capacity.h"
#include "tree/tree.h"

namespace treetest {

using testsupport::DEFAULT_WIDTH;

// The shared state of a test's trees, at the default width unless told.
inline TreeState freshTrees(RuleCapacity width = DEFAULT_WIDTH) {
  return {width, {}};
}

// Plain search-tree insertion in the given order: no splaying, no counting.
// Fixes a shape exactly (30, 20, 10 is a left chain).
inline splay* buildUnsplayed(std::initializer_list<std::uint32_t> keys,
                             std::size_t words = DEFAULT_WIDTH.words) {
  splay* root = nullptr;
  for (std::uint32_t key : keys) {
    splay* node = createNode(key, words);
    if (root == nullptr) {
      root = node;
      continue;
    }
    splay* at = root;
    while (true) {
      splay*& next = key < at->key ? at->left : at->right;
      if (next == nullptr) {
        next = node;
        node->parent = at;
        break;
      }
      at = next;
    }
  }
  return root;
}

inline splay* findNode(splay* root, std::uint32_t key) {
  while (root != nullptr && root->key != key) root = key < root->key ? root->left : root->right;
  return root;
}

// "key(left,right)" with "-" for a missing child; a leaf is just its key.
inline std::string shape(const splay* node) {
  if (node == nullptr) return "-";
  const std::string key = std::to_string(node->key);
  if (node->left == nullptr && node->right == nullptr) return key;
  return key + "(" + shape(node->left) + "," + shape(node->right) + ")";
}

inline void collectInOrder(const splay* node, std::vector<const splay*>& out) {
  if (node == nullptr) return;
  collectInOrder(node->left, out);
  out.push_back(node);
  collectInOrder(node->right, out);
}

inline std::vector<const splay*> inOrder(const splay* root) {
  std::vector<const splay*> nodes;
  collectInOrder(root, nodes);
  return nodes;
}

inline std::vector<RuleNumber> rulesOf(RuleSpan bitmap) {
  std::vector<RuleNumber> rules;
  using testsupport::firstSetBit;
  using testsupport::nextSetBit;
  for (std::size_t p = firstSetBit(bitmap); p < bitmap.size; p = nextSetBit(bitmap, p)) {
    rules.push_back(static_cast<RuleNumber>(p + 1));
  }
  return rules;
}

// Search-tree order (unsigned, strictly increasing in order), parent links
// that agree with child links, a parentless root, and the node count.
inline ::testing::AssertionResult isSoundTree(const splay* root, std::size_t expectedNodes) {
  if (root != nullptr && root->parent != nullptr) {
    return ::testing::AssertionFailure() << "root " << root->key << " has a parent";
  }
  const std::vector<const splay*> nodes = inOrder(root);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const splay* node = nodes[i];
    if (i > 0 && !(nodes[i - 1]->key < node->key)) {
      return ::testing::AssertionFailure()
             << "keys out of order: " << nodes[i - 1]->key << " before " << node->key;
    }
    for (const splay* child : {node->left, node->right}) {
      if (child != nullptr && child->parent != node) {
        return ::testing::AssertionFailure()
               << "child " << child->key << " of " << node->key << " has another parent";
      }
    }
  }
  if (nodes.size() != expectedNodes) {
    return ::testing::AssertionFailure()
           << nodes.size() << " nodes, expected " << expectedNodes << ": " << shape(root);
  }
  return ::testing::AssertionSuccess();
}

// The program's own check of the invariants (tree.h), as an assertion: what
// the tree tests run after every insertion and every splay where the build
// checks (CHECK_TREES).
inline ::testing::AssertionResult keepsInvariants(const splay* root, RuleCapacity width,
                                                  const std::vector<RangeRule>& rules) {
  if constexpr (!CHECK_TREES) return ::testing::AssertionSuccess();
  const std::string fault = treeFault(root, width, rules);
  if (fault.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fault << " in " << shape(root);
}

}  // namespace treetest
