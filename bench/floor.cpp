// splaycls-floor: the least a finished run could have spent on its output.
// It writes the bytes the run wrote into as many fresh files, in write() calls
// of 1 MB (2^20 bytes), closing each file without fsync, and reads the
// monotonic clock 32 times per packet; it times both with
// std::chrono::steady_clock and prints the figures as "key value" lines.
// bench/run-scaling.sh reports each whole run as a multiple of this floor
// (bench/README.md).
//
//   splaycls-floor --packets N [--clocks-per-packet K] [--scratch DIR] SOURCE...
//
// A SOURCE is a byte count (one file of that size) or the folder of a finished
// run (one file per regular file in it, the two input files left out).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
constexpr const char* INPUT_FILES[] = {"MyFilters.txt", "MyFilters_trace.txt"};

struct FloorOptions {
  std::uint64_t packets = 0;
  std::uint64_t clocksPerPacket = 32;
  std::string scratch = fs::temp_directory_path().string();
  std::vector<std::string> sources;
};

struct FloorFigures {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  double writeSeconds = 0;
  std::uint64_t clockReadings = 0;
  double clockSeconds = 0;
};

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool isInputFile(const fs::path& path) {
  return std::find(std::begin(INPUT_FILES), std::end(INPUT_FILES), path.filename()) !=
         std::end(INPUT_FILES);
}

// The sizes of the files a finished run left in its folder.
void addRunFolder(const fs::path& folder, std::vector<std::uint64_t>& sizes) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && !isInputFile(entry.path())) sizes.push_back(entry.file_size());
  }
}

std::vector<std::uint64_t> fileSizes(const std::vector<std::string>& sources) {
  std::vector<std::uint64_t> sizes;
  for (const std::string& source : sources) {
    std::uint64_t bytes = 0;
    const char* end = source.data() + source.size();
    const auto [ptr, ec] = std::from_chars(source.data(), end, bytes);
    if (!source.empty() && ec == std::errc() && ptr == end) {
      sizes.push_back(bytes);
    } else if (fs::is_directory(source)) {
      addRunFolder(source, sizes);
    } else {
      throw std::runtime_error("'" + source + "' is neither a byte count nor a folder");
    }
  }
  return sizes;
}

void writeFile(const fs::path& path, std::uint64_t bytes, const std::vector<char>& block) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) fail("cannot create " + path.string(), errno);
  while (bytes > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
    const ssize_t written = ::write(fd, block.data(), chunk);
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      ::close(fd);
      fail("cannot write " + path.string(), error);
    }
    bytes -= static_cast<std::uint64_t>(written);
  }
  if (::close(fd) != 0) fail("cannot close " + path.string(), errno);
}

// A short write would make the floor too low, so the files are checked after
// the timed part.
void checkWritten(const std::vector<fs::path>& paths, const std::vector<std::uint64_t>& sizes) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (fs::file_size(paths[i]) != sizes[i]) {
      throw std::runtime_error(paths[i].string() + " holds " +
                               std::to_string(fs::file_size(paths[i])) + " bytes, not " +
                               std::to_string(sizes[i]));
    }
  }
}

void timeWrites(const fs::path& folder, const std::vector<std::uint64_t>& sizes,
                FloorFigures& figures) {
  std::vector<char> block(BLOCK_BYTES, 'x');
  for (std::size_t i = 63; i < block.size(); i += 64) block[i] = '\n';
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    paths.push_back(folder / ("file-" + std::to_string(i) + ".txt"));
  }
  const auto start = Clock::now();
  for (std::size_t i = 0; i < sizes.size(); ++i) writeFile(paths[i], sizes[i], block);
  figures.writeSeconds = secondsSince(start);
  checkWritten(paths, sizes);
  figures.files = sizes.size();
  for (std::uint64_t bytes : sizes) figures.bytes += bytes;
}

// Where the readings go, so that they are not dropped as unused.
volatile Clock::rep clockSink = 0;

void timeClockReadings(std::uint64_t readings, FloorFigures& figures) {
  Clock::rep sum = 0;
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < readings; ++i) sum += Clock::now().time_since_epoch().count();
  figures.clockSeconds = secondsSince(start);
  figures.clockReadings = readings;
  clockSink = sum;
}

FloorFigures measureFloor(const FloorOptions& options) {
  const std::vector<std::uint64_t> sizes = fileSizes(options.sources);
  std::string pattern = (fs::path(options.scratch) / "splaycls-floor.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    fail("cannot create a folder in " + options.scratch, errno);
  const fs::path folder = pattern;
  FloorFigures figures;
  try {
    timeWrites(folder, sizes, figures);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
  fs::remove_all(folder);
  timeClockReadings(options.packets * options.clocksPerPacket, figures);
  return figures;
}

void printFigures(const FloorFigures& figures) {
  const double readings = static_cast<double>(figures.clockReadings);
  const double clockNs = figures.clockReadings == 0 ? 0 : figures.clockSeconds * 1e9 / readings;
  std::printf("files %" PRIu64 "\nbytes %" PRIu64 "\nwrite_s %.6f\n", figures.files, figures.bytes,
              figures.writeSeconds);
  std::printf("clock_readings %" PRIu64 "\nclock_s %.6f\nclock_ns %.2f\nfloor_s %.6f\n",
              figures.clockReadings, figures.clockSeconds, clockNs,
              figures.writeSeconds + figures.clockSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  FloorOptions options;
  CLI::App app{
      "Times writing a run's output bytes in 1 MB writes and its monotonic clock readings."};
  app.add_option("--packets", options.packets, "packets of the run")->required();
  app.add_option("--clocks-per-packet", options.clocksPerPacket, "clock readings per packet")
      ->capture_default_str();
  app.add_option("--scratch", options.scratch, "folder for the written files")
      ->check(CLI::ExistingDirectory)
      ->capture_default_str();
  app.add_option("sources", options.sources, "byte counts or folders of finished runs")->required();
  CLI11_PARSE(app, argc, argv);
  try {
    printFigures(measureFloor(options));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "splaycls-floor: %s\n", error.what());
    return 1;
  }
  return 0;
}
