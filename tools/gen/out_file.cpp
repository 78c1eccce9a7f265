#include "tools/gen/out_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gen {

namespace {

void noteFailure(OutFile& out) {
  if (!out.failed) out.error = errno;
  out.failed = true;
}

void writeBuffer(OutFile& out) {
  if (!out.failed && !out.buffer.empty() &&
      std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size())
    noteFailure(out);
  out.buffer.clear();
}

std::string cannotWrite(const std::string& path, int error) {
  return "cannot write '" + path + "'" +
         (error != 0 ? ": " + std::string(std::strerror(error)) : "");
}

}  // namespace

OutFile openOut(const std::string& path) {
  OutFile out;
  out.path = path;
  out.partPath = path + PART_SUFFIX;
  out.buffer.reserve(OUT_BLOCK + 256);
  // A name that must be new is never a link to somewhere else: what stands
  // there (the part of a run that was killed, or a link) is removed itself.
  ::unlink(out.partPath.c_str());
  const int fd = ::open(out.partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) out.file = ::fdopen(fd, "wb");
  if (out.file == nullptr) {
    noteFailure(out);
    if (fd >= 0) ::close(fd);
  }
  return out;
}

void flushIfFull(OutFile& out) {
  if (out.buffer.size() >= OUT_BLOCK) writeBuffer(out);
}

std::string closeOut(OutFile& out) {
  writeBuffer(out);
  if (out.file != nullptr && std::fclose(out.file) != 0) noteFailure(out);
  out.file = nullptr;
  return out.failed ? cannotWrite(out.path, out.error) : "";
}

std::string commitOut(const OutFile& out) {
  if (std::rename(out.partPath.c_str(), out.path.c_str()) == 0) return "";
  return cannotWrite(out.path, errno);
}

void discardOut(const OutFile& out) {
  ::unlink(out.partPath.c_str());
}

}  // namespace gen
