// The plan of a run's outputs: what it writes, what must stand at each name,
// and the checks and openings that go by it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "report/outputs.h"
#include "report/report.h"

namespace {

namespace fs = std::filesystem;

PlannedFile inputFile(const char* what, const std::string& path) {
  return {what, nullptr, path, path, OutputKind::report, {}};
}

PlannedFile namedFile(const char* what, const char* option, const std::string& path,
                      OutputKind kind) {
  return {what, option, path, path, kind, {}};
}

// Every file the run writes besides its reports, in the order they are checked.
std::vector<const PlannedFile*> namedOutputs(const OutputPlan& plan) {
  std::vector<const PlannedFile*> named;
  for (const auto* file : {&plan.summary, &plan.compareCsv, &plan.packetsCsv}) {
    if (*file) named.push_back(&**file);
  }
  return named;
}

std::string quoted(const std::string& path) {
  std::string text = "'";
  text += path;
  text += '\'';
  return text;
}

// Why `path` cannot become a directory, or "" when it is one or can be made
// one: every part of it that exists must be a directory.
// A relative path ends at the working directory, which is one.
std::string notADirectory(const fs::path& path) {
  std::error_code ec;
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    const fs::file_status status = fs::status(at, ec);
    if (fs::is_directory(status)) return "";
    if (fs::exists(status)) return quoted(at.string()) + " is not a directory";
    if (at == at.parent_path()) break;
  }
  return "";
}

// A name that can only be a directory's: "x/", "x/." or "x/..".
bool namesADirectory(const fs::path& path) {
  const fs::path last = path.filename();
  return last.empty() || last == "." || last == "..";
}

// A file the run writes: not a directory, in a folder that is one or can be
// made one.
std::optional<std::string> unfitFile(const PlannedFile& file) {
  if (file.kind == OutputKind::cleared) return std::nullopt;
  const std::string name =
      std::string(file.option != nullptr ? file.option : file.what) + " " + quoted(file.path);
  std::error_code ec;
  if (fs::is_directory(file.path, ec)) return name + " is a directory";
  if (namesADirectory(file.path)) return name + " names a directory, not a file";
  if (const std::string why = notADirectory(fs::path(file.path).parent_path()); !why.empty())
    return name + ": " + why;
  return std::nullopt;
}

std::string clashMessage(const PlannedFile& written, const PlannedFile& read, const char* how) {
  return std::string(written.what) + " '" + written.path + "' is " + read.what + " '" + read.path +
         "'" + how + ": the run would write over it";
}

bool sameName(const PlannedFile& a, const PlannedFile& b) {
  return fs::absolute(a.path).lexically_normal() == fs::absolute(b.path).lexically_normal();
}

// Two names of one regular file.  A device or a pipe (/dev/null for both the
// trace and the summary) is nothing a run can write over.
bool sameFile(const PlannedFile& a, const PlannedFile& b) {
  const FileIdentity& idA = a.identity;
  const FileIdentity& idB = b.identity;
  if (idA.exists && idB.exists)
    return idA.regular && idA.device == idB.device && idA.inode == idB.inode;
  if (idA.exists || idB.exists) return false;
  return !idA.resolved.empty() && idA.resolved == idB.resolved;
}

// Where `path` leads through the links at its end and in its folders, for
// a name not there yet: a link that leads nowhere yet leads to its target.
// Empty when it cannot be resolved (a loop of links, an unreadable folder).
std::string resolvedPath(const std::string& path) {
  constexpr int MOST_LINKS = 40;
  fs::path at = path;
  for (int links = 0; links < MOST_LINKS; ++links) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(at).parent_path(), ec);
    if (ec) return "";
    const fs::path here = folder / at.filename();
    if (!fs::is_symlink(fs::symlink_status(here, ec))) {
      const fs::path resolved = fs::weakly_canonical(here, ec);
      return ec ? "" : resolved.string();
    }
    const fs::path target = fs::read_symlink(here, ec);
    if (ec) return "";
    at = target.is_absolute() ? target : folder / target;
  }
  return "";
}

FileIdentity identityOf(const std::string& path) {
  FileIdentity identity;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.regular = S_ISREG(info.st_mode);
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
  }
  identity.resolved = resolvedPath(path);
  return identity;
}

