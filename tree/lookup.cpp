// Point lookups: floor search for the range trees, exact search for pro.
#include "tree/tree.h"

namespace {

// Room for many lookups' entries, so that handing back a root never allocates
// while the caller empties the list after every lookup.
constexpr std::size_t SPLAYED_NODES_CAPACITY = 64;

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

Descent descend(std::uint32_t value, splay* root) {
  const Walk<splay> walk = walkTo<false>(value, root);
  runCounters.packet.packetMemAccess += walk.nodes + 1;
  runCounters.lookup.memAccess += walk.nodes + 1 - (walk.equal != nullptr ? 1 : 0);
  return {walk.equal, walk.last};
}

void handBackRoot(splay* node) {
  if (splayedNodes.capacity() == 0) splayedNodes.reserve(SPLAYED_NODES_CAPACITY);
  splayedNodes.push_back(node);
}

// The run's lookups time their search and their splay; the comparison's
// splaying policy makes the same lookups without a clock reading, so that
// only one reading pair around the whole packet times it, as every policy.
template <bool TIMED>
ClockReading readIf() {
  if constexpr (TIMED) return readClock();
  return {};
}

// Ends the search, splays `node` to the root, hands it back and, when timed,
// records how long the search and the splay took.  The splay starts where
// the search ends, so one reading is both.
template <bool TIMED>
void splayReached(splay* node, splay* root, ClockReading searchStart) {
  const ClockReading searchEnd = readIf<TIMED>();
  const ClockReading splayStart = searchEnd;
  splayToRoot(node, root);
  const ClockReading splayEnd = readIf<TIMED>();
  handBackRoot(node);
  if constexpr (TIMED) {
    runCounters.lookup.splayTime = durationMs(splayStart, splayEnd);
    runCounters.lookup.searchTime = durationMs(searchStart, searchEnd);
  }
}

template <bool TIMED>
void endSearch(ClockReading searchStart) {
  if constexpr (TIMED) runCounters.lookup.searchTime = durationMs(searchStart, readClock());
}

template <bool TIMED>
splay* floorLookup(std::uint32_t value, splay* root, ClockReading searchStart) {
  const Descent walk = descend(value, root);
  if (walk.equal != nullptr) {
    splayReached<TIMED>(walk.equal, root, searchStart);
    return walk.equal;
  }
  splay* reached = walk.last;
  if (reached == nullptr) {
    endSearch<TIMED>(searchStart);
    return nullptr;
  }
  splayReached<TIMED>(reached, root, searchStart);
  if (reached->key <= value) return reached;
  // The walk stopped at the next larger key; the floor is its predecessor.
  if (reached->left == nullptr) return nullptr;
  return subtreeMax(reached->left);
}

template <bool TIMED>
splay* exactLookup(std::uint32_t value, splay* root, ClockReading searchStart) {
  const Descent walk = descend(value, root);
  if (walk.equal == nullptr) {
    endSearch<TIMED>(searchStart);
    return nullptr;
  }
  splayReached<TIMED>(walk.equal, root, searchStart);
  return walk.equal;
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

splay* findFloor(std::uint32_t value, splay* root, ClockReading searchStart) {
  return floorLookup<true>(value, root, searchStart);
}

splay* findExact(std::uint32_t value, splay* root, ClockReading searchStart) {
  return exactLookup<true>(value, root, searchStart);
}

splay* findFloorUntimed(std::uint32_t value, splay* root) {
  return floorLookup<false>(value, root, {});
}

splay* findExactUntimed(std::uint32_t value, splay* root) {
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
