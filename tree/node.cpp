// Nodes and their bitmaps, inline or in a store, and the rule bitmaps'
// word-level scans.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "tree/tree.h"

namespace {

void checkPosition(std::size_t position, std::size_t size) {
  if (position >= size) {
    throw std::out_of_range("rule position " + std::to_string(position) + " past the capacity " +
                            std::to_string(size));
  }
}

std::uint64_t bitOf(std::size_t position) {
  return std::uint64_t{1} << (position % BITMAP_WORD_BITS);
}

// The first set bit at or after word w, or `size`.
std::size_t firstSetFromWord(RuleSpan bitmap, std::size_t w) {
  const std::size_t words = bitmapWords(bitmap.size);
  for (; w < words; ++w) {
    if (bitmap.words[w] != 0) {
      return w * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(bitmap.words[w]));
    }
  }
  return bitmap.size;
}

std::size_t firstSetBit(RuleSpan bitmap) {
  return firstSetFromWord(bitmap, 0);
}

}  // namespace

bool RuleSpan::test(std::size_t position) const {
  checkPosition(position, size);
  return (words[position / BITMAP_WORD_BITS] & bitOf(position)) != 0;
}

bool RuleSpan::none() const {
  return firstSetBit(*this) == size;
}

std::size_t RuleSpan::count() const {
  std::size_t total = 0;
  for (std::size_t w = 0; w < bitmapWords(size); ++w) total += std::popcount(words[w]);
  return total;
}

RuleBitmap& RuleBitmap::set(std::size_t position) {
  checkPosition(position, size);
  words[position / BITMAP_WORD_BITS] |= bitOf(position);
  return *this;
}

RuleBitmap& RuleBitmap::set() {
  for (std::uint64_t& word : words) word = ~std::uint64_t{0};
  if (size % BITMAP_WORD_BITS != 0) words.back() = bitOf(size) - 1;
  return *this;
}

void setRule(splay* node, std::size_t position, RuleCapacity width) {
  checkPosition(position, width.rules);
  const std::size_t w = position / BITMAP_WORD_BITS;
  nodeWords(node)[w] |= bitOf(position);
  if (inStore(node)) nodestore::summaryOf(node)[w / BITMAP_WORD_BITS] |= bitOf(w);
}

void clearRule(splay* node, std::size_t position, RuleCapacity width) {
  checkPosition(position, width.rules);
  const std::size_t w = position / BITMAP_WORD_BITS;
  std::uint64_t& word = nodeWords(node)[w];
  word &= ~bitOf(position);
  if (inStore(node) && word == 0) nodestore::summaryOf(node)[w / BITMAP_WORD_BITS] &= ~bitOf(w);
}

void addRules(splay* to, const splay* from, std::size_t words) {
  std::uint64_t* const target = nodeWords(to);
  const std::uint64_t* const source = nodeWords(from);
  for (std::size_t w = 0; w < words; ++w) target[w] |= source[w];
  if (!inStore(to)) return;
  // A word is non-zero after the union when it was in either bitmap.
  if (!inStore(from)) return refreshSummary(to, words);
  std::uint64_t* const summary = nodestore::summaryOf(to);
  const std::uint64_t* const fromSummary = nodeSummary(from);
  for (std::size_t s = 0; s < summaryWordsOf(words); ++s) summary[s] |= fromSummary[s];
}

void refreshSummary(splay* node, std::size_t words) {
  if (!inStore(node)) return;
  std::uint64_t* const summary = nodestore::summaryOf(node);
  const std::uint64_t* const bits = nodeWords(node);
  for (std::size_t s = 0; s < summaryWordsOf(words); ++s) {
    std::uint64_t flags = 0;
    const std::size_t end = std::min(words, (s + 1) * BITMAP_WORD_BITS);
    for (std::size_t w = s * BITMAP_WORD_BITS; w < end; ++w) {
      flags |= std::uint64_t{bits[w] != 0} << (w % BITMAP_WORD_BITS);
    }
    summary[s] = flags;
  }
}

void writeFreshBitmap(splay* node, const std::uint64_t* source, const std::uint64_t* sourceSummary,
                      std::size_t words) {
  std::uint64_t* const target = nodeWords(node);
  if (!inStore(node)) {
    std::memcpy(target, source, words * sizeof(std::uint64_t));
    return;
  }
  std::uint64_t* const summary = nodestore::summaryOf(node);
  if (sourceSummary == nullptr) {
    for (std::size_t w = 0; w < words; ++w) {
      if (source[w] == 0) continue;
      target[w] = source[w];
      summary[w / BITMAP_WORD_BITS] |= bitOf(w);
    }
    return;
  }
  // The node's summary is the source's; of each summary word's 64 bitmap
  // words, the span from its first non-zero word to its last is copied in
  // one piece: zero words inside a span cost nothing to copy, and no page
  // without a rule is touched.
  for (std::size_t s = 0; s < summaryWordsOf(words); ++s) {
    const std::uint64_t flags = sourceSummary[s];
    summary[s] = flags;
    if (flags == 0) continue;
    const std::size_t first =
        s * BITMAP_WORD_BITS + static_cast<std::size_t>(std::countr_zero(flags));
    const std::size_t last = s * BITMAP_WORD_BITS + BITMAP_WORD_BITS - 1 -
                             static_cast<std::size_t>(std::countl_zero(flags));
    std::memcpy(target + first, source + first, (last - first + 1) * sizeof(std::uint64_t));
  }
}

splay* createNode(std::uint32_t key, std::size_t words) {
  static_assert(sizeof(splay) % sizeof(std::uint64_t) == 0);
  static_assert(alignof(splay) >= alignof(std::uint64_t));
  void* const memory = ::operator new(nodeBytes(words));
  splay* node = new (memory) splay;
  node->key = key;
  std::memset(static_cast<void*>(node + 1), 0, words * sizeof(std::uint64_t));
  return node;
}

void destroyNode(splay* node) {
  if (inStore(node)) return;
  node->~splay();
  ::operator delete(static_cast<void*>(node));
}
