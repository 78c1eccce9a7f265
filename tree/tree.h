// Field trees: one splay tree per header field.
//
// A node stands for one key of its field (a range endpoint in the src, des,
// sp and dp trees, a protocol value in the pro tree) and carries the bitmap
// of the rules associated with that key.  Bit r - 1 of a bitmap stands for
// rule number r.
//
// Invariants of every tree:
//   - search-tree order: keys in a node's left subtree are smaller, keys in
//     its right subtree larger; keys are unique and compared unsigned;
//   - parent links agree with child links; the root's parent is null;
//   - a key never changes, no single node is ever removed, and bitmap bits are
//     only ever added while the tree is built; an update stream alone adds
//     and clears them later (see "Rules inserted and deleted" below).
//
// Operations that restructure a tree take its current root and return the new
// one.  A lookup instead returns what it found by value: the node, the tree's
// new root and what it counted; the classifier hands that root on through its
// `splayedNodes`.
//
// The trees of one classifier share a TreeState: the width every bitmap is
// made at and the counts the operations raise at fixed points (those counts
// are part of the program's output).  Nothing is shared between two states,
// so trees of different widths live side by side.
//
// One node as allocated: the record, then its bitmap in the same allocation,
// read once per lookup, from the node found.
//
//   struct NodeAllocation {             // nodeBytes(width.words) bytes
//     struct splay {                    // what a descent or a rotation
//       std::uint32_t key;              // touches, on the node's first
//       std::uint32_t storeSlot;        // cache line
//       splay* left;
//       splay* right;
//       splay* parent;
//     } node;
//     std::uint64_t bits[width.words];  // nodeWords(node): rule r is bit
//   };                                  // (r - 1) % 64 of bits[(r - 1) / 64];
//                                       // bits past width.rules stay clear
//
// A classifier whose bitmaps are wide (storesBitmaps) keeps them apart: its
// nodes sit packed in blocks of the classifier's NodeStore, 32 bytes each, so
// a descent reads nothing but keys and links; every bitmap is one run of
// words in a large region of the block, and its summary one run in a small
// one (dense, so that the summaries of bitmaps that hold few rules never
// touch the pages of their zero words):
//
//   slot s of a block:
//     std::uint64_t bits[words];            // bitmaps + s * words, as above
//     std::uint64_t summary[summaryWords];  // summaries + s * summaryWords:
//                                           // bit w set where bits[w] != 0
//
// `storeSlot` is the bitmap's reference into the store (1 + s; 0 for a
// bitmap right behind its node), in the room the key leaves before the links.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"

// A read-only rule set as whole 64-bit words: position k is bit k % 64 of
// word k / 64, and the bits past `size` in the last word are always clear.
// It views a node's bitmap or a RuleBitmap, which must outlive it.
struct RuleSpan {
  const std::uint64_t* words = nullptr;
  std::size_t size = 0;  // positions: the capacity the bitmap was made at
  // Throws std::out_of_range for a position at or past `size`.
  bool test(std::size_t position) const;
  bool none() const;
  std::size_t count() const;
};

// A rule set of its own, made at a given width (all clear).
struct RuleBitmap {
  explicit RuleBitmap(RuleCapacity width) : words(width.words), size(width.rules) {}
  std::vector<std::uint64_t> words;
  std::size_t size;
  // Throws std::out_of_range for a position at or past `size`.
  RuleBitmap& set(std::size_t position);
  RuleBitmap& set();  // every position
  bool test(std::size_t position) const { return span().test(position); }
  bool none() const { return span().none(); }
  std::size_t count() const { return span().count(); }
  RuleSpan span() const { return {words.data(), size}; }
  operator RuleSpan() const { return span(); }  // NOLINT: a bitmap reads as its span
};

// The key and the links come first (see the drawing above).
struct splay {
  std::uint32_t key = 0;
  std::uint32_t storeSlot = 0;  // the bitmap's, not the node's: where it lives
  splay* left = nullptr;
  splay* right = nullptr;
  splay* parent = nullptr;
};

