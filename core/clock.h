// The one clock of the program.
//
// Every duration of the run's time statistics is two readings of readClock()
// turned into milliseconds by durationMs(); nothing else times the steps of
// the build and of classification.  Where one timed interval ends and the
// next begins with nothing in between, one reading serves as both.
//
// A reading is a count of ticks of one of two sources, chosen once when the
// run starts (selectClock()):
//   - the CPU's time-stamp counter, where it is invariant (it ticks at one
//     rate whatever the core's speed and power state, CPUID 0x80000007
//     EDX bit 8): read with a single instruction, about 13 ns in a virtual
//     machine against about 35 ns for the monotonic clock.  Its rate comes
//     from CPUID leaf 0x15 where the CPU states it, else it is measured
//     against the monotonic clock over CALIBRATION_NS;
//   - the monotonic clock (std::chrono::steady_clock), in nanoseconds,
//     everywhere else, and until a clock is selected.
// Either way a duration is the elapsed time of the timed step.  The counter
// is read without a fence: a reading may be taken a few cycles before or
// after the instructions next to it complete, well inside the noise of a
// 100 ns lookup.
#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define SPLAYCLS_HAS_TSC 1
#else
#define SPLAYCLS_HAS_TSC 0
#endif

using ClockReading = std::int64_t;  // ticks of the selected source

enum class ClockSource { steadyClock, tsc };

// How the selected source's rate was found.
enum class ClockRate {
  nominal,     // the monotonic clock's nanoseconds
  cpuid,       // stated by the CPU (leaf 0x15)
  calibrated,  // measured against the monotonic clock
};

struct ClockChoice {
  ClockSource source = ClockSource::steadyClock;
  ClockRate rate = ClockRate::nominal;
  double ticksPerMs = 1e6;  // of the monotonic clock, nanoseconds
};

// The run's clock; the monotonic one until selectClock() says otherwise.
inline ClockChoice runClock;

// What the CPU says about its time-stamp counter.
struct TscFacts {
  bool hasTsc = false;     // CPUID 1 EDX bit 4
  bool invariant = false;  // CPUID 0x80000007 EDX bit 8
  // CPUID 0x15: the counter runs at crystalHz * numerator / denominator; any
  // of them 0 where the CPU does not say.
  std::uint32_t denominator = 0;
  std::uint32_t numerator = 0;
  std::uint32_t crystalHz = 0;
};

// The counter's rate where CPUID states it, else 0.
inline double statedTscHz(const TscFacts& facts) {
  if (facts.denominator == 0 || facts.numerator == 0 || facts.crystalHz == 0) return 0;
  return static_cast<double>(facts.crystalHz) * facts.numerator / facts.denominator;
}

// The choice the facts allow, before any measurement: the counter where it is
// invariant (its rate stated, or still to be measured: ticksPerMs 0), the
// monotonic clock otherwise.  `allowTsc` false (SPLAYCLS_CLOCK=steady_clock)
// keeps the monotonic clock.
inline ClockChoice chooseClock(const TscFacts& facts, bool allowTsc) {
  if (!allowTsc || !facts.hasTsc || !facts.invariant) return {};
  const double hz = statedTscHz(facts);
  if (hz > 0) return {ClockSource::tsc, ClockRate::cpuid, hz / 1e3};
  return {ClockSource::tsc, ClockRate::calibrated, 0};
}

// Counter ticks per millisecond from two pairs of readings, each counter
// reading taken between two monotonic ones (nanoseconds) so that it is
// paired with their midpoint; 0 when the pairs make no sense (the counter
// or the clock did not advance), which keeps the monotonic clock.
struct CalibrationPair {
  std::int64_t nsBefore = 0;
  std::int64_t ticks = 0;
  std::int64_t nsAfter = 0;
};

inline double calibratedTicksPerMs(const CalibrationPair& first, const CalibrationPair& last) {
  const double firstNs =
      (static_cast<double>(first.nsBefore) + static_cast<double>(first.nsAfter)) / 2;
  const double lastNs =
      (static_cast<double>(last.nsBefore) + static_cast<double>(last.nsAfter)) / 2;
  const std::int64_t ticks = last.ticks - first.ticks;
  if (lastNs <= firstNs || ticks <= 0) return 0;
  return static_cast<double>(ticks) / ((lastNs - firstNs) / 1e6);
}

// Long enough for the pairing error (tens of nanoseconds) to stay near 10^-5
// of the rate, short enough not to be noticed at the start of a run.
inline constexpr std::int64_t CALIBRATION_NS = 5'000'000;

inline std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::int64_t tscTicks() {
#if SPLAYCLS_HAS_TSC
  return static_cast<std::int64_t>(__rdtsc());
#else
  return 0;
#endif
}

inline TscFacts cpuTscFacts() {
  TscFacts facts;
#if SPLAYCLS_HAS_TSC
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) facts.hasTsc = ((d >> 4) & 1) != 0;
  if (__get_cpuid(0x80000007, &a, &b, &c, &d) != 0) facts.invariant = ((d >> 8) & 1) != 0;
  if (__get_cpuid_max(0, nullptr) >= 0x15) {
    __cpuid_count(0x15, 0, a, b, c, d);
    facts.denominator = a;
    facts.numerator = b;
    facts.crystalHz = c;
  }
#endif
  return facts;
}

inline CalibrationPair calibrationPair() {
  CalibrationPair pair;
  pair.nsBefore = steadyNs();
  pair.ticks = tscTicks();
  pair.nsAfter = steadyNs();
  return pair;
}

// Measures the counter against the monotonic clock; 0 when that fails.
inline double measureTscTicksPerMs() {
  const CalibrationPair first = calibrationPair();
  while (steadyNs() - first.nsAfter < CALIBRATION_NS) {
  }
  return calibratedTicksPerMs(first, calibrationPair());
}

// Selects the run's clock; called once, before anything is timed.
inline const ClockChoice& selectClock(bool allowTsc = true) {
  ClockChoice choice = chooseClock(cpuTscFacts(), allowTsc);
  if (choice.source == ClockSource::tsc && choice.ticksPerMs == 0) {
    choice.ticksPerMs = measureTscTicksPerMs();
    if (choice.ticksPerMs == 0) choice = {};
  }
  runClock = choice;
  return runClock;
}

// "tsc" or "steady_clock", as --version and the JSON summary name the source.
inline const char* clockSourceName(ClockSource source) {
  return source == ClockSource::tsc ? "tsc" : "steady_clock";
}

inline const char* clockRateName(ClockRate rate) {
  switch (rate) {
    case ClockRate::cpuid:
      return "cpuid";
    case ClockRate::calibrated:
      return "calibrated";
    case ClockRate::nominal:
      break;
  }
  return "nominal";
}

// Code that is timed without the cost of the clock itself (the benchmarks)
// calls the clock-free variants of the classifier instead.
inline ClockReading readClock() {
  if (runClock.source == ClockSource::tsc) return tscTicks();
  return steadyNs();
}

// Milliseconds between two readings, with the clock's full resolution (150 ns
// is 0.00015).  A counter read on another core may lag by a few ticks; such
// an interval counts 0, as the monotonic clock never goes back.
inline double durationMs(ClockReading start, ClockReading end) {
  const ClockReading ticks = end > start ? end - start : 0;
  return static_cast<double>(ticks) / runClock.ticksPerMs;
}

// Whole nanoseconds between two readings, for the per-packet tails.
inline std::uint64_t durationNs(ClockReading start, ClockReading end) {
  return static_cast<std::uint64_t>(durationMs(start, end) * 1e6 + 0.5);
}
