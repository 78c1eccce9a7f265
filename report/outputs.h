// The outputs of a run: every file it writes, and the console.
//
// Every output file is opened with openOutput() and the console is taken
// over with attachConsole(), so that one process-wide list holds all of them
// in their order of opening.  An output remembers its first failure: an
// open, write, flush or close that the system refused, with the system's
// error number.  A failed output takes no more bytes; the run goes on with
// the others, and writeOutputFailures() then names each failed output and
// the reason on one line.
//
// The report code writes to `stream`.  A writer that goes around it (a block
// buffer written with write(2) on `fd`) flushes `stream` first and hands its
// own failures to recordFailure().
#pragma once

#include <cstddef>
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <memory>
#include <ostream>
#include <string>

struct OutputFile {
  std::string name;                  // the path it was opened with, or "standard output"
  int fd = -1;                       // -1 when the open failed and once closed
  int error = 0;                     // errno of the first failure; 0 while all is well
  const char* failedStep = nullptr;  // "open", "write" or "close": what failed first
  const char* reason = nullptr;      // said instead of the system's text for `error`
  bool failureWritten = false;       // writeOutputFailures() has named it
  // A buffered C stream over `fd` whose writes record their failures here,
  // and the stream buffer that carries `stream` over it.
  std::FILE* file = nullptr;
  std::unique_ptr<__gnu_cxx::stdio_sync_filebuf<char>> buffer;
  std::ostream stream{nullptr};  // drops everything while no file is open
};

// Creates or empties the regular file `name` and adds it to the run's
// outputs.  A name that is a symbolic link, a named pipe or anything else
// but a regular file is a failed open, and nothing it leads to is touched.
// An open that fails is recorded; the stream then drops what it is given.
OutputFile& openOutput(const std::string& name);

// open(2) with `flags` (and mode 0666 for O_CREAT) that never waits: a named
// pipe without a reader is refused (ENXIO) rather than waited for.  The
// descriptor is made blocking again and closed on exec.  -1 and errno on failure.
int openWithoutWaiting(const char* path, int flags);

// Writes all `size` bytes to `fd`, over interrupted and partial writes.
// Returns 0 or the errno of the failure; `done` holds the bytes written.
int writeWhole(int fd, const char* data, std::size_t size, std::size_t& done);

// Standard output as an output of the run: std::cout writes through it from
// now on.  The first call takes it over; every call returns the same output.
OutputFile& attachConsole();

// Keeps the first failure of `output`; from then on it takes no more bytes.
void recordFailure(OutputFile& output, int error, const char* step = "write");

// Writes out what the stream holds; a failure is recorded.
void flushOutput(OutputFile& output);

// For a writer with its own buffer: writes out what the stream holds, then
// `size` bytes straight to the descriptor, all of them or a recorded failure.
void writeAround(OutputFile& output, const char* data, std::size_t size);

// Writes out what the stream holds and closes the file; failures are recorded.
void closeOutput(OutputFile& output);

// One line on `err` for every failed output not named before, in their order
// of opening: "<name>: cannot <step>: <reason>".  Returns the number of lines.
std::size_t writeOutputFailures(std::ostream& err);
