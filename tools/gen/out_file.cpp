#include "tools/gen/out_file.h"

namespace gen {

namespace {

void writeBuffer(OutFile& out) {
  if (!out.failed && !out.buffer.empty() &&
      std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size())
    out.failed = true;
  out.buffer.clear();
}

}  // namespace

OutFile openOut(const std::string& path) {
  OutFile out;
  out.file = std::fopen(path.c_str(), "wb");
  out.failed = out.file == nullptr;
  out.buffer.reserve(OUT_BLOCK + 256);
  return out;
}

void flushIfFull(OutFile& out) {
  if (out.buffer.size() >= OUT_BLOCK) writeBuffer(out);
}

bool closeOut(OutFile& out) {
  writeBuffer(out);
  if (out.file != nullptr && std::fclose(out.file) != 0) out.failed = true;
  out.file = nullptr;
  return !out.failed;
}

}  // namespace gen
