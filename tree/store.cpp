// The store of wide bitmaps: blocks mapped whole from the kernel, so that a
// large tree costs a few mappings instead of an allocation per node, and
// the pages of a bitmap that hold no rule are never touched at all.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "tree/tree.h"

namespace {

constexpr std::size_t BLOCK_ALIGNMENT = std::size_t{1} << 21;
constexpr std::size_t PAGE_BYTES = 4096;
// The bitmaps of one block: large enough that a 100K-rule run maps a few
// hundred blocks, small enough that the unused end of the last one, never
// touched, costs little of an address-space limit (a run under `ulimit -v`
// or a cluster's memory limit must fit wherever its nodes fit).
constexpr std::size_t BITMAP_REGION_BYTES = std::size_t{8} << 20;

std::size_t roundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// `bytes` of fresh zero memory starting at a multiple of BLOCK_ALIGNMENT.
void* mapAligned(std::size_t bytes) {
  const std::size_t mapped = bytes + BLOCK_ALIGNMENT;
  void* const start =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = roundUp(first, BLOCK_ALIGNMENT);
  if (aligned != first) ::munmap(start, aligned - first);
  const std::uintptr_t end = first + mapped;
  if (end != aligned + bytes)
    ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  return reinterpret_cast<void*>(aligned);
}

StoreBlockHeader* mapBlock(const NodeStore& store) {
  void* const nodes = mapAligned(store.nodeRegionBytes);
  void* bitmaps = nullptr;
  try {
    bitmaps = mapAligned(store.bitmapRegionBytes);
  } catch (const std::bad_alloc&) {
    ::munmap(nodes, store.nodeRegionBytes);
    throw;
  }
  // No huge pages, though the regions are aligned for them: measured at
  // 100K rules, they save faults on dense sets but make every untouched
  // zero page of a sparse set's bitmaps resident (acl1_100K: 2.8 GB instead
  // of 2.0 GB) and win no time there; a block's nodes and summaries, a few
  // hundred KB, would leave most of a huge page unused.
  auto* const summaries =
      reinterpret_cast<std::uint64_t*>(static_cast<splay*>(nodes) + store.nodesPerBlock + 1);
  return new (nodes) StoreBlockHeader{static_cast<std::uint64_t*>(bitmaps), summaries, store.words,
                                      store.summaryWords};
}

}  // namespace

NodeStore::NodeStore(RuleCapacity width)
    : words(width.words), summaryWords(summaryWordsOf(width.words)) {
  static_assert(sizeof(StoreBlockHeader) == sizeof(splay));
  const std::size_t bitmapBytes = words * sizeof(std::uint64_t);
  const std::size_t fitting = BLOCK_ALIGNMENT / sizeof(splay) - 1;
  nodesPerBlock = std::clamp<std::size_t>(BITMAP_REGION_BYTES / bitmapBytes, 1, fitting);
  nodeRegionBytes = roundUp(
      (nodesPerBlock + 1) * sizeof(splay) + nodesPerBlock * summaryWords * sizeof(std::uint64_t),
      PAGE_BYTES);
  bitmapRegionBytes = roundUp(nodesPerBlock * bitmapBytes, BLOCK_ALIGNMENT);
  usedInLast = nodesPerBlock;
}

NodeStore::~NodeStore() {
  for (StoreBlockHeader* header : blocks) {
    ::munmap(header->bitmaps, bitmapRegionBytes);
    ::munmap(static_cast<void*>(header), nodeRegionBytes);
  }
}

StoreBytes storeBytes(const NodeStore& store) {
  StoreBytes bytes;
  const std::size_t slots =
      store.blocks.empty() ? 0 : (store.blocks.size() - 1) * store.nodesPerBlock + store.usedInLast;
  bytes.bitmaps = slots * (store.summaryWords + store.words) * sizeof(std::uint64_t);
  bytes.summaries = slots * store.summaryWords * sizeof(std::uint64_t);
  bytes.mapped = store.blocks.size() * (store.nodeRegionBytes + store.bitmapRegionBytes);
  return bytes;
}

TreeState treeStateFor(RuleCapacity width) {
  TreeState trees{width, {}, nullptr};
  if (storesBitmaps(width)) trees.store = std::make_unique<NodeStore>(width);
  return trees;
}

splay* createNode(TreeState& trees, std::uint32_t key) {
  if (trees.store == nullptr) return createNode(key, trees.width.words);
  NodeStore& store = *trees.store;
  if (store.usedInLast == store.nodesPerBlock) {
    store.blocks.reserve(store.blocks.size() + 1);
    store.blocks.push_back(mapBlock(store));
    store.usedInLast = 0;
  }
  // Slot s of a block is the node s + 1 places behind its header.
  auto* const slots = reinterpret_cast<splay*>(store.blocks.back());
  const std::size_t slot = store.usedInLast++;
  splay* const node = new (slots + slot + 1) splay;
  node->key = key;
  node->storeSlot = static_cast<std::uint32_t>(slot + 1);
  return node;
}
