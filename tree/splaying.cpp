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

// One zig-zig or zig-zag step with grandparent g.  Each case condition tested
// costs one splay access; the last case is what remains and is not tested.
void splayTwoLevels(splay* x, splay* p, splay* g) {
  runCounters.rotationCount += 2;
  runCounters.splayAccess += 1;
  if (x == p->left && p == g->left) {
    rotateRight(g);
    rotateRight(x->parent);
    return;
  }
  runCounters.splayAccess += 1;
  if (x == p->right && p == g->right) {
    rotateLeft(g);
    rotateLeft(x->parent);
    return;
  }
  runCounters.splayAccess += 1;
  if (x == p->left && p == g->right) {
    rotateRight(p);
    rotateLeft(x->parent);
    return;
  }
  rotateLeft(p);
  rotateRight(x->parent);
}

}  // namespace

splay* rotateLeft(splay* x) {
  splay* y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  takePlaceOf(y, x);
  y->left = x;
  x->parent = y;
  runCounters.splayAccess += 1;
  return y;
}

splay* rotateRight(splay* x) {
  splay* y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  takePlaceOf(y, x);
  y->right = x;
  x->parent = y;
  runCounters.splayAccess += 1;
  return y;
}

splay* splayToRoot(splay* x, splay* root) {
  if (x->parent == nullptr) return root;
  while (x->parent != nullptr) {
    splay* p = x->parent;
    splay* g = p->parent;
    runCounters.splayAccess += 1;
    if (g != nullptr) {
      splayTwoLevels(x, p, g);
      continue;
    }
    runCounters.rotationCount += 1;
    if (x == p->left) {
      rotateRight(p);
    } else {
      rotateLeft(p);
    }
  }
  return x;
}
