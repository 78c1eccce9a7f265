#include <iostream>

#include "driver/command_line.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  // Standard output goes through std::cout only, so it need not keep in step
  // with C stdio; std::cerr stays tied to std::cout, so what was written
  // before an error message still comes out first.
  std::ios::sync_with_stdio(false);
  // Without arguments the run is exactly the one of the fixed names in the
  // working directory; only a run with options is checked before it starts.
  if (argc <= 1) return runExperiment();
  CommandLine line = readCommandLine(argc, argv, std::cout, std::cerr);
  if (line.exitStatus) return *line.exitStatus;
  if (const auto refused = prepareRun(line.options, std::cerr)) return *refused;
  return runExperiment(line.options);
}
