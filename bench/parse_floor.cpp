// splaycls-parse-floor: the least a batch run must do with its inputs, done
// by the program's own readers: read and check the filter file and the
// trace (the first pass: every token checked, the packets counted, both
// files hashed), and nothing else.  bench/run-batch.sh times it from outside
// as it times the runs, and prices the run's clock readings with the cost of
// a reading it measures here.
//
//   splaycls-parse-floor --filters FILE --trace FILE
//   splaycls-parse-floor --clock-readings N     # "clock_source S" and "clock_ns X"
#include <CLI/CLI.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "input/input.h"

namespace {

// Where the readings go, so that they are not dropped as unused.
volatile ClockReading clockSink = 0;

int timeClockReadings(std::uint64_t readings) {
  selectClock();
  ClockReading sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < readings; ++i) sum += readClock();
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  clockSink = sum;
  std::printf("clock_source %s\nclock_readings %" PRIu64 "\nclock_ns %.2f\n",
              clockSourceName(runClock.source), readings,
              readings == 0 ? 0.0 : spent.count() / static_cast<double>(readings));
  return 0;
}

int readInputs(const std::string& filtersPath, const std::string& tracePath) {
  std::vector<Rule> src, des;
  InputDigest filters;
  if (const auto error = readRuleFile(filtersPath, src, des, MAX_RULES_LIMIT, &filters)) {
    std::fprintf(stderr, "splaycls-parse-floor: %s\n", error->message.c_str());
    return 1;
  }
  TraceInput trace;
  std::vector<packetHeader> held;
  if (const auto error = readTrace(tracePath, trace, held)) {
    std::fprintf(stderr, "splaycls-parse-floor: %s\n", error->message.c_str());
    return 1;
  }
  std::printf("rules %zu\npackets %" PRIu64 "\ntrace_sha256 %s\n", src.size(), trace.packetCount,
              trace.digest.sha256.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string filtersPath, tracePath;
  std::uint64_t clockReadings = 0;
  CLI::App app{"Reads and checks a run's inputs as splaycls does before it classifies."};
  auto* filters = app.add_option("--filters", filtersPath, "the filter file");
  app.add_option("--trace", tracePath, "the trace")->needs(filters);
  app.add_option("--clock-readings", clockReadings, "time this many readings of the run's clock")
      ->excludes(filters);
  CLI11_PARSE(app, argc, argv);
  if (clockReadings > 0) return timeClockReadings(clockReadings);
  if (filtersPath.empty() || tracePath.empty()) {
    std::fprintf(stderr, "splaycls-parse-floor: give --filters and --trace, or --clock-readings\n");
    return 2;
  }
  return readInputs(filtersPath, tracePath);
}
