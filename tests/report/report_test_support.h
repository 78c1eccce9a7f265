// Shared helpers of the report tests: a working directory of their own,
// hand-made trees and the banner bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/capacity.h"
#include "support/run_program.h"
#include "tree/tree.h"

namespace reporttest {

// The reports write into the working directory: this moves into a fresh
// scratch directory and back again.
struct InScratchDir {
  testsupport::ScratchDir dir;
  std::filesystem::path previous = std::filesystem::current_path();
  explicit InScratchDir(const std::string& name) : dir(name) {
    std::filesystem::current_path(dir.path);
  }
  ~InScratchDir() { std::filesystem::current_path(previous); }
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;
  std::string read(const std::string& name) const { return testsupport::readFile(dir / name); }
};

// A node with the given rule bits (bit positions, rule number - 1).
inline splay* nodeWithBits(std::uint32_t key, std::initializer_list<std::size_t> bits,
                           RuleCapacity width = testsupport::DEFAULT_WIDTH) {
  splay* node = createNode(key, width.words);
  for (std::size_t bit : bits) setRule(node, bit, width);
  return node;
}

inline void link(splay* parent, splay* left, splay* right) {
  parent->left = left;
  parent->right = right;
  if (left != nullptr) left->parent = parent;
  if (right != nullptr) right->parent = parent;
}

// Bytes written as hexadecimal pairs, "e3 cd 20".
inline std::string bytesOf(const std::string& hexPairs) {
  std::istringstream in(hexPairs);
  std::string bytes;
  unsigned value = 0;
  while (in >> std::hex >> value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

inline std::string stars(std::size_t count) {
  return std::string(count, '*');
}

}  // namespace reporttest
