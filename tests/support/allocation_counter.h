// Counts every heap allocation of the program that includes this header: the
// benchmarks report allocations per packet with it, and the allocation test
// of the tree checks that lookups make none.
//
// It replaces every form of the global operator new and delete, so no
// allocation bypasses the count and every pointer is released by the
// allocator that made it.  Include it in exactly one source file of a program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testsupport {

inline std::atomic<std::uint64_t> allocationTally{0};

inline std::uint64_t allocationsSoFar() {
  return allocationTally.load(std::memory_order_relaxed);
}

inline void* countedAllocate(std::size_t size) {
  allocationTally.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace testsupport

void* operator new(std::size_t size) {
  if (void* memory = testsupport::countedAllocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::countedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::countedAllocate(size);
}
// GCC warns that free() releases what operator new returned; the operator new
// above takes that memory from malloc, so the pair matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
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
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
