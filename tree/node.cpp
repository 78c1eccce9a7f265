// Nodes with their inline bitmaps, and the rule bitmaps' word-level scans.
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

// The words start right behind the record, whose size is a whole number of
// words, in storage that operator new made for both.
std::uint64_t* nodeWords(splay* node) {
  return std::launder(reinterpret_cast<std::uint64_t*>(node + 1));
}

const std::uint64_t* nodeWords(const splay* node) {
  return std::launder(reinterpret_cast<const std::uint64_t*>(node + 1));
}

void setRule(splay* node, std::size_t position, RuleCapacity width) {
  checkPosition(position, width.rules);
  nodeWords(node)[position / BITMAP_WORD_BITS] |= bitOf(position);
}

void addRules(splay* to, const splay* from, std::size_t words) {
  std::uint64_t* const target = nodeWords(to);
  const std::uint64_t* const source = nodeWords(from);
  for (std::size_t w = 0; w < words; ++w) target[w] |= source[w];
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
  node->~splay();
  ::operator delete(static_cast<void*>(node));
}
