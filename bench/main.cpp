// splaycls-bench: the classification core against a linear scan, and the
// tree build (bench/README.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/results.h"
#include "bench/work_sets.h"
#include "tests/support/allocation_counter.h"

// Every heap allocation of the process is counted, so a benchmark can show
// how many its timed loop made per packet.
std::uint64_t allocationCount() {
  return testsupport::allocationsSoFar();
}

namespace {

std::map<std::string, Measured>& results() {
  static std::map<std::string, Measured> measured;
  return measured;
}

void registerBenchmarks() {
  for (const std::string& name : workSetNames()) {
    benchmark::RegisterBenchmark(("build/" + name).c_str(), treeBuildBenchmark, name)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("core/" + name).c_str(), classifyCoreBenchmark, name);
    benchmark::RegisterBenchmark(("linear/" + name).c_str(), linearScanBenchmark, name);
  }
}

const Measured* found(const std::string& key) {
  const auto it = results().find(key);
  return it == results().end() ? nullptr : &it->second;
}

bool wasRun(const std::string& name) {
  return found("core/" + name) != nullptr || found("linear/" + name) != nullptr ||
         found("build/" + name) != nullptr;
}

void printCell(const Measured* measured, double scale) {
  if (measured == nullptr) {
    std::printf(" %10s", "-");
  } else {
    std::printf(" %10.1f", measured->nsPerItem / scale);
  }
}

void printSetRow(const std::string& name) {
  const Measured* core = found("core/" + name);
  const Measured* linear = found("linear/" + name);
  const WorkSet& set = workSet(name);
  std::printf("%-10s %5zu %7zu", name.c_str(), set.src.size(), set.trace.size());
  printCell(core, 1);
  printCell(linear, 1);
  if (core != nullptr && linear != nullptr) {
    std::printf(" %12.2f", linear->nsPerItem / core->nsPerItem);
  } else {
    std::printf(" %12s", "-");
  }
  if (core != nullptr) {
    std::printf(" %14.4f", core->allocationsPerItem);
  } else {
    std::printf(" %14s", "-");
  }
  printCell(found("build/" + name), 1000);
  std::printf("\n");
}

void printCoreSummary() {
  std::vector<std::string> run;
  for (const std::string& name : workSetNames()) {
    if (wasRun(name)) run.push_back(name);
  }
  if (run.empty()) return;
  std::printf("\n%-10s %5s %7s %10s %10s %12s %14s %10s\n", "set", "rules", "packets", "core ns",
              "linear ns", "linear/core", "core allocs/p", "build us");
  for (const std::string& name : run) printSetRow(name);
  std::printf("(ns per packet; linear/core above 1: the core is that many times faster)\n");
  for (const std::string& name : run) {
    std::printf("  %-10s %s\n", name.c_str(), workSet(name).origin.c_str());
  }
}

}  // namespace

void recordResult(const std::string& key, const Measured& measured) {
  Measured& kept = results()[key];
  if (measured.items >= kept.items) kept = measured;
}

int main(int argc, char** argv) {
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printCoreSummary();
  benchmark::Shutdown();
  removeGeneratedSets();
  return 0;
}
