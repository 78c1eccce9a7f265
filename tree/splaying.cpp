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

void hangLeft(splay* node, splay* child) {
  node->left = child;
  if (child != nullptr) child->parent = node;
}

void hangRight(splay* node, splay* child) {
  node->right = child;
  if (child != nullptr) child->parent = node;
}

// One zig-zig or zig-zag step with grandparent g: x takes g's place and p and
// g hang below it.  The links are set directly, to the same tree that the
// step's two rotations give (named at each case), and the counts are theirs.
// Each case condition tested costs one splay access; the last case is what
// remains and is not tested; each rotation costs one more.
void splayTwoLevels(splay* x, splay* p, splay* g) {
  RunCounters& c = runCounters;
  c.rotationCount += 2;
  const bool xLeft = x == p->left;
  const bool pLeft = p == g->left;
  takePlaceOf(x, g);
  if (xLeft && pLeft) {  // rotateRight(g), then rotateRight(p)
    c.splayAccess += 1 + 2;
    hangLeft(g, p->right);
    hangLeft(p, x->right);
    hangRight(p, g);
    hangRight(x, p);
  } else if (!xLeft && !pLeft) {  // rotateLeft(g), then rotateLeft(p)
    c.splayAccess += 2 + 2;
    hangRight(g, p->left);
    hangRight(p, x->left);
    hangLeft(p, g);
    hangLeft(x, p);
  } else if (xLeft) {  // rotateRight(p), then rotateLeft(g)
    c.splayAccess += 3 + 2;
    hangRight(g, x->left);
    hangLeft(p, x->right);
    hangLeft(x, g);
    hangRight(x, p);
  } else {  // rotateLeft(p), then rotateRight(g)
    c.splayAccess += 3 + 2;
    hangRight(p, x->left);
    hangLeft(g, x->right);
    hangLeft(x, p);
    hangRight(x, g);
  }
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
