// A buffered output file: lines are appended to a buffer that is written out
// in large blocks, so a trace of millions of lines needs little memory.
#pragma once

#include <cstdio>
#include <string>

namespace gen {

struct OutFile {
  std::FILE* file = nullptr;
  std::string buffer;
  bool failed = false;
};

inline constexpr std::size_t OUT_BLOCK = 1 << 16;

// Opens `path` for writing, replacing it; `failed` is set when it cannot.
OutFile openOut(const std::string& path);
// Writes the buffer out once it holds a full block.
void flushIfFull(OutFile& out);
// Writes what is left and closes the file; false if any write failed.
bool closeOut(OutFile& out);

}  // namespace gen
