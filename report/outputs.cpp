// The run's outputs and their failures.
#include "report/outputs.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>

namespace {

constexpr const char* CONSOLE_NAME = "standard output";
constexpr const char* NOT_REGULAR_LINK = "not a regular file (a symbolic link)";
constexpr const char* NOT_REGULAR_PIPE = "not a regular file (a named pipe)";
constexpr const char* NOT_REGULAR_CHARACTER = "not a regular file (a character device)";
constexpr const char* NOT_REGULAR_BLOCK = "not a regular file (a block device)";
constexpr const char* NOT_REGULAR_SOCKET = "not a regular file (a socket)";

// The records are never destroyed: the C library flushes the C streams over
// them when the process exits, after every object with static storage would
// be gone.  A list keeps each record where it was made, which the C stream's
// functions rely on.
std::list<OutputFile>& allOutputs() {
  static auto* outputs = new std::list<OutputFile>;
  return *outputs;
}

// All of the bytes or a recorded failure; returns how many were written.  An
// output that has failed takes no more bytes, so a file is never continued
// past a gap.
std::size_t writeAll(OutputFile& output, const char* data, std::size_t size) {
  if (output.error != 0) return 0;
  std::size_t done = 0;
  if (const int error = writeWhole(output.fd, data, size, done)) recordFailure(output, error);
  return done;
}

// The C stream's write function.
ssize_t writeToDescriptor(void* cookie, const char* data, std::size_t size) {
  return static_cast<ssize_t>(writeAll(*static_cast<OutputFile*>(cookie), data, size));
}

int closeDescriptor(void* cookie) {
  OutputFile& output = *static_cast<OutputFile*>(cookie);
  const int status = ::close(output.fd);
  if (status != 0) recordFailure(output, errno, "close");
  output.fd = -1;
  return status;
}

// Carries `output.stream` over a buffered C stream on `output.fd`.
void attachStream(OutputFile& output, int (*close)(void*)) {
  output.file = ::fopencookie(&output, "w", {nullptr, writeToDescriptor, nullptr, close});
  if (output.file == nullptr) {
    recordFailure(output, errno, "open");
    return;
  }
  // One thread writes every output.
  ::__fsetlocking(output.file, FSETLOCKING_BYCALLER);
  output.buffer = std::make_unique<__gnu_cxx::stdio_sync_filebuf<char>>(output.file);
  output.stream.rdbuf(output.buffer.get());
}

void attachOpened(OutputFile& output) {
  attachStream(output, closeDescriptor);
  if (output.file == nullptr) closeDescriptor(&output);
}

OutputFile& newOutput(const std::string& name) {
  OutputFile& output = allOutputs().emplace_back();
  output.name = name;
  return output;
}

// What a report's name holds instead of a regular file, or nullptr when
// the refused open has the system's own reason.
const char* notARegularFile(const std::string& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return nullptr;
  if (S_ISLNK(info.st_mode)) return NOT_REGULAR_LINK;
  if (S_ISFIFO(info.st_mode)) return NOT_REGULAR_PIPE;
  if (S_ISCHR(info.st_mode)) return NOT_REGULAR_CHARACTER;
  if (S_ISBLK(info.st_mode)) return NOT_REGULAR_BLOCK;
  if (S_ISSOCK(info.st_mode)) return NOT_REGULAR_SOCKET;
  return nullptr;
}

void refuseOpen(OutputFile& output, int error) {
  recordFailure(output, error, "open");
  output.reason = notARegularFile(output.name);
}

}  // namespace

OutputFile& openOutputBeside(const std::string& name, const std::string& temporary) {
  OutputFile& output = newOutput(name);
  if (notARegularFile(name) != nullptr) {
    refuseOpen(output, EINVAL);
    return output;
  }
  ::unlink(temporary.c_str());
  output.fd = openWithoutWaiting(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (output.fd < 0) {
    recordFailure(output, errno, "open");
    return output;
  }
  output.temporary = temporary;
  attachOpened(output);
  return output;
}

int openWithoutWaiting(const char* path, int flags) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return fd;
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int writeWhole(int fd, const char* data, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0 || errno != EINTR) {
      return written == 0 ? EIO : errno;
    }
  }
  return 0;
}

OutputFile& openOutput(const std::string& name) {
  OutputFile& output = newOutput(name);
  // A report is a regular file of the run's folder: a symbolic link there is
  // never followed out of it, and a named pipe never blocks the run.
  output.fd = openWithoutWaiting(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (output.fd < 0) {
    refuseOpen(output, errno);
    return output;
  }
  struct stat info {};
  if (::fstat(output.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(output.fd);
    output.fd = -1;
    refuseOpen(output, EINVAL);
    return output;
  }
  attachOpened(output);
  return output;
}

OutputFile& attachConsole() {
  static OutputFile* console = nullptr;
  if (console != nullptr) return *console;
  console = &newOutput(CONSOLE_NAME);
  console->fd = STDOUT_FILENO;
  // Standard output belongs to whoever started the program: it is flushed, never closed.
  attachStream(*console, nullptr);
  if (console->file != nullptr) std::cout.rdbuf(console->buffer.get());
  return *console;
}

void recordFailure(OutputFile& output, int error, const char* step) {
  if (output.error != 0) return;
  output.error = error;
  output.failedStep = step;
}

void flushOutput(OutputFile& output) {
  output.stream.flush();
}

void writeAround(OutputFile& output, const char* data, std::size_t size) {
  flushOutput(output);
  writeAll(output, data, size);
}

void closeOutput(OutputFile& output) {
  if (output.file == nullptr) return;
  output.stream.flush();
  output.stream.rdbuf(nullptr);
  output.buffer.reset();
  if (std::fclose(output.file) != 0) recordFailure(output, errno, "close");
  output.file = nullptr;
  if (output.temporary.empty()) return;
  if (::rename(output.temporary.c_str(), output.name.c_str()) != 0) {
    recordFailure(output, errno, "close");
    ::unlink(output.temporary.c_str());
  }
  output.temporary.clear();
}

bool everyOutputWritten() {
  for (const OutputFile& output : allOutputs()) {
    if (output.error != 0) return false;
  }
  return true;
}

std::size_t writeOutputFailures(std::ostream& err) {
  std::size_t lines = 0;
  for (OutputFile& output : allOutputs()) {
    if (output.error == 0 || output.failureWritten) continue;
    err << output.name << ": cannot " << output.failedStep << ": "
        << (output.reason != nullptr ? output.reason : std::strerror(output.error)) << '\n';
    output.failureWritten = true;
    ++lines;
  }
  err.flush();
  return lines;
}
