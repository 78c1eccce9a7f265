// End-to-end runs of the real program on tiny input pairs.
//
// Each folder under tests/e2e/cases/ is one run: its top-level files are the
// inputs (DERIVATION.md aside), and expected/ holds every file the run must
// leave in its working directory, byte for byte, plus stdout.txt, stderr.txt
// and status.txt for the console and the exit status.  The expected files
// were worked out by hand; each case's DERIVATION.md shows how.  The rule
// capacity shapes the reports: the cases of tests/e2e/cases-N/ were worked
// out for capacity N and run with --max-rules N; those of cases/ for 485,
// the default, and run without arguments (with --max-rules 485 in a build of
// another default).
//
// Durations differ from run to run, so the number after each time label
// is masked on both sides before comparing.  When the run classifies no
// packet, only the build is timed: then only the build-time labels are masked
// and the summary's other time lines must match exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "support/output_compare.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::firstDifference;
using testsupport::maskTimes;
using testsupport::readFile;

const fs::path kE2eDir = fs::path(SPLAYCLS_SOURCE_DIR) / "tests" / "e2e";
constexpr std::size_t CASES_CAPACITY = 485;  // of the cases in cases/

// Files of expected/ that describe the run rather than being files it writes.
const std::set<std::string> kRunDescriptionFiles = {"stdout.txt", "stderr.txt", "status.txt"};

std::set<std::string> regularFilesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  }
  return names;
}

// One case: its folder under tests/e2e/ and the capacity it was worked out for.
struct Case {
  std::string folder;  // "cases/empty_trace", "cases-8/eight_rules_full"
  std::size_t capacity;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.folder;
}

// The capacity of a folder of cases: "cases" or "cases-N".
std::size_t capacityOf(const std::string& folder) {
  if (folder == "cases") return CASES_CAPACITY;
  return std::stoul(folder.substr(std::string("cases-").size()));
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const auto& group : fs::directory_iterator(kE2eDir)) {
    const std::string folder = group.path().filename().string();
    if (!group.is_directory() || folder.rfind("cases", 0) != 0) continue;
    for (const auto& entry : fs::directory_iterator(group.path())) {
      if (entry.is_directory()) {
        cases.push_back({folder + "/" + entry.path().filename().string(), capacityOf(folder)});
      }
    }
  }
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.folder < b.folder; });
  return cases;
}

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, LeavesExactlyTheExpectedFilesAndConsole) {
  const Case& c = GetParam();
  const fs::path caseDir = kE2eDir / c.folder;
  const fs::path expectedDir = caseDir / "expected";
  ASSERT_TRUE(fs::is_directory(expectedDir)) << expectedDir;

  testsupport::ScratchDir run("e2e-" + caseDir.filename().string());
  std::set<std::string> inputs = regularFilesIn(caseDir);
  inputs.erase("DERIVATION.md");
  for (const std::string& name : inputs) fs::copy_file(caseDir / name, run / name);

  const std::string arguments =
      c.capacity == DEFAULT_MAX_RULES ? "" : "--max-rules " + std::to_string(c.capacity);
  // A run with options checks that both inputs can be read before it starts,
  // with a message of its own; these cases show the run without arguments.
  if (!arguments.empty() &&
      (!inputs.count("MyFilters.txt") || !inputs.count("MyFilters_trace.txt")))
    GTEST_SKIP() << "an input is missing: shown by the run without arguments at capacity "
                 << c.capacity;
  const testsupport::RunResult result = testsupport::runIn(run.path, SPLAYCLS_EXE, 60, arguments);

  std::vector<std::string_view> timeLabels = testsupport::BUILD_TIME_LABELS;
  if (!readFile(expectedDir / "memaccessperpacket.txt").empty()) {
    timeLabels = testsupport::allTimeLabels();
  }

  EXPECT_EQ(result.exitStatus, std::stoi(readFile(expectedDir / "status.txt")));
  const std::string stdoutDiff =
      firstDifference(maskTimes(readFile(expectedDir / "stdout.txt"), timeLabels),
                      maskTimes(result.out, timeLabels));
  EXPECT_TRUE(stdoutDiff.empty()) << "standard output: " << stdoutDiff;
  const std::string stderrDiff = firstDifference(readFile(expectedDir / "stderr.txt"), result.err);
  EXPECT_TRUE(stderrDiff.empty()) << "standard error: " << stderrDiff;

  std::set<std::string> expectedFiles = regularFilesIn(expectedDir);
  for (const std::string& name : kRunDescriptionFiles) expectedFiles.erase(name);
  std::set<std::string> wanted = inputs;
  wanted.insert(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(regularFilesIn(run.path), wanted) << "files in the working directory";

  for (const std::string& name : expectedFiles) {
    if (!fs::exists(run / name)) continue;  // already reported by the file-set check
    std::string expected = readFile(expectedDir / name);
    std::string actual = readFile(run / name);
    if (name == "timeFile.txt") {
      expected = maskTimes(expected, timeLabels);
      actual = maskTimes(actual, timeLabels);
    }
    const std::string diff = firstDifference(expected, actual);
    EXPECT_TRUE(diff.empty()) << name << ": " << diff;
  }
  for (const std::string& name : inputs) {
    EXPECT_EQ(readFile(run / name), readFile(caseDir / name)) << name << " was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.folder;
                           for (char& ch : name) {
                             if (ch == '/' || ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST(TimeMask, ReplacesOnlyTheNumberAfterEachLabel) {
  const std::vector<std::string_view> labels = {"min time classifay: ", "\timesearchtotall:"};
  EXPECT_EQ(maskTimes("\nmin time classifay: 1000.45\nmax time cllasiy: 3\n", labels),
            "\nmin time classifay: <time>\nmax time cllasiy: 3\n");
  EXPECT_EQ(maskTimes("max access splay:8\timesearchtotall:1.5e-05\naverage", labels),
            "max access splay:8\timesearchtotall:<time>\naverage");
  EXPECT_EQ(maskTimes("min time classifay: nan\n", labels), "min time classifay: nan\n");
}

}  // namespace
