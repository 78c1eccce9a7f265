// The choice of the run's clock and the counter's calibration, from given
// CPU facts and readings: nothing here depends on what the machine is or how
// long anything takes.
#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_program.h"

namespace {

TEST(ClockChoice, TheCounterOnlyWhereItIsInvariantAndAllowed) {
  struct Case {
    const char* name;
    TscFacts facts;
    bool allowTsc;
    ClockSource source;
    ClockRate rate;
    double ticksPerMs;  // 0: still to be measured
  };
  // A 25 MHz crystal and a ratio of 188/2: 2350 MHz.
  const TscFacts stated{true, true, 2, 188, 25'000'000};
  const Case cases[] = {
      {"invariant, rate stated", stated, true, ClockSource::tsc, ClockRate::cpuid, 2.35e6},
      {"invariant, no leaf 0x15",
       {true, true, 0, 0, 0},
       true,
       ClockSource::tsc,
       ClockRate::calibrated,
       0},
      {"invariant, crystal not given",
       {true, true, 2, 188, 0},
       true,
       ClockSource::tsc,
       ClockRate::calibrated,
       0},
      {"invariant, ratio not given",
       {true, true, 0, 188, 25'000'000},
       true,
       ClockSource::tsc,
       ClockRate::calibrated,
       0},
      {"counter not invariant",
       {true, false, 2, 188, 25'000'000},
       true,
       ClockSource::steadyClock,
       ClockRate::nominal,
       1e6},
      {"no counter",
       {false, true, 2, 188, 25'000'000},
       true,
       ClockSource::steadyClock,
       ClockRate::nominal,
       1e6},
      {"nothing known", {}, true, ClockSource::steadyClock, ClockRate::nominal, 1e6},
      {"invariant but not allowed", stated, false, ClockSource::steadyClock, ClockRate::nominal,
       1e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClockChoice choice = chooseClock(c.facts, c.allowTsc);
    EXPECT_EQ(choice.source, c.source);
    EXPECT_EQ(choice.rate, c.rate);
    EXPECT_DOUBLE_EQ(choice.ticksPerMs, c.ticksPerMs);
  }
}

TEST(ClockCalibration, RateFromTheMidpointsOfTwoBracketedReadings) {
  struct Case {
    const char* name;
    CalibrationPair first, last;
    double ticksPerMs;  // 0: refused, the monotonic clock stays
  };
  const Case cases[] = {
      // Midpoints 1005 ns and 5,001,005 ns: 5 ms for 12.5 million ticks.
      {"5 ms", {1000, 5000, 1010}, {5'001'000, 12'505'000, 5'001'010}, 2.5e6},
      // A slow bracket moves its midpoint: 2 ms for 4.4 million ticks.
      {"uneven brackets", {0, 100, 200}, {2'000'000, 4'400'100, 2'000'200}, 2.2e6},
      {"counter stood still", {0, 7, 10}, {5'000'000, 7, 5'000'010}, 0},
      {"counter went back", {0, 9000, 10}, {5'000'000, 10, 5'000'010}, 0},
      {"clock stood still", {10, 7, 10}, {10, 9000, 10}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(calibratedTicksPerMs(c.first, c.last), c.ticksPerMs);
  }
}

// Durations are ticks over the rate; an interval whose end reads below its
// start counts 0.
TEST(ClockDurations, TicksOverTheRate) {
  const ClockChoice saved = runClock;
  runClock = {};
  EXPECT_DOUBLE_EQ(durationMs(1000, 151000), 0.15);
  EXPECT_DOUBLE_EQ(durationMs(5000, 4000), 0.0);
  runClock = {ClockSource::tsc, ClockRate::calibrated, 2.5e6};
  EXPECT_DOUBLE_EQ(durationMs(0, 375), 0.00015);
  EXPECT_DOUBLE_EQ(durationMs(375, 0), 0.0);
  runClock = saved;
}

// Selecting without the counter always gives the monotonic clock; with it,
// whatever this machine has, the choice is consistent.
TEST(ClockSelection, ForcedFallbackAndAConsistentChoice) {
  const ClockChoice saved = runClock;
  const ClockChoice steady = selectClock(false);
  EXPECT_EQ(steady.source, ClockSource::steadyClock);
  EXPECT_EQ(steady.rate, ClockRate::nominal);
  EXPECT_DOUBLE_EQ(steady.ticksPerMs, 1e6);
  const ClockChoice chosen = selectClock(true);
  EXPECT_GT(chosen.ticksPerMs, 0);
  EXPECT_EQ(chosen.source == ClockSource::tsc, chosen.rate != ClockRate::nominal);
  const TscFacts facts = cpuTscFacts();
  EXPECT_EQ(chosen.source == ClockSource::tsc, facts.hasTsc && facts.invariant);
  runClock = saved;
}

// The program names its clock, and SPLAYCLS_CLOCK=steady_clock keeps the
// monotonic one.
TEST(ClockSelection, ProgramNamesItsClockAndHonoursTheFallbackVariable) {
  testsupport::ScratchDir dir("clock-version");
  ::setenv("SPLAYCLS_CLOCK", "steady_clock", 1);
  const testsupport::RunResult forced = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30, "--version");
  ::unsetenv("SPLAYCLS_CLOCK");
  EXPECT_EQ(forced.exitStatus, 0);
  EXPECT_NE(forced.out.find("\nclock steady_clock\n"), std::string::npos) << forced.out;
  const testsupport::RunResult chosen = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30, "--version");
  const TscFacts facts = cpuTscFacts();
  const std::string expected =
      facts.hasTsc && facts.invariant ? "\nclock tsc, " : "\nclock steady_clock\n";
  EXPECT_NE(chosen.out.find(expected), std::string::npos) << chosen.out;
}

}  // namespace
