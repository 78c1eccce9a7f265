// Fixtures of the reliability tests: a small valid input pair, the names of
// the files a run writes, and snapshots of a working directory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/run_program.h"

namespace reliabilitytest {

namespace fs = std::filesystem;

inline const std::string kFilterName = "MyFilters.txt";
inline const std::string kTraceName = "MyFilters_trace.txt";

inline const std::string kFilters =
    "@10.1.0.0/16\t192.168.1.0/24\t1024 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\t\n"
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n";
inline const std::string kTrace =
    "167837697\t3232235777\t2000\t80\t6\t0\t0\n"
    "167837697\t3232235777\t80\t80\t17\t0\t1\n"
    "1\t2\t3\t4\t5\t6\t7\n";

inline const std::vector<std::string>& kOutputFiles = testsupport::OUTPUT_FILES;

inline void writeInputs(const fs::path& dir, const std::string& filters = kFilters,
                        const std::string& trace = kTrace) {
  testsupport::writeFile(dir / kFilterName, filters);
  testsupport::writeFile(dir / kTraceName, trace);
}

// What a directory entry holds and when it was last changed.
struct FileState {
  std::string bytes;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

using DirectoryState = std::map<std::string, FileState>;

inline DirectoryState stateOf(const fs::path& dir) {
  DirectoryState state;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    state[entry.path().filename().string()] = {testsupport::readFile(entry.path()),
                                               info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  }
  return state;
}

// Dates every file of `dir` back to a fixed moment long past, so that any
// later write, however soon, shows in its modification time.
inline void backdateFiles(const fs::path& dir) {
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const auto& entry : fs::directory_iterator(dir)) {
    ::utimensat(AT_FDCWD, entry.path().c_str(), past, 0);
  }
}

// The names in `dir`, inputs included.
inline std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, state] : stateOf(dir)) names.push_back(name);
  return names;
}

// The number after each time label of a timeFile.txt or console text is
// measured, so it is left out before texts of two runs are compared.
inline std::string withoutTimes(const std::string& text) {
  static const char* const kLabels[] = {
      "preprosse) : ", "allsplay: ",  "tree splay: ", "cllasifiy : ", "cllasifiy: ",
      "cllasiy: ",     "classifay: ", "+splay : ",    "+ splay: ",    "imesearchtotall:"};
  const auto isNumberChar = [](char c) {
    return std::string_view("0123456789.e+-").find(c) != std::string_view::npos;
  };
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    kept += text[at++];
    for (std::string_view label : kLabels) {
      if (std::string_view(kept).ends_with(label)) {
        while (at < text.size() && isNumberChar(text[at])) ++at;
      }
    }
  }
  return kept;
}

// The output files in `dir` by name, timeFile.txt without its times.
inline std::map<std::string, std::string> outputsIn(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : kOutputFiles) {
    if (!fs::is_regular_file(dir / name)) continue;
    const std::string bytes = testsupport::readFile(dir / name);
    files[name] = name == "timeFile.txt" ? withoutTimes(bytes) : bytes;
  }
  return files;
}

}  // namespace reliabilitytest
