// The one clock of the program.
//
// Every duration of the run's time statistics is two readings of readClock()
// turned into milliseconds by durationMs(); nothing else times the steps of
// the build and of classification.
//
// The clock is the monotonic one: a duration is the elapsed time of the timed
// step, to the nanosecond.  A reading costs a few tens of nanoseconds (it is
// taken in user space, without a system call), so the clock adds little to
// the short steps it times.
#pragma once

#include <chrono>
#include <cstdint>

using ClockReading = std::chrono::steady_clock::time_point;

// A build that defines SPLAYCLS_NO_CLOCK (the core benchmarks) reads nothing,
// so the same code can be timed without the cost of the clock itself.
inline ClockReading readClock() {
#ifdef SPLAYCLS_NO_CLOCK
  return {};
#else
  return std::chrono::steady_clock::now();
#endif
}

// Milliseconds between two readings, with the clock's full resolution (150 ns
// is 0.00015).
inline double durationMs(ClockReading start, ClockReading end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Whole nanoseconds between two readings, for the per-packet tails (0 if the
// clock did not move).
inline std::uint64_t durationNs(ClockReading start, ClockReading end) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}
