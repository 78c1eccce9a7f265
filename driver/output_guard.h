// What keeps a run off files that are not its own: before anything is
// created, no input may be one of the 18 report files, and no other output
// (the JSON summary, the comparison CSV, the --packets-csv file) an input, a
// report or another of them; before an output is created or emptied, the
// run holds its output folder against every other run.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "driver/run_options.h"

// A clash the command line shows by its paths alone: an input named as one
// of the reports of the output folder, or another output named as an input,
// a report or another output.  The paths are taken from the working
// directory.
// Returns the message naming both paths.
std::optional<std::string> clashOfPaths(const RunOptions& options);

// A clash only the files show: the same pairs, one the other by a hard or a
// symbolic link.
// Regular files are the same when their device and inode are; a name not
// there yet is compared by its resolved path.  Returns the message.
std::optional<std::string> clashOfFiles(const RunOptions& options);

// Takes an exclusive lock on the working directory (the output folder by
// then) for the rest of the process; no file is made for it.  Returns the
// exit status, with the message on `err`, when another run holds the lock.
// A folder that cannot be locked is said once on `err`, and the run goes on.
std::optional<int> lockOutputFolder(std::ostream& err);

// Removes what an earlier run left that would pass for this run's end: the
// report written last, the JSON summary and the comparison CSV.  A name is
// removed, never followed.
void removeEarlierResults(const RunOptions& options);
