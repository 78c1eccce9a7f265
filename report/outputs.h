// The outputs of a run: every file it writes, and the console; the plan of
// them made before anything is created (below).
//
// Every output file is opened with openOutput() and the console is taken
// over with attachConsole(), so that one process-wide list holds all of them
// in their order of opening.  An output remembers its first failure: an
// open, write, flush or close that the system refused, with the system's
// error number.  A failed output takes no more bytes; the run goes on with
// the others, and writeOutputFailures() then names each failed output and
// the reason on one line.
//
// The report code writes to `stream`.  A writer that goes around it (a block
// buffer written with write(2) on `fd`) flushes `stream` first and hands its
// own failures to recordFailure().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct OutputFile {
  std::string name;                  // the path it was opened with, or "standard output"
  std::string temporary;             // written there and renamed onto `name` when closed
  int fd = -1;                       // -1 when the open failed and once closed
  int error = 0;                     // errno of the first failure; 0 while all is well
  const char* failedStep = nullptr;  // "open", "write" or "close": what failed first
  const char* reason = nullptr;      // said instead of the system's text for `error`
  bool failureWritten = false;       // writeOutputFailures() has named it
  // A buffered C stream over `fd` whose writes record their failures here,
  // and the stream buffer that carries `stream` over it.
  std::FILE* file = nullptr;
  std::unique_ptr<__gnu_cxx::stdio_sync_filebuf<char>> buffer;
  std::ostream stream{nullptr};  // drops everything while no file is open
};

// Creates or empties the regular file `name` and adds it to the run's
// outputs.  A name that is a symbolic link, a named pipe or anything else
// but a regular file is a failed open, and nothing it leads to is touched.
// An open that fails is recorded; the stream then drops what it is given.
OutputFile& openOutput(const std::string& name);

// Like openOutput(), but the bytes go to `temporary` (created anew, never
// followed) until closeOutput() renames it onto `name`; a name that is not
// a regular file is a failed open, and nothing is created.
OutputFile& openOutputBeside(const std::string& name, const std::string& temporary);

// open(2) with `flags` (and mode 0666 for O_CREAT) that never waits: a named
// pipe without a reader is refused (ENXIO) rather than waited for.  The
// descriptor is made blocking again and closed on exec.  -1 and errno on failure.
int openWithoutWaiting(const char* path, int flags);

// Writes all `size` bytes to `fd`, over interrupted and partial writes.
// Returns 0 or the errno of the failure; `done` holds the bytes written.
int writeWhole(int fd, const char* data, std::size_t size, std::size_t& done);

// Standard output as an output of the run: std::cout writes through it from
// now on.  The first call takes it over; every call returns the same output.
OutputFile& attachConsole();

// Keeps the first failure of `output`; from then on it takes no more bytes.
void recordFailure(OutputFile& output, int error, const char* step = "write");

// Writes out what the stream holds; a failure is recorded.
void flushOutput(OutputFile& output);

// For a writer with its own buffer: writes out what the stream holds, then
// `size` bytes straight to the descriptor, all of them or a recorded failure.
void writeAround(OutputFile& output, const char* data, std::size_t size);

// Writes out what the stream holds and closes the file; failures are recorded.
// A file written under a temporary name is then renamed into place, with
// what it took before any failure.
void closeOutput(OutputFile& output);

// Whether every output so far took all it was given.
bool everyOutputWritten();

// One line on `err` for every failed output not named before, in their order
// of opening: "<name>: cannot <step>: <reason>".  Returns the number of lines.
std::size_t writeOutputFailures(std::ostream& err);

// The run's outputs as one plan, made from the options before anything is
// created: every file the run writes, what kind of file it must be, and once,
// before the run creates any of them, what stands at each name.  The checks
// that keep a run off files that are not its own, the removal of an earlier
// run's end marks and the opening of every output go through it.

// What an output must be, which decides how it is checked and opened.
enum class OutputKind {
  report,    // a regular file of the run's folder, created or emptied: a
             // symbolic link or a pipe there is a failed open, never followed
  table,     // a file the user names, written as the run goes (--packets-csv):
             // created or emptied like a report, its folder made first
  document,  // a file the user names, written whole at the end (the summary,
             // the comparison CSV): renamed into place, or written through the
             // console or a device that stands at its name
  cleared,   // a name the run only clears (the comparison CSV of a summary
             // without --compare), so that no earlier file stands beside it
};

// What stood at a name when the plan looked: a file's device and inode, or
// for a name not there yet the path it resolves to.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string resolved;  // empty when the name is there or cannot be resolved
};