// What the tree operations count.  Relations worth knowing:
//   - rotationCount: one per zig, two per zig-zig or zig-zag;
//   - splayAccess: one per splay step, plus the tests of the step's case,
//     plus one per rotation (zig 2, zig-zig 4 or 5, zig-zag 6);
//   - a lookup that finds an equal key at depth d adds d to memAccess and
//     d + 1 to packetMemAccess.
struct TreeCounts {
  std::uint64_t memAccess = 0;        // node visits
  std::uint64_t splayAccess = 0;      // splay steps, case tests and rotations
  std::uint64_t packetMemAccess = 0;  // a packet's node visits (its visit-log line)
  std::uint64_t rotationCount = 0;
  std::uint64_t nodeCount = 0;  // nodes created (never lowered, not even by freeing)
};

// ---- Wide bitmaps, kept apart from their nodes ----
//
// At 1,024 rules a bitmap is already four times the node's record; past that
// a node that carries its bitmap puts every step of a descent on lines (and,
// at 100K rules, pages) of its own.  Wider bitmaps live in a NodeStore.
inline constexpr std::size_t STORE_MIN_WORDS = 17;  // wider than 1,024 rules
inline bool storesBitmaps(RuleCapacity width) {
  return width.words >= STORE_MIN_WORDS;
}
// Words of a bitmap's summary: one bit per word of the bitmap.
inline std::size_t summaryWordsOf(std::size_t words) {
  return bitmapWords(words);
}

// One block of a store: packed nodes in an aligned region whose first slot
// is this header, and the bitmaps of those nodes in a region of their own.
struct StoreBlockHeader {
  std::uint64_t* bitmaps = nullptr;    // slot s at bitmaps + s * words
  std::uint64_t* summaries = nullptr;  // slot s at summaries + s * summaryWords
  std::size_t words = 0;
  std::size_t summaryWords = 0;
};

// Where a classifier's wide bitmaps and their nodes live: blocks mapped in
// one piece each, filled in order, never reused slot by slot, released
// together.  Fresh blocks read as zero, so a new node's bitmap is written
// only when it receives rules.
struct NodeStore {
  std::size_t words = 0;         // of every bitmap
  std::size_t summaryWords = 0;  // of every summary
  std::size_t nodesPerBlock = 0;
  std::size_t nodeRegionBytes = 0;    // nodes and summaries, as mapped
  std::size_t bitmapRegionBytes = 0;  // as mapped
  // Page offsets a block's nodes may start at behind its header (0: right
  // behind it, in every block), and the pages its nodes span.
  std::size_t nodeOffsets = 0;
  std::size_t nodePages = 0;
  std::vector<StoreBlockHeader*> blocks;  // each at a 2 MB boundary
  std::size_t usedInLast = 0;             // slots taken in the last block
  splay* slotsOfLast = nullptr;           // the last block's slot 0, one node before its first

  explicit NodeStore(RuleCapacity width);
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;
  ~NodeStore();
};

// What a store holds and what its mappings cost.
struct StoreBytes {
  std::uint64_t bitmaps = 0;    // the slots taken: bitmaps and their summaries
  std::uint64_t summaries = 0;  // the summaries of those slots alone
  std::uint64_t mapped = 0;     // every block's regions, nodes included, as mapped
};
StoreBytes storeBytes(const NodeStore& store);

// What every tree of one classifier shares.
struct TreeState {
  RuleCapacity width;  // of every bitmap of these trees
  TreeCounts counts;
  // Where the nodes and their bitmaps live when they are wide; null: every
  // node is an allocation of its own, its bitmap inline.
  std::unique_ptr<NodeStore> store{};
};

// A state whose nodes go to a store of their own when `width` asks for one.
TreeState treeStateFor(RuleCapacity width);

// Bytes of one node, its bitmap of `words` words included, as it is allocated.
inline std::size_t nodeBytes(std::size_t words) {
  return sizeof(splay) + words * sizeof(std::uint64_t);
}

