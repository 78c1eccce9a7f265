// The run's outputs and their failures.
#include "report/outputs.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <list>

namespace {

constexpr const char* CONSOLE_NAME = "standard output";

// The records are never destroyed: the C library flushes the C streams over
// them when the process exits, after every object with static storage would
// be gone.  A list keeps each record where it was made, which the C stream's
// functions rely on.
std::list<OutputFile>& allOutputs() {
  static auto* outputs = new std::list<OutputFile>;
  return *outputs;
}

// The C stream's write function: all of the bytes or a recorded failure.  An
// output that has failed takes no more bytes, so a file is never continued
// past a gap.
ssize_t writeToDescriptor(void* cookie, const char* data, std::size_t size) {
  OutputFile& output = *static_cast<OutputFile*>(cookie);
  std::size_t done = 0;
  while (done < size && output.error == 0) {
    const ssize_t written = ::write(output.fd, data + done, size - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0 || errno != EINTR) {
      recordFailure(output, written == 0 ? EIO : errno);
    }
  }
  return static_cast<ssize_t>(done);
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

OutputFile& newOutput(const std::string& name) {
  OutputFile& output = allOutputs().emplace_back();
  output.name = name;
  return output;
}

}  // namespace

OutputFile& openOutput(const std::string& name) {
  OutputFile& output = newOutput(name);
  output.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (output.fd < 0) {
    recordFailure(output, errno, "open");
    return output;
  }
  attachStream(output, closeDescriptor);
  if (output.file == nullptr) closeDescriptor(&output);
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

void closeOutput(OutputFile& output) {
  if (output.file == nullptr) return;
  output.stream.flush();
  output.stream.rdbuf(nullptr);
  output.buffer.reset();
  if (std::fclose(output.file) != 0) recordFailure(output, errno, "close");
  output.file = nullptr;
}

std::size_t writeOutputFailures(std::ostream& err) {
  std::size_t lines = 0;
  for (OutputFile& output : allOutputs()) {
    if (output.error == 0 || output.failureWritten) continue;
    err << output.name << ": cannot " << output.failedStep << ": " << std::strerror(output.error)
        << '\n';
    output.failureWritten = true;
    ++lines;
  }
  err.flush();
  return lines;
}
