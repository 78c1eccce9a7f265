// The command line: options into a RunOptions record, and the checks that
// refuse a run before it touches any file.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "report/run_options.h"

// Exit statuses of a refused command line and of inputs that cannot be read.
inline constexpr int EXIT_BAD_INPUT = 1;
inline constexpr int EXIT_BAD_OPTIONS = 2;

// Either the options to run with, or the status to exit with at once: after
// --help or --version (0), or after a refused command line (2), whose message
// and usage line are already on `err`.
struct CommandLine {
  RunOptions options;
  std::optional<int> exitStatus;
};

CommandLine readCommandLine(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err);

// Makes the options ready to run with, in this order: changes into -C DIR,
// refuses an --out or --summary-json that cannot become what it names, and
// paths that make an input or the summary one of the reports, or the summary
// an input (status 2), refuses input files that cannot be opened for reading
// (status 1), and makes the paths the run opens after entering --out
// absolute.  Nothing is created or changed; returns the status on refusal,
// with its message on `err`.
std::optional<int> prepareRun(RunOptions& options, std::ostream& err);

std::string helpText();
std::string usageLine();  // one line, no line end
std::string versionText();
// The run's clock as --version names it: "tsc, 2445.412 MHz (calibrated)" or
// "steady_clock".
std::string clockText();
