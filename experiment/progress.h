// --progress: how far the run is, on the error stream only.
//
// The phases before the packets (reading the inputs, building the trees,
// writing the repetition reports), which take seconds at 100,000 rules, show a
// line when they start and one with their duration when they end; on a
// terminal the second replaces the first.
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
#include <string>

struct PhaseMeter {
  std::ostream* err = nullptr;
  bool terminal = false;
  std::chrono::steady_clock::time_point start;
};

// "progress: <starting> ..." as the phase starts.
PhaseMeter startPhase(std::ostream& err, bool terminal, const std::string& starting);
// "progress: <done> in S s" as it ends.
void finishPhase(const PhaseMeter& meter, const std::string& done);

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
