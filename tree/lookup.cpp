// Point lookups: floor search for the range trees, exact search for pro.
#include "tree/tree.h"

namespace {

// One walk from the root down to the node of the value, or to where the
// value would hang.  With BELOW it also keeps the last node of the path whose
// key is below the value: the floor in a tree that is not splayed afterwards.
template <typename Node>
struct Walk {
  Node* equal = nullptr;  // node whose key is the value, if any
  Node* last = nullptr;   // where the walk ended (null for an empty tree)
  Node* below = nullptr;  // with BELOW only
  std::uint64_t nodes = 0;
};

template <bool BELOW, typename Node>
Walk<Node> walkTo(std::uint32_t value, Node* root) {
  // Kept in locals and gathered at the end: the walk itself then touches only
  // the nodes.
  Node* equal = nullptr;
  Node* last = nullptr;
  Node* below = nullptr;
  std::uint64_t nodes = 0;
  for (Node* z = root; z != nullptr;) {
    last = z;
    ++nodes;
    // The equal key ends the walk once; the side taken at every other node is
    // a selection rather than a branch, as the side is hard to predict.
    if (z->key == value) {
      equal = z;
      break;
    }
    if constexpr (BELOW) {
      if (z->key < value) below = z;
    }
    z = z->key > value ? z->left : z->right;
  }
  return {equal, last, below, nodes};
}

// The splaying lookups' walk, its counts added once: a packet is charged the
// nodes on the path plus one, the lookup the nodes it stepped past plus one.
// Only the two nodes go back, which a call returns in registers.
struct Descent {
  splay* equal = nullptr;  // node whose key is the value, if any
  splay* last = nullptr;   // where the walk ended (null for an empty tree)
};

Descent descend(std::uint32_t value, splay* root, TreeCounts& counts) {
  const Walk<splay> walk = walkTo<false>(value, root);
  counts.packetMemAccess += walk.nodes + 1;
  counts.memAccess += walk.nodes + 1 - (walk.equal != nullptr ? 1 : 0);
  return {walk.equal, walk.last};
}

// The run's lookups time their search and their splay; the comparison's
// splaying policy makes the same lookups without a clock reading, so that
// only one reading pair around the whole packet times it, as every policy.
template <bool TIMED>
ClockReading readIf() {
  if constexpr (TIMED) return readClock();
  return {};
}

// Ends the search, splays `node` to the root, which becomes the tree's new
// root, and, when timed, records how long the search and the splay took.
// The splay starts where the search ends, so one reading is both.
template <bool TIMED>
void splayReached(Lookup& lookup, splay* node, ClockReading searchStart) {
  const ClockReading searchEnd = readIf<TIMED>();
  const ClockReading splayStart = searchEnd;
  splayToRoot(node, lookup.root, lookup.counts);
  const ClockReading splayEnd = readIf<TIMED>();
  lookup.root = node;
  lookup.splayed = true;
  if constexpr (TIMED) {
    lookup.splayTime = durationMs(splayStart, splayEnd);
    lookup.searchTime = durationMs(searchStart, searchEnd);
  }
}

template <bool TIMED>
void endSearch(Lookup& lookup, ClockReading searchStart) {
  if constexpr (TIMED) lookup.searchTime = durationMs(searchStart, readClock());
}

template <bool TIMED>
Lookup floorLookup(std::uint32_t value, splay* root, ClockReading searchStart) {
  Lookup lookup;
  lookup.root = root;
  const Descent walk = descend(value, root, lookup.counts);
  if (walk.equal != nullptr) {
    splayReached<TIMED>(lookup, walk.equal, searchStart);
    lookup.found = walk.equal;
    return lookup;
  }
  splay* reached = walk.last;
  if (reached == nullptr) {
    endSearch<TIMED>(lookup, searchStart);
    return lookup;
  }
  splayReached<TIMED>(lookup, reached, searchStart);
  if (reached->key <= value) {
    lookup.found = reached;
  } else if (reached->left != nullptr) {
    // The walk stopped at the next larger key; the floor is its predecessor.
    lookup.found = subtreeMax(reached->left, lookup.counts);
  }
  return lookup;
}

template <bool TIMED>
Lookup exactLookup(std::uint32_t value, splay* root, ClockReading searchStart) {
  Lookup lookup;
  lookup.root = root;
  const Descent walk = descend(value, root, lookup.counts);
  if (walk.equal == nullptr) {
    endSearch<TIMED>(lookup, searchStart);
    return lookup;
  }
  splayReached<TIMED>(lookup, walk.equal, searchStart);
  lookup.found = walk.equal;
  return lookup;
}

// The search of a tree that stays as it is: the equal key, or with FLOOR
// the last key below the value on the path.
template <bool FLOOR>
const splay* fixedSearch(std::uint32_t value, const splay* root, std::uint64_t& visits) {
  const Walk<const splay> walk = walkTo<FLOOR>(value, root);
  visits += walk.nodes + 1;
  return walk.equal != nullptr ? walk.equal : walk.below;
}

}  // namespace

Lookup findFloor(std::uint32_t value, splay* root, ClockReading searchStart) {
  return floorLookup<true>(value, root, searchStart);
}

Lookup findExact(std::uint32_t value, splay* root, ClockReading searchStart) {
  return exactLookup<true>(value, root, searchStart);
}

Lookup findFloorUntimed(std::uint32_t value, splay* root) {
  return floorLookup<false>(value, root, {});
}

Lookup findExactUntimed(std::uint32_t value, splay* root) {
  return exactLookup<false>(value, root, {});
}

// The floor is the last node of the path whose key is below the value (the
// last turn to the right), unless the path meets the value itself.
const splay* findFloorFixed(std::uint32_t value, const splay* root, std::uint64_t& visits) {
  return fixedSearch<true>(value, root, visits);
}

const splay* findExactFixed(std::uint32_t value, const splay* root, std::uint64_t& visits) {
  return fixedSearch<false>(value, root, visits);
}
