#include "report/run_facts.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/clock.h"

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

rusage selfUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage;
}

}  // namespace

RunStart noteRunStart() {
  return {std::chrono::system_clock::now(), std::chrono::steady_clock::now(), loadAverage()};
}

std::optional<double> loadAverage() {
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return std::nullopt;
  return load;
}

long onlineCpus() {
  return std::max(::sysconf(_SC_NPROCESSORS_ONLN), 0L);
}

std::string utcText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

double wallSecondsSince(const RunStart& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count();
}

double cpuSeconds() {
  const rusage usage = selfUsage();
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t peakRssKib() {
  // Linux counts ru_maxrss in KiB.
  return selfUsage().ru_maxrss;
}

std::string hostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

std::string cpuModel() {
  std::ifstream in("/proc/cpuinfo");
  const std::string key = "model name";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

double clockPairNs() {
  constexpr std::size_t PAIRS = 1001;
  std::vector<double> ns(PAIRS);
  for (double& pair : ns) {
    const ClockReading start = readClock();
    pair = durationMs(start, readClock()) * 1e6;
  }
  std::nth_element(ns.begin(), ns.begin() + PAIRS / 2, ns.end());
  return ns[PAIRS / 2];
}

InputFacts describeInput(const std::string& path, const InputDigest& digest) {
  InputFacts facts;
  facts.path = std::filesystem::absolute(path).string();
  facts.bytes = digest.bytes;
  facts.sha256 = digest.sha256;
  return facts;
}
