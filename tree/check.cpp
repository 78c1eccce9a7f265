// The check of a tree's invariants (tree.h), for the debug builds and the tests.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tree/tree.h"

namespace {

using Words = std::vector<std::uint64_t>;

void setBit(Words& words, std::size_t k) {
  words[k / BITMAP_WORD_BITS] |= std::uint64_t{1} << (k % BITMAP_WORD_BITS);
}

// Rule positions in increasing order of one bound.
template <typename Bound>
std::vector<std::size_t> orderBy(const std::vector<RangeRule>& rules, Bound bound) {
  std::vector<std::size_t> order(rules.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return bound(rules[a]) < bound(rules[b]); });
  return order;
}

std::string nodeName(const splay* node) {
  return "node " + std::to_string(node->key);
}

std::string linkFault(const splay* node, const splay* previous) {
  if (previous != nullptr && !(previous->key < node->key)) {
    return "keys out of order: " + std::to_string(previous->key) + " before " +
           std::to_string(node->key);
  }
  for (const splay* child : {node->left, node->right}) {
    if (child != nullptr && child->parent != node) {
      return "child " + std::to_string(child->key) + " of " + nodeName(node) +
             " has another parent";
    }
  }
  return "";
}

// `started`: the rules whose low bound is at most the key; `ended`: those
// whose high bound is below it; `known`: every rule; `retired`: the rules
// deleted.  The node must hold started & ~ended of the rules not retired,
// and nothing outside started.
std::string bitmapFault(const splay* node, const Words& started, const Words& ended,
                        const Words& known, const Words& retired) {
  const std::uint64_t* const bits = nodeWords(node);
  const std::uint64_t* const summary = nodeSummary(node);
  for (std::size_t w = 0; w < known.size(); ++w) {
    const std::uint64_t open = started[w] & ~ended[w] & ~retired[w];
    if ((bits[w] & retired[w]) != 0) return nodeName(node) + " holds a deleted rule";
    if (summary != nullptr &&
        ((summary[w / BITMAP_WORD_BITS] >> (w % BITMAP_WORD_BITS) & 1) != 0) != (bits[w] != 0)) {
      return nodeName(node) + " has a summary that disagrees with its bitmap";
    }
    if ((bits[w] & ~known[w]) != 0) return nodeName(node) + " holds a position past its rules";
    if ((bits[w] & open) != open) return nodeName(node) + " lacks a rule whose range holds it";
    if ((bits[w] & ~started[w]) != 0) return nodeName(node) + " holds a rule that starts above it";
  }
  return "";
}

// Search order and links, over the whole tree before any bitmap is read.  The
// walk follows the child links alone, with a stack of its own, so that a
// wrong parent link is found rather than followed.
std::string shapeFault(const splay* root) {
  if (root != nullptr && root->parent != nullptr)
    return "the root " + nodeName(root) + " has a parent";
  std::vector<const splay*> above;
  const splay* previous = nullptr;
  for (const splay* node = root; node != nullptr || !above.empty();) {
    if (node != nullptr) {
      above.push_back(node);
      node = node->left;
      continue;
    }
    node = above.back();
    above.pop_back();
    if (std::string fault = linkFault(node, previous); !fault.empty()) return fault;
    previous = node;
    node = node->right;
  }
  return "";
}

}  // namespace

std::string treeFault(const splay* root, RuleCapacity width, const std::vector<RangeRule>& rules,
                      RuleSpan retired) {
  if (rules.size() > width.rules) return "more rules than the width";
  if (std::string fault = shapeFault(root); !fault.empty()) return fault;
  const std::vector<std::size_t> byLow =
      orderBy(rules, [](const RangeRule& rule) { return rule.low; });
  const std::vector<std::size_t> byHigh =
      orderBy(rules, [](const RangeRule& rule) { return rule.high; });
  Words started(width.words, 0);
  Words ended(width.words, 0);
  Words known(width.words, 0);
  for (std::size_t k = 0; k < rules.size(); ++k) setBit(known, k);
  Words retiredWords(width.words, 0);
  if (retired.words != nullptr)
    std::copy_n(retired.words, std::min(width.words, bitmapWords(retired.size)),
                retiredWords.begin());
  std::size_t nextLow = 0;
  std::size_t nextHigh = 0;
  std::string fault;
  walkInOrder(root, [&](const splay* node) {
    if (!fault.empty()) return;
    for (; nextLow < byLow.size() && rules[byLow[nextLow]].low <= node->key; ++nextLow)
      setBit(started, byLow[nextLow]);
    for (; nextHigh < byHigh.size() && rules[byHigh[nextHigh]].high < node->key; ++nextHigh)
      setBit(ended, byHigh[nextHigh]);
    fault = bitmapFault(node, started, ended, known, retiredWords);
  });
  return fault;
}
