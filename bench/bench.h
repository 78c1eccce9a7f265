// The benchmark bodies; main.cpp registers them for every work set.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "classifier/classifier.h"

// Per packet: the classification core as the program runs it (five lookups
// with their splaying and hand-off, the intersection and the match), in its
// clock-free variant (classifyUntimed) and without output.
void classifyCoreBenchmark(benchmark::State& state, const std::string& name);
// Per packet: the linear scan over the same ordered rules.
void linearScanBenchmark(benchmark::State& state, const std::string& name);
// Per build: the classifier of the set's ordered rules, its trees built by
// the clock-free build (buildClassifierUntimed).
void treeBuildBenchmark(benchmark::State& state, const std::string& name);
