// --progress: how far the classification is, on the error stream only.
//
// On a terminal one live line is redrawn at most ten times a second; written
// elsewhere (a file, a pipe) a plain line appears every few seconds.  Both
// start with a line at packet 0 and end with a line for the whole trace, so
// even a short run shows one.  The wall clock read here is never part of a
// reported measurement.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>

struct ProgressMeter {
  std::ostream* err = nullptr;
  bool terminal = false;
  std::size_t total = 0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastShown;
};

// Shows the first line.
ProgressMeter startProgress(std::ostream& err, bool terminal, std::size_t total);
// After `done` packets: a new line when it is time for one.
void advanceProgress(ProgressMeter& meter, std::size_t done);
// The closing line for the whole trace.
void finishProgress(ProgressMeter& meter);