// ---- A node's bitmap, wherever it lives ----
//
// Every read and write of a bitmap goes through these, so a node's summary
// stays exact: a word that becomes non-zero sets its summary bit, one that
// becomes zero clears it.

inline bool inStore(const splay* node) {
  return node->storeSlot != 0;
}
namespace nodestore {
inline const StoreBlockHeader* headerOf(const splay* node) {
  constexpr std::uintptr_t BLOCK_ALIGNMENT = std::uintptr_t{1} << 21;
  return reinterpret_cast<const StoreBlockHeader*>(reinterpret_cast<std::uintptr_t>(node) &
                                                   ~(BLOCK_ALIGNMENT - 1));
}
inline std::uint64_t* bitmapOf(const splay* node) {
  const StoreBlockHeader* const header = headerOf(node);
  return header->bitmaps + (node->storeSlot - 1) * header->words;
}
inline std::uint64_t* summaryOf(const splay* node) {
  const StoreBlockHeader* const header = headerOf(node);
  return header->summaries + (node->storeSlot - 1) * header->summaryWords;
}
}  // namespace nodestore

// The node's bitmap words.
inline std::uint64_t* nodeWords(splay* node) {
  // Inline, the words start right behind the record, whose size is a whole
  // number of words, in storage that operator new made for both.
  if (!inStore(node)) return std::launder(reinterpret_cast<std::uint64_t*>(node + 1));
  return nodestore::bitmapOf(node);
}
inline const std::uint64_t* nodeWords(const splay* node) {
  return nodeWords(const_cast<splay*>(node));
}
// The node's summary, bit w set where word w of its bitmap is non-zero;
// null for a bitmap right behind its node, which has none.
inline const std::uint64_t* nodeSummary(const splay* node) {
  return inStore(node) ? nodestore::summaryOf(node) : nullptr;
}
// Asks for the first lines of the node's summary ahead of the match that
// will read them, so that their misses overlap the lookups still to come.
inline void prefetchSummary(const splay* node) {
  if (!inStore(node)) return;
  const std::uint64_t* const summary = nodestore::summaryOf(node);
  __builtin_prefetch(summary);
  __builtin_prefetch(summary + 8);
}
inline RuleSpan nodeBitmap(const splay* node, RuleCapacity width) {
  return {nodeWords(node), width.rules};
}
// Adds rule position `position` to the node's bitmap; throws
// std::out_of_range past the width's rules.
void setRule(splay* node, std::size_t position, RuleCapacity width);
// Takes rule position `position` out of the node's bitmap; throws
// std::out_of_range past the width's rules.
void clearRule(splay* node, std::size_t position, RuleCapacity width);
// Adds every rule of `from` to `to`'s bitmap, both `words` words wide.
void addRules(splay* to, const splay* from, std::size_t words);
// Makes the node's summary agree with its bitmap of `words` words again,
// after its words were written directly (nodeWords).
void refreshSummary(splay* node, std::size_t words);
// Writes the bitmap of a node whose bitmap is still empty, as made, from
// `words` words: the one write of its bitmap.  A node in a store writes only
// where its words are non-zero (the store's fresh memory reads as zero), so
// pages of a bitmap that hold no rule are never touched.  `sourceSummary` is
// the source's exact summary, which becomes the node's, or null to read
// every word.
void writeFreshBitmap(splay* node, const std::uint64_t* source, const std::uint64_t* sourceSummary,
                      std::size_t words);
// Adds the rules of `bits` to word w of the node's bitmap.
inline void addRuleWord(splay* node, std::size_t w, std::uint64_t bits) {
  nodeWords(node)[w] |= bits;
  if (inStore(node) && bits != 0) {
    nodestore::summaryOf(node)[w / BITMAP_WORD_BITS] |= std::uint64_t{1} << (w % BITMAP_WORD_BITS);
  }
}

