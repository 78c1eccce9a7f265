// The one clock of the program.
//
// Every duration the run reports is two readings of readClock() turned into
// milliseconds by durationMs(); nothing else reads a clock.
#pragma once

#include <ctime>

using ClockReading = std::clock_t;

// The process clock.  A build that defines SPLAYCLS_NO_CLOCK (the core
// benchmarks) reads nothing, so the same code can be timed without the cost
// of the clock itself.
inline ClockReading readClock() {
#ifdef SPLAYCLS_NO_CLOCK
  return 0;
#else
  return std::clock();
#endif
}

// Milliseconds between two readings of the process clock.
inline double durationMs(ClockReading start, ClockReading end) {
  return static_cast<double>(end - start) * 1000.0 / static_cast<double>(CLOCKS_PER_SEC);
}
