// The two ways a run reads its trace: a trace file is checked in a first pass
// and classified from a second one, a block at a time; a trace through a pipe
// is read once and held.  Both give the same run, and a bad token anywhere
// refuses the run before any output file exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/input.h"
#include "support/output_compare.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::ScratchDir;

const fs::path kSample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";

// Runs the program in `dir` with `feed`'s output (or /dev/null) as its input.
RunResult runShell(const fs::path& dir, const std::string& feed, const std::string& arguments) {
  return testsupport::runShell(dir, feed, arguments, 120);
}

void writeSet(const fs::path& dir, const std::string& trace) {
  fs::copy_file(kSample / FILTER_FILE_NAME, dir / FILTER_FILE_NAME);
  testsupport::writeFile(dir / TRACE_FILE_NAME, trace);
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The sample trace read as a file and through a pipe: every output file and
// the console agree byte for byte, times aside.  The sample's trace, twice
// over, spans five 64 KiB chunks, so the streamed pass hands over several
// blocks, with packets that cross chunk ends.
TEST(TracePasses, FileAndPipeGiveTheSameRun) {
  const std::string trace =
      testsupport::repeated(testsupport::readFile(kSample / TRACE_FILE_NAME), 2);
  ASSERT_GT(trace.size(), std::size_t{4} << 16);
  const std::vector<std::string_view> labels = testsupport::allTimeLabels();
  struct Case {
    const char* name;
    std::string arguments;
  };
  const Case cases[] = {
      {"full run", "--no-pause"},
      {"batch run", "--no-pause --display none --console summary --verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir file("trace-file");
    ScratchDir pipe("trace-pipe");
    writeSet(file.path, trace);
    writeSet(pipe.path, trace);
    const RunResult fromFile = runShell(file.path, "", c.arguments);
    const RunResult fromPipe = runShell(pipe.path, "cat " + std::string(TRACE_FILE_NAME),
                                        c.arguments + " --trace /dev/stdin");
    ASSERT_EQ(fromFile.exitStatus, 0) << fromFile.err;
    ASSERT_EQ(fromPipe.exitStatus, 0) << fromPipe.err;
    EXPECT_EQ(fromFile.err, fromPipe.err);
    EXPECT_EQ(testsupport::firstDifference(testsupport::maskTimes(fromFile.out, labels),
                                           testsupport::maskTimes(fromPipe.out, labels)),
              "");
    ASSERT_EQ(namesIn(file.path), namesIn(pipe.path));
    for (const std::string& name : namesIn(file.path)) {
      SCOPED_TRACE(name);
      const std::string a = testsupport::readFile(file.path / name);
      const std::string b = testsupport::readFile(pipe.path / name);
      EXPECT_EQ(testsupport::firstDifference(testsupport::maskTimes(a, labels),
                                             testsupport::maskTimes(b, labels)),
                "");
    }
  }
}

// A bad token near the end of a large trace (many chunks in) refuses the run
// before any output file exists, whether the trace is a file or a pipe.
TEST(TracePasses, BadTokenDeepInALargeTraceRefusesBeforeAnyOutput) {
  constexpr std::size_t PACKETS = 300000;
  const std::string trace = testsupport::repeated("3232235777 167772161 1024 80 6 0 1\n", PACKETS) +
                            "1 2 3 70000 6 0 1\n";
  // The message names the trace as it was given.
  const std::string problem = ": packet " + std::to_string(PACKETS + 1) +
                              ", number 4 (destination port): bad token \"70000\": expected an "
                              "unsigned decimal number 0-65535\n";
  for (const bool throughAPipe : {false, true}) {
    SCOPED_TRACE(throughAPipe ? "pipe" : "file");
    ScratchDir dir("trace-bad");
    writeSet(dir.path, trace);
    const RunResult run = throughAPipe ? runShell(dir.path, "cat " + std::string(TRACE_FILE_NAME),
                                                  "--trace /dev/stdin")
                                       : runShell(dir.path, "", "");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "start");
    EXPECT_EQ(run.err, (throughAPipe ? "/dev/stdin" : TRACE_FILE_NAME) + problem);
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{FILTER_FILE_NAME, TRACE_FILE_NAME}));
  }
}

}  // namespace