// A new unlinked node with an empty bitmap of `words` words; throws
// std::bad_alloc when none can be had (the program names it "Out of memory!"
// and exits 1).
splay* createNode(std::uint32_t key, std::size_t words);
// A new unlinked node of the state's width: in its store when it has one.
splay* createNode(TreeState& trees, std::uint32_t key);
// Frees a node made by createNode; a node in a store goes with its store.
void destroyNode(splay* node);

splay* rotateLeft(splay* x, TreeCounts& counts);
splay* rotateRight(splay* x, TreeCounts& counts);
// Moves x to the root of its tree and returns the new root (root when x is it).
splay* splayToRoot(splay* x, splay* root, TreeCounts& counts);

splay* insertKey(TreeState& trees, std::uint32_t key, splay* root);
splay* insertRange(TreeState& trees, std::uint32_t low, std::uint32_t high, RuleNumber ruleNumber,
                   splay* root);
splay* subtreeMax(splay* node, TreeCounts& counts);
splay* insertExact(TreeState& trees, std::uint32_t value, RuleNumber ruleNumber, splay* root);

// ---- Building a range tree without its marking walks ----
//
// A range tree built rule by rule as insertRange builds it, with the same
// insertions, splaying, carries and counts, so the same shape and the same
// bitmaps, but without walking the nodes of every range.  A node's final
// bitmap is the rules whose range holds its key plus the rules carries
// brought it, and both are known without the walks:
//   - a carry from the next smaller key p brings, beyond the rules that hold
//     the receiving key anyway, the rules inserted before it whose range
//     ends at p's key (low <= high; a reversed range is in no node), and
//     what p itself had received by carries.  Per node that is a short list
//     of words (`carried`), merged at every carry;
//   - the rules that hold each key are filled in one sweep over the keys in
//     increasing order, with the set of the ranges open at each key.
// The marking walks' node visits are counted from the keys present in the
// range (`present`, counted by rank) and the search paths that bound it.

