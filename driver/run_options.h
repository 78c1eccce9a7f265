// What one run was asked to do: the command line as a plain record.
//
// A default-constructed RunOptions is the run without arguments: the fixed
// input names in the working directory, every output there, the full display
// and console, and the closing pause.
#pragma once

#include <string>

#include "input/input.h"

struct RunOptions {
  std::string workDir;                         // -C: changed into first; empty: stay
  std::string filtersPath = FILTER_FILE_NAME;  // --filters
  std::string tracePath = TRACE_FILE_NAME;     // --trace
  std::string outDir;                          // --out: created if missing; empty: working dir
  std::string summaryJsonPath;                 // --summary-json; empty: none
  bool pause = true;                           // false: --no-pause
  bool display = true;                         // false: --display none
  bool consoleDetail = true;                   // false: --console summary
  bool progress = false;                       // --progress
  bool verify = false;                         // --verify
  bool compare = false;                        // --compare
  std::string packetsCsvPath;                  // --packets-csv; empty: none
  bool prefixOrder = true;                     // false: --rule-order file
};
