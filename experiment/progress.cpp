#include "experiment/progress.h"

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto TERMINAL_INTERVAL = std::chrono::milliseconds(100);
constexpr auto PLAIN_INTERVAL = std::chrono::seconds(5);
// The clock is read once per this many packets, so the meter costs nothing
// measurable per packet.
constexpr std::size_t CLOCK_STRIDE = 64;

double secondsSince(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration<double>(now - start).count();
}

// "1234/4850 packets (25.4%), 5012 packets/s, 1 s left", or of rules.
void showLine(ProgressMeter& meter, std::size_t done, Clock::time_point now, bool last) {
  const double elapsed = secondsSince(meter.start, now);
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const double percent = meter.total == 0
                             ? 100.0
                             : 100.0 * static_cast<double>(done) / static_cast<double>(meter.total);
  char text[160];
  int length = std::snprintf(text, sizeof text, "progress: %zu/%zu %s (%.1f%%), %.0f %s/s", done,
                             meter.total, meter.unit, percent, rate, meter.unit);
  if (last) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                            ", done in %.1f s", elapsed);
  } else if (rate > 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                            ", %.0f s left", static_cast<double>(meter.total - done) / rate);
  }
  // On a terminal the line is drawn over the previous one and the rest of
  // that line is erased; it ends only with the last one.
  if (meter.terminal)
    *meter.err << "\r" << text << "\033[K" << (last ? "\n" : "") << std::flush;
  else
    *meter.err << text << "\n" << std::flush;
  meter.lastShown = now;
}

}  // namespace

PhaseMeter startPhase(std::ostream& err, bool terminal, const std::string& starting) {
  PhaseMeter meter{&err, terminal, Clock::now()};
  err << "progress: " << starting << " ..." << (terminal ? "" : "\n") << std::flush;
  return meter;
}

void finishPhase(const PhaseMeter& meter, const std::string& done) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", secondsSince(meter.start, Clock::now()));
  *meter.err << (meter.terminal ? "\r" : "") << "progress: " << done << " in " << seconds << " s"
             << (meter.terminal ? "\033[K\n" : "\n") << std::flush;
}

ProgressMeter startProgress(std::ostream& err, bool terminal, std::size_t total, const char* unit) {
  ProgressMeter meter;
  meter.err = &err;
  meter.terminal = terminal;
  meter.unit = unit;
  meter.total = total;
  meter.start = Clock::now();
  showLine(meter, 0, meter.start, false);
  return meter;
}

void advanceProgress(ProgressMeter& meter, std::size_t done) {
  if (done % CLOCK_STRIDE != 0) return;
  const Clock::time_point now = Clock::now();
  if (now - meter.lastShown < (meter.terminal ? TERMINAL_INTERVAL : PLAIN_INTERVAL)) return;
  showLine(meter, done, now, false);
}

void finishProgress(ProgressMeter& meter) {
  showLine(meter, meter.total, Clock::now(), true);
}

void showBuildStep(BuildMeter& meter, const BuildStep& step) {
  switch (step.stage) {
    case BuildStage::inserting:
      if (!meter.rules) {
        // On a terminal the build's phase line stays above the live line
        // rather than being drawn over.
        if (meter.terminal) *meter.err << "\n";
        meter.rules = startProgress(*meter.err, meter.terminal, step.rules, "rules");
      } else if (step.rulesIn < step.rules) {
        advanceProgress(*meter.rules, step.rulesIn);
      }
      if (step.rulesIn == step.rules) finishProgress(*meter.rules);
      break;
    case BuildStage::filling:
      meter.fill = startPhase(*meter.err, meter.terminal, "filling the bitmaps");
      break;
    case BuildStage::filled:
      if (meter.fill) finishPhase(*meter.fill, "filled the bitmaps");
      break;
  }
}
