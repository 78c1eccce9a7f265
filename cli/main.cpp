#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string_view>

#include "cli/command_line.h"
#include "core/core.h"
#include "experiment/experiment.h"
#include "input/input.h"

namespace {

// A closed standard descriptor would be taken by the first file the run
// opens, and console text or an error message would end up in a report.
// /dev/null takes its place instead: open() gives the lowest free
// descriptor, so going up from 0 fills each gap in turn.
void fillClosedStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
}

// SPLAYCLS_CLOCK=steady_clock keeps the monotonic clock where the
// time-stamp counter would be read (a machine whose counter is not to be
// trusted, or times to compare with a run that used that clock).
bool timeStampCounterAllowed() {
  const char* choice = std::getenv("SPLAYCLS_CLOCK");
  return choice == nullptr || std::string_view(choice) != "steady_clock";
}

int run(int argc, char** argv) {
  // Without arguments the run is exactly the one of the fixed names in the
  // working directory; only a run with options is checked before it starts.
  if (argc <= 1) return runExperiment();
  CommandLine line = readCommandLine(argc, argv, std::cout, std::cerr);
  if (line.exitStatus) return *line.exitStatus;
  if (const auto refused = prepareRun(line.options, std::cerr)) return *refused;
  return runExperiment(line.options);
}

}  // namespace

int main(int argc, char** argv) {
  fillClosedStandardDescriptors();
  // Standard output goes through std::cout only, so it need not keep in step
  // with C stdio; std::cerr stays tied to std::cout, so what was written
  // before an error message still comes out first.
  std::ios::sync_with_stdio(false);
  // Before anything is timed, and before --version, which names the clock.
  selectClock(timeStampCounterAllowed());
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << OUT_OF_MEMORY_MESSAGE << '\n' << std::flush;
    return 1;
  }
}
