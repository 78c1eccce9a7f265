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

// Where block `index`'s node region starts, in bytes from its header.  The
// header must sit at a 2 MB boundary, where headerOf finds it; were every
// block's nodes right behind it, the nodes and summaries of all blocks would
// share the same few page offsets, which a translation buffer indexed by
// those offsets holds in only a few ways (measured at 100K rules with 8 MB
// blocks: packet_ns p50 20-30 % higher).  So each block's nodes start on a
// page of their own, the blocks in turn tiling the 2 MB, and the pages
// skipped are unmapped: the header alone costs its page.
std::size_t nodeRegionOffset(const NodeStore& store, std::size_t index) {
  if (store.nodeOffsets == 0) return 0;
  return PAGE_BYTES * (1 + index * store.nodePages % store.nodeOffsets);
}

StoreBlockHeader* mapBlock(const NodeStore& store, std::size_t index) {
  const std::size_t offset = nodeRegionOffset(store, index);
  auto* const base = static_cast<unsigned char*>(mapAligned(offset + store.nodeRegionBytes));
  if (offset > PAGE_BYTES) ::munmap(base + PAGE_BYTES, offset - PAGE_BYTES);
  void* bitmaps = nullptr;
  try {
    bitmaps = mapAligned(store.bitmapRegionBytes);
  } catch (const std::bad_alloc&) {
    ::munmap(base, offset + store.nodeRegionBytes);
    throw;
  }
  // No huge pages, though the regions are aligned for them: measured at
  // 100K rules, they save faults on dense sets but make every untouched
  // zero page of a sparse set's bitmaps resident (acl1_100K: 2.8 GB instead
  // of 2.0 GB) and win no time there; a block's nodes and summaries, a few
  // hundred KB, would leave most of a huge page unused.
  auto* const summaries = reinterpret_cast<std::uint64_t*>(reinterpret_cast<splay*>(base + offset) +
                                                           store.nodesPerBlock + 1);
  return new (base) StoreBlockHeader{static_cast<std::uint64_t*>(bitmaps), summaries, store.words,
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
  // Every node must lie within its header's 2 MB.
  const std::size_t nodeBytes = (nodesPerBlock + 1) * sizeof(splay);
  nodePages = roundUp(nodeBytes, PAGE_BYTES) / PAGE_BYTES;
  nodeOffsets = (BLOCK_ALIGNMENT - nodeBytes) / PAGE_BYTES;
  usedInLast = nodesPerBlock;
}

NodeStore::~NodeStore() {
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    ::munmap(blocks[index]->bitmaps, bitmapRegionBytes);
    // The unmapped pages between the header and the nodes are no error.
    ::munmap(static_cast<void*>(blocks[index]), nodeRegionOffset(*this, index) + nodeRegionBytes);
  }
}

StoreBytes storeBytes(const NodeStore& store) {
  StoreBytes bytes;
  const std::size_t slots =
      store.blocks.empty() ? 0 : (store.blocks.size() - 1) * store.nodesPerBlock + store.usedInLast;
  bytes.bitmaps = slots * (store.summaryWords + store.words) * sizeof(std::uint64_t);
  bytes.summaries = slots * store.summaryWords * sizeof(std::uint64_t);
  const std::size_t headerPage = store.nodeOffsets == 0 ? 0 : PAGE_BYTES;
  bytes.mapped =
      store.blocks.size() * (headerPage + store.nodeRegionBytes + store.bitmapRegionBytes);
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
    const std::size_t index = store.blocks.size();
    store.blocks.reserve(index + 1);
    store.blocks.push_back(mapBlock(store, index));
    store.slotsOfLast = reinterpret_cast<splay*>(
        reinterpret_cast<unsigned char*>(store.blocks.back()) + nodeRegionOffset(store, index));
    store.usedInLast = 0;
  }
  // Slot s of a block is the node s + 1 places into its node region.
  const std::size_t slot = store.usedInLast++;
  splay* const node = new (store.slotsOfLast + slot + 1) splay;
  node->key = key;
  node->storeSlot = static_cast<std::uint32_t>(slot + 1);
  return node;
}
