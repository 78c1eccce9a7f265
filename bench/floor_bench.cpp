// The floor of a whole run: what the program must spend per packet on its
// clock readings and flushed lines, whatever its own work costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/bench.h"
#include "bench/results.h"

namespace fs = std::filesystem;

namespace {

template <typename Body>
void timeUnits(benchmark::State& state, const std::string& key, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  const auto units = static_cast<std::uint64_t>(state.iterations());
  recordResult(key, {elapsed.count() / static_cast<double>(units), 0, units});
}

}  // namespace

// The program reads its clock through readClock(), which this binary
// compiles to nothing; the floor is the real reading.
void clockReadingBenchmark(benchmark::State& state) {
  timeUnits(state, "floor/clock_reading", [] { benchmark::DoNotOptimize(std::clock()); });
}

// Written as the program writes a line: the text and its end of line in one
// stream write, then a flush.  The file grows as the program's files do.
void flushedLineBenchmark(benchmark::State& state, std::size_t lineBytes) {
  const fs::path path =
      fs::temp_directory_path() / ("splaycls-bench-line-" + std::to_string(::getpid()) + ".txt");
  std::string line(lineBytes > 0 ? lineBytes - 1 : 0, 'x');
  line += '\n';
  {
    std::ofstream out(path);
    if (!out.is_open()) {
      state.SkipWithError(("cannot create " + path.string()).c_str());
      return;
    }
    timeUnits(state, "floor/flushed_line/" + std::to_string(line.size()), [&] {
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      out.flush();
    });
  }
  std::error_code ignored;
  fs::remove(path, ignored);
}
