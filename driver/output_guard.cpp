#include "driver/output_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "driver/compare.h"
#include "driver/summary_json.h"
#include "report/report.h"

namespace {

namespace fs = std::filesystem;

struct NamedPath {
  const char* what;
  std::string path;
};

std::vector<NamedPath> inputPaths(const RunOptions& options) {
  return {{"the filter file", options.filtersPath}, {"the trace", options.tracePath}};
}

std::vector<NamedPath> reportPaths(const RunOptions& options) {
  std::vector<NamedPath> reports;
  for (const char* name : REPORT_FILE_NAMES) {
    reports.push_back({"the output file", options.outDir.empty()
                                              ? std::string(name)
                                              : (fs::path(options.outDir) / name).string()});
  }
  return reports;
}

std::string clashMessage(const NamedPath& written, const NamedPath& read, const char* how) {
  return std::string(written.what) + " '" + written.path + "' is " + read.what + " '" + read.path +
         "'" + how + ": the run would write over it";
}

bool sameName(const std::string& a, const std::string& b) {
  return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

// Two names of one regular file.  A device or a pipe (/dev/null for both the
// trace and the summary) is nothing a run can write over.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat infoA {};
  struct stat infoB {};
  const bool hasA = ::stat(a.c_str(), &infoA) == 0;
  const bool hasB = ::stat(b.c_str(), &infoB) == 0;
  if (hasA && hasB)
    return S_ISREG(infoA.st_mode) && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
  if (hasA || hasB) return false;
  std::error_code ecA;
  std::error_code ecB;
  const fs::path resolvedA = fs::weakly_canonical(a, ecA);
  const fs::path resolvedB = fs::weakly_canonical(b, ecB);
  return !ecA && !ecB && resolvedA == resolvedB;
}

// What the run writes besides its reports, in the order they are checked:
// the JSON summary, the comparison CSV beside it, the --packets-csv file.
std::vector<NamedPath> otherOutputs(const RunOptions& options) {
  std::vector<NamedPath> outputs;
  if (!options.summaryJsonPath.empty()) {
    outputs.push_back({"the JSON summary", options.summaryJsonPath});
    if (options.compare)
      outputs.push_back({"the comparison CSV", compareCsvPath(options.summaryJsonPath)});
  }
  if (!options.packetsCsvPath.empty())
    outputs.push_back({"the packets CSV", options.packetsCsvPath});
  return outputs;
}

// The first pair that `same` finds: what the run writes (the reports, then
// each other output) against what it must leave alone (the inputs, then the
// reports and the outputs before it).
std::optional<std::string> firstClash(const RunOptions& options,
                                      bool (*same)(const std::string&, const std::string&),
                                      const char* how) {
  const std::vector<NamedPath> inputs = inputPaths(options);
  std::vector<NamedPath> written = reportPaths(options);
  for (const NamedPath& input : inputs) {
    for (const NamedPath& report : written) {
      if (same(input.path, report.path)) return clashMessage(report, input, how);
    }
  }
  for (const NamedPath& output : otherOutputs(options)) {
    for (const NamedPath& input : inputs) {
      if (same(output.path, input.path)) return clashMessage(output, input, how);
    }
    for (const NamedPath& earlier : written) {
      if (same(output.path, earlier.path)) return clashMessage(output, earlier, how);
    }
    written.push_back(output);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clashOfPaths(const RunOptions& options) {
  return firstClash(options, sameName, "");
}

std::optional<std::string> clashOfFiles(const RunOptions& options) {
  return firstClash(options, sameFile, " (the same file, by a link)");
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

void removeEarlierResults(const RunOptions& options) {
  ::unlink(LAST_REPORT_NAME);
  if (options.summaryJsonPath.empty()) return;
  removeEarlierSummary(options.summaryJsonPath);
  if (options.compare) removeEarlierSummary(compareCsvPath(options.summaryJsonPath));
}