struct PlannedFile {
  const char* what = "";         // as the messages name it: "the JSON summary"
  const char* option = nullptr;  // the option that names it; nullptr for a fixed name
  std::string path;              // as the messages name it, from the working directory
  std::string name;              // as it is opened, from the run's folder
  OutputKind kind = OutputKind::report;
  FileIdentity identity;  // noted once by noteIdentities()
};

// The names a run's outputs are made from: the command line's paths, taken
// from the working directory.
struct OutputNames {
  std::string outDir;  // empty: the working directory
  std::string filtersPath;
  std::string tracePath;
  std::string summaryJsonPath;  // empty: none, and no comparison CSV
  bool compare = false;
  std::string packetsCsvPath;  // empty: none
};

struct OutputPlan {
  std::string outDir;
  std::vector<PlannedFile> inputs;   // the filter file and the trace: never written
  std::vector<PlannedFile> reports;  // the 18 reports, in their order of opening
  // The files the user names, those asked for, in the order they are checked.
  std::optional<PlannedFile> summary;
  std::optional<PlannedFile> compareCsv;  // with every summary: written or cleared
  std::optional<PlannedFile> packetsCsv;
};

OutputPlan planOutputs(const OutputNames& names);

// "F-compare.csv" for the summary "F.json" (for any other name, the name
// with "-compare.csv" added).
std::string compareCsvPath(const std::string& summaryJsonPath);

// Why an output can never be what it must be, shown by the names alone: an
// --out that cannot become a folder, or a file the run must write that is a
// directory, is named as one (ending in '/') or lies below something that
// is not one.  Returns the message.
std::optional<std::string> unfitOutput(const OutputPlan& plan);

// A clash the command line shows by its paths alone: an input named as one
// of the reports, or another output named as an input, a report or another
// output.  Returns the message naming both paths.
std::optional<std::string> clashOfNames(const OutputPlan& plan);

// Looks once at what stands at every name of the plan, inputs included.
void noteIdentities(OutputPlan& plan);

// A clash only the files show (after noteIdentities): the same pairs, one
// the other by a hard or a symbolic link.  Regular files are the same when
// their device and inode are; a name not there yet, or a link that leads
// nowhere yet, is compared by the path it resolves to through its links.
// Returns the message.
std::optional<std::string> clashOfFiles(const OutputPlan& plan);

// Takes an exclusive lock on the working directory (the output folder by
// then) for the rest of the process; no file is made for it.  Returns the
// exit status, with the message on `err`, when another run holds the lock.
// A folder that cannot be locked is said once on `err`, and the run goes on.
std::optional<int> lockOutputFolder(std::ostream& err);

// Removes what an earlier run left that would pass for this run's: the
// report written last, whatever it is, every other report that is a regular
// file (a link or a pipe at a report's name is left to fail its open), the
// JSON summary and the comparison CSV beside it (with
// or without --compare).  A name is
// removed, never followed; a device, a pipe or a symbolic link there is
// left alone.
void removeEarlierResults(const OutputPlan& plan);

// Holds the --packets-csv file against every other run, as the output
// folder is held, and empties it; a name that is no regular file is left to
// fail its open.  Returns the exit status, with the message on `err`, when
// another run holds it.
std::optional<int> lockPacketsCsv(const OutputPlan& plan, std::ostream& err);

// Opens a report or a table as its kind says (a document is written whole
// with writeWholeDocument() instead).  A table is written under
// ".NAME.PID.tmp" beside its name and renamed into place by closeOutput().
OutputFile& openPlanned(const PlannedFile& file);

// Takes the mark of a finished run, the report written last, away again
// when an output failed: it stands only where every output was written.
// Returns whether every output was.
bool keepEndMarkIfAllWritten(const OutputPlan& plan);

// Writes `text` to `path` whole: its folder made; the console (/dev/stdout)
// takes it in its place among the console's text, and the error stream
// (/dev/stderr) after what it holds; a device, a pipe or a
// symbolic link at `path` (/dev/null, a FIFO with a reader) is written
// straight through; otherwise it is written to ".NAME.PID.tmp" in the same
// folder and renamed onto `path` once whole, and the temporary file is
// removed on failure.  Returns "" or why it could not be written.
std::string writeWholeDocument(const std::string& path, const std::string& text);

// Opens the planned report `name` (one of REPORT_FILE_NAMES) as openOutput()
// does.  A name the plan does not hold is a fault of the program.
OutputFile& openReport(const OutputPlan& plan, std::string_view name);
