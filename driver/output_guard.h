// What keeps a run off files that are not its own: before anything is
// created, no input and no JSON summary may be one of the 18 report files
// (or the summary one of the inputs); before an output is created or
// emptied, the run holds its output folder against every other run.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "driver/run_options.h"

// A clash the command line shows by its paths alone: an input or the JSON
// summary named as one of the reports of the output folder, or the summary
// named as an input.  The paths are taken from the working directory.
// Returns the message naming both paths.
std::optional<std::string> clashOfPaths(const RunOptions& options);

// A clash only the files show: an input or the summary that is one of the
// reports (or the summary one of the inputs) by a hard or a symbolic link.
// Regular files are the same when their device and inode are; a name not
// there yet is compared by its resolved path.  Returns the message.
std::optional<std::string> clashOfFiles(const RunOptions& options);

// Takes an exclusive lock on the working directory (the output folder by
// then) for the rest of the process; no file is made for it.  Returns the
// exit status, with the message on `err`, when another run holds the lock.
// A folder that cannot be locked is said once on `err`, and the run goes on.
std::optional<int> lockOutputFolder(std::ostream& err);

// Removes what an earlier run left that would pass for this run's end: the
// report written last and the JSON summary.  A name is removed, never
// followed.
void removeEarlierResults(const RunOptions& options);
