// Test helpers: scratch directories and runs of the real executable.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"

namespace testsupport {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// `text` written `times` times in a row: long inputs made of one line.
inline std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// A fresh, empty directory under the system's temporary directory, removed
// when the object goes away.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(const std::string& name) {
    path = fs::temp_directory_path() / ("splaycls-" + name + "-" + std::to_string(::getpid()) +
                                        "-" + std::to_string(counter()++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  fs::path operator/(const std::string& name) const { return path / name; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
};

// The 18 files every complete run leaves, in their order of creation.
inline const std::vector<std::string> OUTPUT_FILES(REPORT_FILE_NAMES.begin(),
                                                   REPORT_FILE_NAMES.end());

struct RunResult {
  int exitStatus = -1;  // 124 when the time limit ended the run
  std::string out;
  std::string err;
};

// Runs `executable` (with `arguments`, already quoted for the shell) with
// `dir` as its working directory, its standard input the output of the shell
// command `feed` (from /dev/null when `feed` is empty), under a time limit,
// and collects its exit status and streams.
inline RunResult runShell(const fs::path& dir, const std::string& feed,
                          const std::string& arguments, int timeLimitSeconds,
                          const std::string& executable = SPLAYCLS_EXE) {
  // The captured streams live beside the directory, so the run sees only its own files.
  const fs::path outFile = dir.string() + ".stdout";
  const fs::path errFile = dir.string() + ".stderr";
  const std::string command = "cd '" + dir.string() + "' && " + feed + (feed.empty() ? "" : " | ") +
                              "timeout " + std::to_string(timeLimitSeconds) + " '" + executable +
                              "' " + arguments + (feed.empty() ? " </dev/null" : "") + " >'" +
                              outFile.string() + "' 2>'" + errFile.string() + "'";
  const int raw = std::system(command.c_str());
  RunResult result;
  result.exitStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = readFile(outFile);
  result.err = readFile(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return result;
}

// The same with standard input from /dev/null.
inline RunResult runIn(const fs::path& dir, const std::string& executable = SPLAYCLS_EXE,
                       int timeLimitSeconds = 60, const std::string& arguments = "") {
  return runShell(dir, "", arguments, timeLimitSeconds, executable);
}

// The shared data folder beside the project, or an empty path when absent.
inline fs::path sharedDataDir() {
  const fs::path shared = fs::path(SPLAYCLS_SOURCE_DIR) / ".." / "shared" / "classbench";
  return fs::exists(shared) ? shared : fs::path();
}

}  // namespace testsupport
