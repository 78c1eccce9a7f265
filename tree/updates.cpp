// Rules inserted and deleted after the build: the bits of one rule found,
// counted and cleared by walking up the keys from its low key.
#include <stdexcept>
#include <string>

#include "tree/tree.h"

namespace {

bool holds(const splay* node, std::size_t position, RuleCapacity width) {
  return nodeBitmap(node, width).test(position);
}

// The node of `key`, or null; `visits` counts the nodes of the descent.
template <typename Node>
Node* nodeOf(Node* root, std::uint32_t key, std::uint64_t& visits) {
  for (Node* node = root; node != nullptr;) {
    ++visits;
    if (node->key == key) return node;
    node = key < node->key ? node->left : node->right;
  }
  return nullptr;
}

// The node of the next larger key, or null; `visits` counts every node the
// step passes, the ancestors it climbs included.
template <typename Node>
Node* nextLarger(Node* node, std::uint64_t& visits) {
  if (node->right != nullptr) {
    node = node->right;
    ++visits;
    while (node->left != nullptr) {
      node = node->left;
      ++visits;
    }
    return node;
  }
  while (node->parent != nullptr && node->parent->right == node) {
    node = node->parent;
    ++visits;
  }
  node = node->parent;
  if (node != nullptr) ++visits;
  return node;
}

// Hands every node that holds `position` to `each`, walking up the keys from
// the node of `low`; returns the nodes visited.
template <typename Node, typename Each>
std::uint64_t forEachHolder(Node* root, std::uint32_t low, std::size_t position, RuleCapacity width,
                            Each each) {
  std::uint64_t visits = 0;
  for (Node* node = nodeOf(root, low, visits); node != nullptr && holds(node, position, width);
       node = nextLarger(node, visits)) {
    each(node);
  }
  return visits;
}

// The node of next smaller key, or null, counting as nextLarger does.
splay* nextSmaller(splay* node, std::uint64_t& visits) {
  if (node->left != nullptr) {
    node = node->left;
    ++visits;
    while (node->right != nullptr) {
      node = node->right;
      ++visits;
    }
    return node;
  }
  while (node->parent != nullptr && node->parent->left == node) {
    node = node->parent;
    ++visits;
  }
  node = node->parent;
  if (node != nullptr) ++visits;
  return node;
}

// The node of `key`, found or made a leaf where the descent ends; the root
// is set when the tree was empty.
splay* placeKey(TreeState& trees, std::uint32_t key, splay*& root) {
  splay* last = nullptr;
  for (splay* node = root; node != nullptr;) {
    ++trees.counts.memAccess;
    if (node->key == key) return node;
    last = node;
    node = key < node->key ? node->left : node->right;
  }
  splay* created = createNode(trees, key);
  trees.counts.nodeCount += 1;
  created->parent = last;
  if (last == nullptr) {
    root = created;
  } else if (last->key < key) {
    last->right = created;
  } else {
    last->left = created;
  }
  return created;
}

void markRangeFixed(TreeState& trees, std::uint32_t low, std::uint32_t high, std::size_t position,
                    splay* top) {
  walkPreOrder(
      top,
      [&](splay* node, std::int32_t) {
        trees.counts.memAccess += 1;
        if (low <= node->key && node->key <= high) setRule(node, position, trees.width);
      },
      [&](const splay* node) { return low < node->key; },
      [&](const splay* node) { return node->key < high; });
}

std::size_t bitsOf(const splay* node, RuleCapacity width) {
  return node != nullptr ? nodeBitmap(node, width).count() : 0;
}

}  // namespace

EndpointBits endpointBits(const splay* root, std::uint32_t low, std::uint32_t high,
                          RuleCapacity width) {
  std::uint64_t visits = 0;
  return {bitsOf(nodeOf(root, low, visits), width), bitsOf(nodeOf(root, high, visits), width)};
}

std::uint64_t bitsInserted(const splay* root, std::uint32_t low, std::uint32_t high,
                           std::size_t position, RuleCapacity width, const EndpointBits& before) {
  std::uint64_t visits = 0;
  const splay* const lowNode = nodeOf(root, low, visits);
  const splay* const highNode = nodeOf(root, high, visits);
  // The endpoints changed by what they took, their own bit included; every
  // other node by its own bit alone.
  std::uint64_t bits = bitsOf(lowNode, width) - before.low;
  std::uint64_t endpointsHolding = lowNode != nullptr && holds(lowNode, position, width) ? 1 : 0;
  if (highNode != lowNode) {
    bits += bitsOf(highNode, width) - before.high;
    if (highNode != nullptr && holds(highNode, position, width)) ++endpointsHolding;
  }
  std::uint64_t holders = 0;
  forEachHolder(root, low, position, width, [&](const splay*) { ++holders; });
  return bits + holders - endpointsHolding;
}

BitWork clearRangeRule(splay* root, std::uint32_t low, std::uint32_t high, std::size_t position,
                       RuleCapacity width) {
  BitWork work;
  if (low > high) return work;  // a reversed range is held nowhere
  // The keys of the range all hold the rule, so the walk decides by the keys
  // alone, as the marking walk does, and its clearing waits for no bitmap.
  splay* highNode = nullptr;
  walkPreOrder(
      root,
      [&](splay* node, std::int32_t) {
        ++work.visits;
        if (node->key < low || high < node->key) return;
        if (holds(node, position, width)) ++work.bits;
        clearRule(node, position, width);
        if (node->key == high) highNode = node;
      },
      [&](const splay* node) { return low < node->key; },
      [&](const splay* node) { return node->key < high; });
  // Then the keys above the range that took the rule by carries.
  for (splay* node = highNode != nullptr ? nextLarger(highNode, work.visits) : nullptr;
       node != nullptr && holds(node, position, width); node = nextLarger(node, work.visits)) {
    clearRule(node, position, width);
    ++work.bits;
  }
  return work;
}

BitWork clearExactRule(splay* root, std::uint32_t value, std::size_t position, RuleCapacity width) {
  BitWork work;
  splay* const node = nodeOf(root, value, work.visits);
  if (node != nullptr && holds(node, position, width)) {
    clearRule(node, position, width);
    work.bits = 1;
  }
  return work;
}

splay* insertRangeFixed(TreeState& trees, std::uint32_t low, std::uint32_t high,
                        RuleNumber ruleNumber, splay* root) {
  const std::size_t position = static_cast<std::size_t>(ruleNumber) - 1;
  std::uint64_t& visits = trees.counts.memAccess;
  // As the splaying insertion: the low endpoint takes the next smaller key's
  // bits whenever it has one, the high endpoint only when it lies between
  // two keys, after the range is marked.
  splay* lowNode = placeKey(trees, low, root);
  if (const splay* smaller = nextSmaller(lowNode, visits))
    addRules(lowNode, smaller, trees.width.words);
  markRangeFixed(trees, low, high, position, root);
  splay* highNode = placeKey(trees, high, root);
  markRangeFixed(trees, low, high, position, root);
  std::uint64_t ignored = 0;
  if (const splay* smaller = nextSmaller(highNode, visits);
      smaller != nullptr && nextLarger(highNode, ignored) != nullptr) {
    addRules(highNode, smaller, trees.width.words);
  }
  return root;
}

splay* insertExactFixed(TreeState& trees, std::uint32_t value, RuleNumber ruleNumber, splay* root) {
  setRule(placeKey(trees, value, root), static_cast<std::size_t>(ruleNumber) - 1, trees.width);
  return root;
}
