// Counts every allocation of this test program, to show that lookups make none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tree_checks.h"

namespace {
std::size_t allocations = 0;
}  // namespace

// Every form is replaced, so that no allocation bypasses the count and every
// pointer is released by the allocator that made it.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace {

TEST(Lookups, AllocateNothingWhileTheCallerEmptiesTheList) {
  treetest::resetRunState();
  splay* ranges = nullptr;
  splay* protocols = nullptr;
  for (std::uint16_t rule = 1; rule <= 20; ++rule) {
    ranges = insertRange(rule * 7u, rule * 7u + 30u, rule, ranges);
    protocols = insertExact(rule % 5u, rule, protocols);
  }
  splayedNodes.shrink_to_fit();

  const std::size_t before = allocations;
  for (std::uint32_t value = 0; value < 200; ++value) {
    findFloor(value, ranges);
    if (!splayedNodes.empty()) ranges = splayedNodes.back();
    splayedNodes.clear();
    findExact(value % 8u, protocols);
    if (!splayedNodes.empty()) protocols = splayedNodes.back();
    splayedNodes.clear();
  }
  // The list may reserve its room once, on its first use.
  EXPECT_LE(allocations - before, 1u);
  freeTree(ranges);
  freeTree(protocols);
}

}  // namespace
