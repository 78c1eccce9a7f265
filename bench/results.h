// What the benchmarks measured, kept for the summary printed after the runs,
// and the heap allocations counted by the benchmark binary.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct Measured {
  double nsPerItem = 0;  // wall time of the timed loop per iteration
  double allocationsPerItem = 0;
  std::uint64_t items = 0;
};

// Keeps the longest run of each benchmark (the library runs a benchmark a
// few times to find its iteration count; the last and longest run counts).
void recordResult(const std::string& key, const Measured& measured);

// Heap allocations made so far by the whole process (every form of operator new).
std::uint64_t allocationCount();