// The first pair that `same` finds: what the run writes (the reports, then
// each other output) against what it must leave alone (the inputs, then the
// reports and the outputs before it).  A name the run only clears must be
// no input; another output may stand there.
std::optional<std::string> firstClash(const OutputPlan& plan,
                                      bool (*same)(const PlannedFile&, const PlannedFile&),
                                      const char* how) {
  std::vector<const PlannedFile*> written;
  for (const PlannedFile& input : plan.inputs) {
    for (const PlannedFile& report : plan.reports) {
      if (same(input, report)) return clashMessage(report, input, how);
    }
  }
  for (const PlannedFile& report : plan.reports) written.push_back(&report);
  for (const PlannedFile* output : namedOutputs(plan)) {
    for (const PlannedFile& input : plan.inputs) {
      if (same(*output, input)) return clashMessage(*output, input, how);
    }
    if (output->kind == OutputKind::cleared) continue;
    for (const PlannedFile* earlier : written) {
      if (same(*output, *earlier)) return clashMessage(*output, *earlier, how);
    }
    written.push_back(output);
  }
  return std::nullopt;
}

// A name that is there and is not a regular file: a device, a pipe or a
// symbolic link (/dev/null, /dev/stdout, a FIFO).
bool writtenThrough(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

void removeEarlierDocument(const std::optional<PlannedFile>& file) {
  if (file && !writtenThrough(file->name)) ::unlink(file->name.c_str());
}

// The console or the error stream itself (/dev/stdout, /proc/self/fd/2):
// opened again, a file would be emptied under the stream's text, and a pipe
// would take the document ahead of text the stream still holds.
bool isTheStream(const std::string& path, int fd) {
  struct stat named {};
  struct stat stream {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &stream) == 0 &&
         named.st_dev == stream.st_dev && named.st_ino == stream.st_ino;
}

// Writes, then closes; returns 0 or the errno of the first failure.
int writeAndClose(int fd, const std::string& text, bool sync) {
  std::size_t done = 0;
  int error = writeWhole(fd, text.data(), text.size(), done);
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int writeThrough(const std::string& path, const std::string& text) {
  const int fd = openWithoutWaiting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return errno;
  return writeAndClose(fd, text, false);
}

// ".NAME.PID.tmp" in the folder of `path`.
std::string temporaryBeside(const std::string& path) {
  const fs::path target(path);
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  name += std::to_string(::getpid());
  name += ".tmp";
  return (target.parent_path() / name).string();
}

// The document is written beside its name and renamed onto it once whole,
// so the name holds the whole document or none.
int writeAndRename(const std::string& path, const std::string& text) {
  const std::string temporary = temporaryBeside(path);
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = writeAndClose(fd, text, true);
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

}  // namespace

OutputPlan planOutputs(const OutputNames& names) {
  OutputPlan plan;
  plan.outDir = names.outDir;
  plan.inputs = {inputFile("the filter file", names.filtersPath),
                 inputFile("the trace", names.tracePath)};
  for (const char* name : REPORT_FILE_NAMES) {
    const std::string path =
        names.outDir.empty() ? std::string(name) : (fs::path(names.outDir) / name).string();
    plan.reports.push_back({"the output file", nullptr, path, name, OutputKind::report, {}});
  }
  if (!names.summaryJsonPath.empty()) {
    plan.summary = namedFile("the JSON summary", "--summary-json", names.summaryJsonPath,
                             OutputKind::document);
    plan.compareCsv =
        namedFile("the comparison CSV", nullptr, compareCsvPath(names.summaryJsonPath),
                  names.compare ? OutputKind::document : OutputKind::cleared);
  }
  if (!names.packetsCsvPath.empty()) {
    plan.packetsCsv =
        namedFile("the packets CSV", "--packets-csv", names.packetsCsvPath, OutputKind::table);
  }
  return plan;
}

std::string compareCsvPath(const std::string& summaryJsonPath) {
  const std::string suffix = ".json";
  std::string stem = summaryJsonPath;
  if (stem.size() > suffix.size() && stem.ends_with(suffix))
    stem.resize(stem.size() - suffix.size());
  return stem + "-compare.csv";
}

std::optional<std::string> unfitOutput(const OutputPlan& plan) {
  if (!plan.outDir.empty()) {
    if (const std::string why = notADirectory(plan.outDir); !why.empty())
      return "--out '" + plan.outDir + "': " + why;
  }
  for (const PlannedFile* file : namedOutputs(plan)) {
    if (auto why = unfitFile(*file)) return why;
  }
  return std::nullopt;
}

std::optional<std::string> clashOfNames(const OutputPlan& plan) {
  return firstClash(plan, sameName, "");
}

void noteIdentities(OutputPlan& plan) {
  for (auto* files : {&plan.inputs, &plan.reports}) {
    for (PlannedFile& file : *files) file.identity = identityOf(file.path);
  }
  for (auto* file : {&plan.summary, &plan.compareCsv, &plan.packetsCsv}) {
    if (*file) (*file)->identity = identityOf((*file)->path);
  }
}

std::optional<std::string> clashOfFiles(const OutputPlan& plan) {
  return firstClash(plan, sameFile, " (the same file, by a link)");
}

std::optional<int> lockOutputFolder(std::ostream& err) {
  std::error_code ec;
  const std::string folder = fs::current_path(ec).string();
  // Held until the process ends; closed on exec, so no child keeps it.
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (fd >= 0 && error == EWOULDBLOCK) {
    err << "splaycls: the output folder '" << folder
        << "' is in use by another run; nothing was changed\n";
    return 1;
  }
  err << "splaycls: cannot lock the output folder '" << folder << "' (" << std::strerror(error)
      << "); the run goes on without the lock\n";
  return std::nullopt;
}

void removeEarlierResults(const OutputPlan& plan) {
  // The end mark goes whatever it is; every other report only as a regular
  // file, so that a link or a pipe at its name still fails its open.
  ::unlink(plan.reports.back().name.c_str());
  for (const PlannedFile& report : plan.reports) {
    struct stat info {};
    if (::lstat(report.name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      ::unlink(report.name.c_str());
  }
  removeEarlierDocument(plan.summary);
  removeEarlierDocument(plan.compareCsv);
}

std::optional<int> lockPacketsCsv(const OutputPlan& plan, std::ostream& err) {
  if (!plan.packetsCsv) return std::nullopt;
  const std::string& path = plan.packetsCsv->name;
  // Held until the process ends, on the file this run empties; the rename
  // at the end puts the run's own file in its place.
  const int fd = openWithoutWaiting(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW);
  struct stat info {};
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    err << "splaycls: the packets CSV '" << path
        << "' is in use by another run; nothing was changed\n";
    return 1;
  }
  // Emptied as a report is at the start; a file that cannot be emptied
  // fails at its open or its rename, which name the reason.
  if (::ftruncate(fd, 0) != 0) return std::nullopt;
  return std::nullopt;
}

OutputFile& openPlanned(const PlannedFile& file) {
  if (file.kind != OutputKind::table) return openOutput(file.name);
  // A folder that cannot be made leaves the open to fail and be named.
  std::error_code ec;
  fs::create_directories(fs::path(file.name).parent_path(), ec);
  return openOutputBeside(file.name, temporaryBeside(file.name));
}

bool keepEndMarkIfAllWritten(const OutputPlan& plan) {
  if (everyOutputWritten()) return true;
  ::unlink(plan.reports.back().name.c_str());
  return false;
}

OutputFile& openReport(const OutputPlan& plan, std::string_view name) {
  for (const PlannedFile& report : plan.reports) {
    if (report.name == name) return openPlanned(report);
  }
  throw std::logic_error("no planned report " + std::string(name));
}

std::string writeWholeDocument(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return ec.message();
  if (isTheStream(path, STDOUT_FILENO)) {
    // A failure is the console's own, named with the failed outputs.
    std::cout << text << std::flush;
    return "";
  }
  if (isTheStream(path, STDERR_FILENO)) {
    std::cerr << text << std::flush;
    return "";
  }
  const int error = writtenThrough(path) ? writeThrough(path, text) : writeAndRename(path, text);
  return error == 0 ? "" : std::strerror(error);
}
