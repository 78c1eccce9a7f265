// Facts about a run for its JSON summary: when and where it ran, what it
// cost, and which input files it read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "input/input.h"

struct RunStart {
  std::chrono::system_clock::time_point utc;
  std::chrono::steady_clock::time_point wall;
  std::optional<double> load;  // the machine's 1-minute load average then
};
RunStart noteRunStart();

// The machine's 1-minute load average now, or none where the system gives
// none: a study reads it beside every time to flag a noisy run.
std::optional<double> loadAverage();
// The CPUs online now, or 0 where the system does not say.
long onlineCpus();

// "2024-05-01T12:34:56Z".
std::string utcText(std::chrono::system_clock::time_point when);
double wallSecondsSince(const RunStart& start);
// User plus system time of the process so far.
double cpuSeconds();
// The largest resident set of the process so far, KiB.
std::int64_t peakRssKib();
std::string hostName();
// The first "model name" of /proc/cpuinfo, or "" where there is none.
std::string cpuModel();

// What one pair of the run's clock readings costs, ns: the median of many
// back-to-back pairs.  Every per-packet time includes it once.
double clockPairNs();

// An input file: its size and SHA-256, taken while the run read it.
struct InputFacts {
  std::string path;  // absolute
  std::uintmax_t bytes = 0;
  std::string sha256;  // lower-case hex; "" when it is not a regular file
};
InputFacts describeInput(const std::string& path, const InputDigest& digest);
