// The experiment: the phases of one run, in order, and the loops that drive
// it.  It reads a RunOptions record (report/run_options.h) and writes through
// report/; the command line (cli/) fills the record and calls it.
//
//   experiment/classify.h  the per-packet loop over the run's classifier,
//                          with its display, log and console lines
//   experiment/verify.h    --verify: each packet against the first-match scan
//   experiment/compare.h   --compare: the policies in lockstep on the trace
//   experiment/progress.h  --progress: the phases' and the packets' lines
//   experiment/memory_check.h  the warning before a build that may not fit
//
// runExperiment() reads as the list of the run's phases:
//
//   1. read the filter file (console: "start"), refusing more rules than the
//      run's capacity (--max-rules; with fit the capacity becomes the rules
//      read, and every bitmap of the run is made at that width), and then the
//      trace (with --updates, the update stream instead, whose insertions
//      the capacity must hold too), checking both in full (console:
//      "Reading Rules ..."): an input
//      error ends the run here, before any output file or directory is
//      created, so the files of an earlier run stay as they were;
//   2. with --out, create that directory and make it the working directory
//      (the inputs and the JSON summary have absolute paths by then);
//   3. open the output files: memaccessperpacket.txt, timeFile.txt,
//      searchFile.txt, spacket.txt, dpacket.txt, port.txt and displayFile.txt
//      are created (or emptied);
//      order the rules, which fixes every rule's number;
//   4. warn when the trees may not fit in the memory left (the run goes on),
//      build the five trees, rule after rule, timing every insertion; write
//      the heights after the build;
//   5. write the five repetition reports (numberOfRepeatRuleFile*.txt and
//      the empty peymayeshFile*.txt) and the memory charged to the trees,
//      then clear what the build counted;
//   6. classify every packet (display, visit log and console lines): a
//      trace file is read again for it, a block at a time, and one that is
//      no longer the file checked in phase 1 ends the run here with status 1;
//      an update stream's insertions and deletions change the classifier
//      between its packets, and write nothing;
//   7. write the heights after the search and free the trees, handing their
//      memory back to the system unless a comparison is to reuse it;
//   8. write the summary (memorry.txt is created here) and its times, close
//      every file, then write the --verify result and the JSON summary when
//      asked for;
//   9. name each output that failed on the error stream, and wait for a key
//      (or, with --no-pause, only write the prompt).
//
// The order is part of the output: the console text comes out in phase
// order, the build's counts are cleared before the first packet, and the
// times of one phase never include another.  Only the experiment prints input
// errors; only main() ends the process.  A run with a failed output goes on
// to its end and returns 1.
#pragma once

#include <cstddef>
#include <string>

#include "experiment/classify.h"
#include "experiment/compare.h"
#include "experiment/memory_check.h"
#include "experiment/progress.h"
#include "experiment/verify.h"
#include "report/run_options.h"

// Runs one complete experiment; returns the exit status.  The default
// options are the run without arguments.
int runExperiment(const RunOptions& options = {});

// The experiment's steps over the input readers: each fills the process-wide
// lists, or prints the reader's message on the error stream (after the
// console text written so far) and returns false; the run then ends with
// status 1.  loadRules refuses more than `capacity` rules.
bool loadRules(const std::string& path, std::size_t capacity);
bool loadPackets(const std::string& path);
