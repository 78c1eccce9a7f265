// Benchmarks of the classification core, the linear scan it is compared
// with, and the build of the five trees.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench.h"
#include "bench/results.h"
#include "bench/work_sets.h"
#include "classifier/classifier.h"

namespace {

// Runs `step` once per iteration on the next packet of the trace, starting
// over at its end, and records wall time and heap allocations per packet.
template <typename Step>
void timePackets(benchmark::State& state, const std::string& key,
                 const std::vector<packetHeader>& trace, Step step) {
  std::size_t j = 0;
  const std::uint64_t allocationsBefore = allocationCount();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(step(trace[j]));
    if (++j == trace.size()) j = 0;
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  const auto packets = static_cast<std::uint64_t>(state.iterations());
  const double allocations = static_cast<double>(allocationCount() - allocationsBefore);
  Measured measured{elapsed.count() / static_cast<double>(packets),
                    allocations / static_cast<double>(packets), packets};
  recordResult(key, measured);
  state.counters["allocs/packet"] = measured.allocationsPerItem;
  state.SetItemsProcessed(state.iterations());
}

// The set, or a skipped benchmark naming why there is none.
const WorkSet* usableSet(benchmark::State& state, const std::string& name) {
  const WorkSet& set = workSet(name);
  if (!set.error.empty()) {
    state.SkipWithError(set.error.c_str());
    return nullptr;
  }
  if (set.trace.empty()) {
    state.SkipWithError("the trace holds no packet");
    return nullptr;
  }
  return &set;
}

// One pass over the whole trace: the trees take the shape the trace gives
// them, and every packet's rule is checked against the linear scan's.
std::size_t disagreements(const WorkSet& set, Classifier& classifier) {
  std::size_t count = 0;
  for (const packetHeader& packet : set.trace) {
    if (classifyUntimed(classifier, packet).rule != scanFirstMatch(set.table, packet)) ++count;
  }
  return count;
}

}  // namespace

void classifyCoreBenchmark(benchmark::State& state, const std::string& name) {
  const WorkSet* set = usableSet(state, name);
  if (set == nullptr) return;
  Classifier classifier = buildClassifierUntimed(set->src, set->des, set->width);
  if (const std::size_t wrong = disagreements(*set, classifier); wrong != 0) {
    const std::string message =
        std::to_string(wrong) + " packets matched another rule than the scan";
    state.SkipWithError(message.c_str());
    return;
  }
  timePackets(state, "core/" + name, set->trace,
              [&](const packetHeader& packet) { return classifyUntimed(classifier, packet).rule; });
}

void linearScanBenchmark(benchmark::State& state, const std::string& name) {
  const WorkSet* set = usableSet(state, name);
  if (set == nullptr) return;
  timePackets(state, "linear/" + name, set->trace,
              [&](const packetHeader& packet) { return scanFirstMatch(set->table, packet); });
}

void treeBuildBenchmark(benchmark::State& state, const std::string& name) {
  const WorkSet* set = usableSet(state, name);
  if (set == nullptr) return;
  double builtNs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Classifier classifier = buildClassifierUntimed(set->src, set->des, set->width);
    benchmark::DoNotOptimize(classifier.roots);
    builtNs +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    freeTrees(classifier);
    state.ResumeTiming();
  }
  const auto builds = static_cast<std::uint64_t>(state.iterations());
  recordResult("build/" + name, {builtNs / static_cast<double>(builds), 0, builds});
}
