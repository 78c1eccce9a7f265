// Point lookups: floor search for the range trees, exact search for pro.
#include "tree/tree.h"

namespace {

// Room for many lookups' entries, so that handing back a root never allocates
// while the caller empties the list after every lookup.
constexpr std::size_t SPLAYED_NODES_CAPACITY = 64;

struct Descent {
  splay* equal = nullptr;        // node whose key is the value, if any
  splay* lastVisited = nullptr;  // where the walk ended (null for an empty tree)
};

Descent descend(std::uint32_t value, splay* root) {
  runCounters.lookup.memAccess += 1;
  runCounters.packet.packetMemAccess += 1;
  Descent descent;
  // Counted locally and added once: the walk itself then touches only the nodes.
  std::uint64_t visits = 0;
  std::uint64_t steps = 0;
  for (splay* z = root; z != nullptr;) {
    descent.lastVisited = z;
    ++visits;
    // The equal key ends the walk once; the side taken at every other node is
    // a selection rather than a branch, as the side is hard to predict.
    if (z->key == value) {
      descent.equal = z;
      break;
    }
    ++steps;
    z = z->key > value ? z->left : z->right;
  }
  runCounters.packet.packetMemAccess += visits;
  runCounters.lookup.memAccess += steps;
  return descent;
}

void handBackRoot(splay* node) {
  if (splayedNodes.capacity() == 0) splayedNodes.reserve(SPLAYED_NODES_CAPACITY);
  splayedNodes.push_back(node);
}

// Ends the search, splays `node` to the root, hands it back and records how
// long the search and the splay took.  The splay starts where the search
// ends, so one reading is both.
void splayReached(splay* node, splay* root, ClockReading searchStart) {
  const ClockReading searchEnd = readClock();
  const ClockReading splayStart = searchEnd;
  splayToRoot(node, root);
  const ClockReading splayEnd = readClock();
  handBackRoot(node);
  runCounters.lookup.splayTime = durationMs(splayStart, splayEnd);
  runCounters.lookup.searchTime = durationMs(searchStart, searchEnd);
}

}  // namespace

splay* findFloor(std::uint32_t value, splay* root, ClockReading searchStart) {
  const Descent descent = descend(value, root);
  if (descent.equal != nullptr) {
    splayReached(descent.equal, root, searchStart);
    return descent.equal;
  }
  splay* reached = descent.lastVisited;
  if (reached == nullptr) {
    runCounters.lookup.searchTime = durationMs(searchStart, readClock());
    return nullptr;
  }
  splayReached(reached, root, searchStart);
  if (reached->key <= value) return reached;
  // The walk stopped at the next larger key; the floor is its predecessor.
  if (reached->left == nullptr) return nullptr;
  return subtreeMax(reached->left);
}

splay* findExact(std::uint32_t value, splay* root, ClockReading searchStart) {
  const Descent descent = descend(value, root);
  if (descent.equal == nullptr) {
    runCounters.lookup.searchTime = durationMs(searchStart, readClock());
    return nullptr;
  }
  splayReached(descent.equal, root, searchStart);
  return descent.equal;
}
