// Rotations and bottom-up splaying along the parent links.
#include "tree/tree.h"

namespace {

// Puts `replacement` where `old` hung under `old`'s parent (nowhere when
// `old` was the root).
void takePlaceOf(splay* replacement, splay* old) {
  splay* parent = old->parent;
  replacement->parent = parent;
  if (parent == nullptr) return;
  if (parent->left == old) {
    parent->left = replacement;
  } else {
    parent->right = replacement;
  }
}

// A node's two links by side: 0 is left, 1 is right.  Working by side lets a
// splay step pick its links with arithmetic instead of branching on shapes,
// which a search path makes unpredictable.
using ChildLink = splay* splay::*;
constexpr ChildLink CHILD[2] = {&splay::left, &splay::right};

// Stands in as the target of a parent-link write for a missing child.
splay absentChild;

unsigned sideOf(const splay* child, const splay* parent) {
  return parent->right == child ? 1u : 0u;
}

void hang(splay* node, unsigned side, splay* child) {
  node->*CHILD[side] = child;
  (child != nullptr ? child : &absentChild)->parent = node;
}

// One zig-zig or zig-zag step: x, on side xSide of p, which is on side pSide
// of g, takes g's place under `above` (on side gSide; null when g is the
// root), and p and g hang below it exactly as the step's two rotations leave
// them:
//   zig-zig (x and p on the same side): rotate g, then p, away from that side;
//   zig-zag: rotate p, then g, each towards x.
// Counts: the case tests made (1 or 2 for a zig-zig on the left or right,
// 3 for a zig-zag, whose case is the one left) plus one per rotation.
void splayTwoLevels(splay* x, unsigned xSide, splay* p, unsigned pSide, splay* g, splay* above,
                    unsigned gSide, TreeCounts& counts) {
  const bool zigZig = xSide == pSide;
  counts.rotationCount += 2;
  counts.splayAccess += zigZig ? 3 + xSide : 5;

  splay* const gTakes = zigZig ? p->*CHILD[1 - xSide] : x->*CHILD[xSide];
  splay* const pTakes = x->*CHILD[1 - xSide];
  splay* const gHolder = zigZig ? p : x;
  const unsigned gHeldOn = zigZig ? 1 - xSide : xSide;

  x->parent = above;
  if (above != nullptr) above->*CHILD[gSide] = x;
  hang(g, pSide, gTakes);
  hang(p, xSide, pTakes);
  hang(gHolder, gHeldOn, g);
  hang(x, 1 - xSide, p);
}

}  // namespace

splay* rotateLeft(splay* x, TreeCounts& counts) {
  splay* y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  takePlaceOf(y, x);
  y->left = x;
  x->parent = y;
  counts.splayAccess += 1;
  return y;
}

splay* rotateRight(splay* x, TreeCounts& counts) {
  splay* y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  takePlaceOf(y, x);
  y->right = x;
  x->parent = y;
  counts.splayAccess += 1;
  return y;
}

// The loop carries x's parent and side from one step to the next: after a
// two-level step x hangs where g hung, which the step has just read.
splay* splayToRoot(splay* x, splay* root, TreeCounts& counts) {
  splay* p = x->parent;
  if (p == nullptr) return root;
  unsigned xSide = sideOf(x, p);
  for (;;) {
    counts.splayAccess += 1;
    splay* const g = p->parent;
    if (g == nullptr) {
      counts.rotationCount += 1;
      if (xSide == 0) {
        rotateRight(p, counts);
      } else {
        rotateLeft(p, counts);
      }
      return x;
    }
    const unsigned pSide = sideOf(p, g);
    splay* const above = g->parent;
    const unsigned gSide = above != nullptr ? sideOf(g, above) : 0;
    splayTwoLevels(x, xSide, p, pSide, g, above, gSide, counts);
    if (above == nullptr) return x;
    p = above;
    xSide = gSide;
  }
}
