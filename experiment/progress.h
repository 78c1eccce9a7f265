// --progress: how far the run is, on the error stream only.
//
// The phases around the packets (reading the inputs, building the trees,
// writing the repetition reports, freeing the trees), which take seconds at
// 100,000 rules, show a line when they start and one with their duration when
// they end; on a terminal the second replaces the first.
//
// The packets, and the rules of the build, show how many are done of how
// many: on a terminal one live line is redrawn at most ten times a second;
// written elsewhere (a file, a pipe) a plain line appears every few seconds.
// Both start with a line at 0 and end with a line for the whole count, so
// even a short run shows one.  The wall clock read here is never part of a
// reported measurement.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "classifier/classifier.h"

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
  const char* unit = "packets";
  std::size_t total = 0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastShown;
};

// Shows the first line: "0/<total> <unit> (0.0%)".
ProgressMeter startProgress(std::ostream& err, bool terminal, std::size_t total,
                            const char* unit = "packets");
// After `done` of them: a new line when it is time for one.
void advanceProgress(ProgressMeter& meter, std::size_t done);
// The closing line for the whole count.
void finishProgress(ProgressMeter& meter);

// The build's lines, inside its phase: the rules inserted as the packets'
// lines show the packets, then filling the bitmaps as a phase of its own.
struct BuildMeter {
  std::ostream* err = nullptr;
  bool terminal = false;
  std::optional<ProgressMeter> rules;
  std::optional<PhaseMeter> fill;
};

// What the build told (see buildClassifier), as lines.
void showBuildStep(BuildMeter& meter, const BuildStep& step);