struct RangeRule {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// Rules a carry from one node brings.  A short set is (word index, word)
// pairs in increasing order of words; one that outgrows a quarter of the
// bitmap's words becomes those words themselves.  The few nodes of a port
// tree receive nearly every rule by carries, at every insertion of their
// key, and their merges are then a plain OR instead of a merge of lists.
struct CarriedWords {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> sparse;
  std::vector<std::uint64_t> dense;  // every word of the set, when not empty
};

struct RangeTreeBuild {
  std::vector<std::uint32_t> keys;     // every endpoint of the rules, increasing, once
  std::vector<splay*> nodes;           // by rank in `keys`; null until inserted
  std::vector<CarriedWords> carried;   // by rank
  std::vector<std::uint32_t> present;  // Fenwick tree of the inserted ranks
  splay* root = nullptr;
};

// Ready to take `rules` (rule k + 1 is rules[k]) in rule-number order.
RangeTreeBuild startRangeTree(const std::vector<RangeRule>& rules);
// Inserts rule `ruleNumber`, as insertRange would; the bitmaps wait for
// finishRangeTree.
void insertRangeRule(TreeState& trees, RangeTreeBuild& tree, const RangeRule& rule,
                     RuleNumber ruleNumber);
// Fills every node's bitmap (`words` words) once all the rules are in;
// returns the root.
splay* finishRangeTree(RangeTreeBuild& tree, const std::vector<RangeRule>& rules,
                       std::size_t words);

// ---- Rules inserted and deleted after the build ----
//
// With an update stream a tree takes rules while packets flow.  An insertion
// is insertRange (insertExact) of one more rule, at a fresh position of the
// bitmaps (its slot), with its splaying, carries, marks and counts; a
// deletion clears the slot's bit in every node that holds it; no node is
// ever removed.  Positions are slots, so the bitmaps then hold the bits of
// rules deleted (cleared everywhere) and of rules added after the build.
//
// Where a rule's bit is: in a range tree, the nodes that hold rule r are a
// run of consecutive keys that starts at r's low key, the keys of its range
// and the keys above it that took r by carries, since a key takes the bits
// of the next smaller key, and only of it, when it is inserted as an
// endpoint.  A reversed range is held nowhere.  So a deletion clears the
// nodes of the range and walks up the keys above it while nodes hold the
// bit, and never looks at the rest of the tree.

// What an update did to the bits of one tree: the nodes it stepped on to
// find them, and the bits it changed.
struct BitWork {
  std::uint64_t visits = 0;
  std::uint64_t bits = 0;
};

// The bits held by the nodes of `low` and `high` (0 for a key not in the
// tree), taken before an insertion: what bitsInserted() counts from.
struct EndpointBits {
  std::size_t low = 0;
  std::size_t high = 0;
};
EndpointBits endpointBits(const splay* root, std::uint32_t low, std::uint32_t high,
                          RuleCapacity width);
// The bits an insertion of [low, high] at `position` set in the range tree
// under `root`: its own bit in every node that holds it, and the bits carried
// into its endpoints that they did not hold (`before`).  Reads the tree only.
std::uint64_t bitsInserted(const splay* root, std::uint32_t low, std::uint32_t high,
                           std::size_t position, RuleCapacity width, const EndpointBits& before);

// Clears `position` of the rule of [low, high] in the range tree: the nodes
// of its range, found by their keys as the marking walk finds them, and the
// keys above it while they hold it.  No splaying and no counter touched.
BitWork clearRangeRule(splay* root, std::uint32_t low, std::uint32_t high, std::size_t position,
                       RuleCapacity width);
// Clears `position` in the node of `value` of the protocol tree.
BitWork clearExactRule(splay* root, std::uint32_t value, std::size_t position, RuleCapacity width);

// The same insertions on a tree that keeps its shape: each endpoint a plain
// search-tree leaf, never splayed, taking the same bits as the splaying
// insertion gives it (a key's carried bits come from the next smaller key,
// which is the same key in any shape).  Counts the nodes it steps on in
// memAccess and the nodes it adds in nodeCount, no rotation; returns the
// root, which changes only when the tree was empty.
splay* insertRangeFixed(TreeState& trees, std::uint32_t low, std::uint32_t high,
                        RuleNumber ruleNumber, splay* root);
splay* insertExactFixed(TreeState& trees, std::uint32_t value, RuleNumber ruleNumber, splay* root);

// What one splaying lookup found and counted.
struct Lookup {
  splay* found = nullptr;  // null when the lookup found none
  splay* root = nullptr;   // the tree's root after the lookup
  bool splayed = false;    // whether it splayed a node to the root (then `root`)
  TreeCounts counts;       // of this lookup alone
  double searchTime = 0;   // ms of the search alone (timed lookups only)
  double splayTime = 0;    // ms of the splay alone (timed lookups only)
};

// Greatest key <= value (null when every key is larger); splays the node reached.
// The search is timed from `searchStart`: a caller that has just read the
// clock itself passes that reading.
Lookup findFloor(std::uint32_t value, splay* root, ClockReading searchStart = readClock());
// Node of key == value or null; splays only when found.
Lookup findExact(std::uint32_t value, splay* root, ClockReading searchStart = readClock());
// The same two lookups, counted the same way, without their clock readings:
// the comparison's splaying policy and the benchmarks time whole packets.
Lookup findFloorUntimed(std::uint32_t value, splay* root);
Lookup findExactUntimed(std::uint32_t value, splay* root);

// The same two searches on a tree that stays as it is: no splaying and no
// counter touched.  They add to `visits` what the splaying lookups add to
// a packet's visits for the same path, the nodes on it plus one; the floor
// of a value between two keys is found on the path itself, where the
// splaying lookup walks down again to the predecessor.
const splay* findFloorFixed(std::uint32_t value, const splay* root, std::uint64_t& visits);
const splay* findExactFixed(std::uint32_t value, const splay* root, std::uint64_t& visits);

// A perfectly balanced copy of the tree: the same keys with the same
// bitmaps, each middle key of a key range the root of its subtree, so its
// height is at most ceil(log2(nodes + 1)).  The tree itself is unchanged.
splay* balancedCopy(const splay* root, std::size_t words);
// The same balanced shape made of the tree's own nodes, relinked in place:
// no node is made or freed and every key and bitmap stays where it is, so
// the balanced trees never stand beside the ones they come from.  Returns
// the new root; the old root is one node of it.  It holds one pointer per
// node while it relinks them.
splay* balanceInPlace(splay* root);

std::int32_t treeHeight(const splay* node);

// The five tree roots of a classifier, indexed by fieldIndex().
using FieldRoots = std::array<splay*, FIELD_COUNT>;
// Their heights, in the same order.  At 100,000 rules a walk of the five
// trees takes a tenth of a second, so a run takes them once per moment and
// hands the figures to every report that needs them.
using FieldHeights = std::array<std::int32_t, FIELD_COUNT>;
FieldHeights fieldHeights(const FieldRoots& roots);
// Frees the tree's nodes one by one; a tree in a store is left to the
// store, which releases its nodes block by block.
void freeTree(splay* node);

// ---- The invariants, checked ----
//
// Whether the tree under `root` keeps the invariants above and, for its
// rules (`rules`, rule k + 1 at index k; a protocol tree's rules as ranges of
// one value), the bitmap one: each node holds every rule whose range holds
// its key, and none whose low bound lies above it (carried bits may add
// others below).  The rules of `retired` (deleted by an update stream) are
// held by no node.  "" when it does, else the first fault found.  It walks
// every node once and keeps one bitmap of open and one of started rules.
std::string treeFault(const splay* root, RuleCapacity width, const std::vector<RangeRule>& rules,
                      RuleSpan retired = {});

// Debug and sanitizer builds check the trees where it is cheap; Release
// compiles the checks out.
#ifdef NDEBUG
inline constexpr bool CHECK_TREES = false;
#else
inline constexpr bool CHECK_TREES = true;
#endif

// Visits the subtree under `top` in pre-order (a node, its left subtree, its
// right subtree) as visit(node, depth), depth 1 at `top`; a child's subtree
// is entered only when enterLeft(node) or enterRight(node) is true.  It
// climbs back up the parent links instead of recursing, so it needs no
// memory however deep the tree is: n rules can make a chain of 2n nodes.
template <typename Node, typename Visit, typename EnterLeft, typename EnterRight>
void walkPreOrder(Node* top, Visit visit, EnterLeft enterLeft, EnterRight enterRight) {
  if (top == nullptr) return;
  Node* node = top;
  std::int32_t depth = 1;
  for (;;) {
    visit(node, depth);
    if (node->left != nullptr && enterLeft(node)) {
      node = node->left;
      ++depth;
      continue;
    }
    if (node->right != nullptr && enterRight(node)) {
      node = node->right;
      ++depth;
      continue;
    }
    // Up to the nearest ancestor whose right subtree is still to be walked.
    for (;;) {
      if (node == top) return;
      Node* const parent = node->parent;
      --depth;
      if (node == parent->left && parent->right != nullptr && enterRight(parent)) {
        node = parent->right;
        ++depth;
        break;
      }
      node = parent;
    }
  }
}

// The whole subtree under `top`, in pre-order.
template <typename Node, typename Visit>
void walkPreOrder(Node* top, Visit visit) {
  const auto always = [](const splay*) { return true; };
  walkPreOrder(top, visit, always, always);
}

// Visits the subtree under `top` in key order (in-order), climbing back up
// the parent links instead of recursing, as walkPreOrder does.
template <typename Node, typename Visit>
void walkInOrder(Node* top, Visit visit) {
  if (top == nullptr) return;
  Node* node = top;
  while (node->left != nullptr) node = node->left;
  for (;;) {
    visit(node);
    if (node->right != nullptr) {
      node = node->right;
      while (node->left != nullptr) node = node->left;
      continue;
    }
    // Up past every ancestor whose right subtree this was.
    for (;;) {
      if (node == top) return;
      Node* const parent = node->parent;
      const bool fromLeft = parent->left == node;
      node = parent;
      if (fromLeft) break;
    }
  }
}
