// A buffered output file: lines are appended to a buffer that is written out
// in large blocks, so a trace of millions of lines needs little memory.
//
// The file is written under a name of its own beside its final one and
// renamed into place once complete: a run that fails part-way leaves an
// earlier file of that name as it was, and a symbolic link standing at the
// name is replaced, never written through.
#pragma once

#include <cstdio>
#include <string>

namespace gen {

struct OutFile {
  std::string path;      // the name the file takes once complete
  std::string partPath;  // the name it is written under until then
  std::FILE* file = nullptr;
  std::string buffer;
  bool failed = false;
  int error = 0;  // errno of the first failure
};

inline constexpr std::size_t OUT_BLOCK = 1 << 16;
// The suffix of the name a file is written under until it is complete.
inline constexpr const char* PART_SUFFIX = ".part";

// Creates a new, empty file at `path` + PART_SUFFIX (whatever stood at that
// name is removed first); `failed` is set when it cannot.
OutFile openOut(const std::string& path);
// Writes the buffer out once it holds a full block.
void flushIfFull(OutFile& out);
// Writes what is left and closes the file; an empty string when every write
// succeeded, else why not, naming the file.
std::string closeOut(OutFile& out);
// Renames the complete file into place; an empty string, else why not.
std::string commitOut(const OutFile& out);
// Removes the file written so far.
void discardOut(const OutFile& out);

}  // namespace gen
