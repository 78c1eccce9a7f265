// Runs over an update stream (--updates): a stream of packets only is the
// run of the same packets as a trace, a stream with updates is checked
// packet by packet with --verify, and a stream that cannot be run is
// refused before any output exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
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
const std::string GEN = SPLAYCLS_BINARY_DIR "/splaycls-gen";

// Runs `program` in `dir` with `feed`'s output (or /dev/null) as its input.
RunResult runShell(const fs::path& dir, const std::string& feed, const std::string& arguments,
                   const std::string& program = SPLAYCLS_EXE) {
  return testsupport::runShell(dir, feed, arguments, 300, program);
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The CSV's lines without their `ns` column (the ninth) and anything after it.
std::string withoutTimes(const std::string& csv) {
  std::istringstream in(csv);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::size_t at = 0;
    for (int comma = 0; comma < 8 && at != std::string::npos; ++comma) at = line.find(',', at + 1);
    out += line.substr(0, at) + "\n";
  }
  return out;
}

// The column after `ns`, "" for a line without one.
std::vector<std::string> ruleIds(const std::string& csv) {
  std::istringstream in(csv);
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);) {
    std::size_t at = 0;
    for (int comma = 0; comma < 9 && at != std::string::npos; ++comma) at = line.find(',', at + 1);
    ids.push_back(at == std::string::npos ? "" : line.substr(at + 1));
  }
  return ids;
}

void expectSameRun(const fs::path& expected, const RunResult& expectedRun, const fs::path& actual,
                   const RunResult& actualRun) {
  const std::vector<std::string_view> labels = testsupport::allTimeLabels();
  EXPECT_EQ(expectedRun.err, actualRun.err);
  EXPECT_EQ(testsupport::firstDifference(testsupport::maskTimes(expectedRun.out, labels),
                                         testsupport::maskTimes(actualRun.out, labels)),
            "");
  ASSERT_EQ(namesIn(expected), namesIn(actual));
  for (const std::string& name : testsupport::OUTPUT_FILES) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::firstDifference(
                  testsupport::maskTimes(testsupport::readFile(expected / name), labels),
                  testsupport::maskTimes(testsupport::readFile(actual / name), labels)),
              "");
  }
}

// The sample's trace as a stream, read from a file and through a pipe: the
// 18 files and the console are those of the trace run, times aside, and the
// packets CSV too, but for the IDs of its last column.
TEST(UpdatesRun, AStreamOfPacketsOnlyIsTheRunOfTheSameTrace) {
  struct Case {
    const char* name;
    std::string arguments;
  };
  const Case cases[] = {
      {"full run", "--no-pause"},
      {"batch run", "--no-pause --display none --console summary --verify"},
      {"file order, capacity fit", "--no-pause --rule-order file --max-rules fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("updates-packets");
    fs::copy_file(kSample / FILTER_FILE_NAME, dir / FILTER_FILE_NAME);
    fs::copy_file(kSample / TRACE_FILE_NAME, dir / "stream.txt");
    const std::string common = c.arguments + " --filters " + FILTER_FILE_NAME;
    const RunResult trace =
        runShell(dir.path, "", common + " --trace stream.txt --out trace --packets-csv trace.csv");
    const RunResult file =
        runShell(dir.path, "", common + " --updates stream.txt --out file --packets-csv file.csv");
    const RunResult pipe =
        runShell(dir.path, "cat stream.txt",
                 common + " --updates /dev/stdin --out pipe --packets-csv pipe.csv");
    ASSERT_EQ(trace.exitStatus, 0) << trace.err;
    ASSERT_EQ(file.exitStatus, 0) << file.err;
    ASSERT_EQ(pipe.exitStatus, 0) << pipe.err;
    expectSameRun(dir / "trace", trace, dir / "file", file);
    expectSameRun(dir / "trace", trace, dir / "pipe", pipe);
    const std::string traceCsv = testsupport::readFile(dir / "trace.csv");
    const std::string fileCsv = testsupport::readFile(dir / "file.csv");
    EXPECT_EQ(withoutTimes(traceCsv), withoutTimes(fileCsv));
    EXPECT_EQ(ruleIds(fileCsv), ruleIds(testsupport::readFile(dir / "pipe.csv")));
    EXPECT_EQ(ruleIds(traceCsv).front(), "");
    EXPECT_EQ(ruleIds(fileCsv).front(), "rule_id");
  }
}

// The packets of a generated stream name the rule their header came from
// (the seventh number, its ID): the rule found has that ID whenever no
// better-ranked live rule holds the header too, which the check cannot
// tell; --verify checks every packet against the live rules.
RunResult runGeneratedStream(const fs::path& dir, const fs::path& rules, const std::string& gen,
                             const std::string& arguments) {
  const RunResult made = runShell(
      dir, "", "--rules-from '" + rules.string() + "' --updates " + gen + " --out set", GEN);
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  return runShell(dir / "set", "",
                  "--updates MyFilters_updates.txt --max-rules fit --no-pause --display none "
                  "--console summary --verify " +
                      arguments);
}

TEST(UpdatesRun, GeneratedStreamsPassVerifyAndAPipeGivesTheSameRun) {
  ScratchDir dir("updates-generated");
  const RunResult file =
      runGeneratedStream(dir.path, kSample / FILTER_FILE_NAME, "--ops 4000 --seed 3",
                         "--out file --packets-csv f.csv");
  ASSERT_EQ(file.exitStatus, 0) << file.err;
  EXPECT_NE(file.err.find(" packets checked, 0 mismatches\n"), std::string::npos) << file.err;
  const RunResult pipe = runShell(dir / "set", "cat MyFilters_updates.txt",
                                  "--updates /dev/stdin --max-rules fit --no-pause --display none "
                                  "--console summary --verify --out pipe --packets-csv p.csv");
  ASSERT_EQ(pipe.exitStatus, 0) << pipe.err;
  expectSameRun(dir / "set" / "file", file, dir / "set" / "pipe", pipe);
  EXPECT_EQ(ruleIds(testsupport::readFile(dir / "set" / "f.csv")),
            ruleIds(testsupport::readFile(dir / "set" / "p.csv")));
}

TEST(UpdatesRun, GeneratedStreamsOnTheClassBenchSetsPassVerify) {
  const fs::path shared = testsupport::sharedDataDir();
  if (shared.empty()) GTEST_SKIP() << "../shared/classbench is absent";
  for (const char* name : {"acl1_1K", "fw1_1K", "ipc1_1K"}) {
    const fs::path rules = shared / name / FILTER_FILE_NAME;
    if (!fs::exists(rules)) continue;
    for (const char* order : {"prefix", "file"}) {
      SCOPED_TRACE(std::string(name) + ", " + order);
      ScratchDir dir("updates-classbench");
      const RunResult run = runGeneratedStream(dir.path, rules, "--ops 3000 --seed 5",
                                               std::string("--out run --rule-order ") + order);
      ASSERT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_NE(run.err.find(" packets checked, 0 mismatches\n"), std::string::npos) << run.err;
    }
  }
}

std::size_t packetLines(const fs::path& stream) {
  std::istringstream lines(testsupport::readFile(stream));
  std::size_t packets = 0;
  for (std::string line; std::getline(lines, line);)
    packets += !line.empty() && line[0] != '+' && line[0] != '-';
  return packets;
}

// Every policy takes the same generated stream in its own pass and finds
// what splay finds; each has its update figures in the summary.
TEST(UpdatesRun, AComparisonRunsEveryPolicyOverTheGeneratedStream) {
  ScratchDir dir("updates-compare");
  const RunResult run =
      runGeneratedStream(dir.path, kSample / FILTER_FILE_NAME, "--ops 3000 --seed 4",
                         "--out run --compare --compare-rounds 2 --summary-json s.json");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(
      run.err.find(
          "compare: " + std::to_string(packetLines(dir / "set" / "MyFilters_updates.txt")) +
          " packets, differences from splay: frozen 0, balanced 0, linear 0, list 0, tss 0\n"),
      std::string::npos)
      << run.err;
  const std::string summary = testsupport::readFile(dir / "set" / "s.json");
  for (const char* policy : {"splay", "frozen", "balanced", "linear", "list", "tss"}) {
    SCOPED_TRACE(policy);
    const std::string key = std::string("\"") + policy + "\": {";
    const std::size_t at = summary.find(key, summary.find("\"compare\": {"));
    ASSERT_NE(at, std::string::npos);
    const std::size_t next = summary.find("\"rounds\": [", at);
    EXPECT_NE(summary.substr(at, next - at).find("\"updates\": {"), std::string::npos);
  }
}

// A stream that cannot be run is refused before anything is written: the
// command line with status 2, the stream's content with status 1, the
// console then showing only "start".
TEST(UpdatesRun, AStreamThatCannotBeRunIsRefusedBeforeAnyOutput) {
  const std::string rule =
      "@10.1.0.0/16\t1.2.3.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n";
  struct Case {
    const char* name;
    std::string stream;
    std::string arguments;
    int status;
    std::string err;  // its first line, or what it starts with
  };
  const Case cases[] = {
      {"a trace beside the stream", "- 1\n", "--trace MyFilters_trace.txt", 2,
       "splaycls: options '--trace' and '--updates' exclude each other: the update stream holds "
       "the packets"},
      {"a bad token", "1 2 3 4 6 0 0\n- 1\n+ " + rule.substr(0, 20) + "x\n", "", 1,
       "stream.txt: line 3 (insertion), field 2 (destination address): bad token \"1.2.3.0x\": "
       "expected four dotted octets 0-255, \"/\" and a length 0-32"},
      {"an ID deleted twice", "- 7\n1 2 3 4 6 0 0\n- 7\n", "", 1,
       "stream.txt: line 3 (deletion), ID 7: rule 7 was deleted before this line"},
      {"more slots than the capacity", "+ " + rule + "- 486\n+ " + rule, "", 1,
       "stream.txt: the filter file's 485 rules and the 2 insertions need 487 rule slots, but at "
       "most 485 are supported; run with --max-rules 487 or --max-rules fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("updates-refused");
    fs::copy_file(kSample / FILTER_FILE_NAME, dir / FILTER_FILE_NAME);
    fs::copy_file(kSample / TRACE_FILE_NAME, dir / TRACE_FILE_NAME);
    testsupport::writeFile(dir / "stream.txt", c.stream);
    const RunResult run =
        runShell(dir.path, "", "--updates stream.txt --out out --no-pause " + c.arguments);
    EXPECT_EQ(run.exitStatus, c.status);
    // With --out the stream is named by its absolute path.
    const std::string named = c.status == 1 ? (dir.path / "").string() + c.err : c.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), named);
    EXPECT_EQ(run.out, c.status == 1 ? "start" : "");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// With --max-rules fit the capacity is the rule slots the run needs: a
// repetition report has a line for every slot, the insertions' included.
TEST(UpdatesRun, FitMakesRoomForEveryInsertion) {
  ScratchDir dir("updates-fit");
  fs::copy_file(kSample / FILTER_FILE_NAME, dir / FILTER_FILE_NAME);
  const std::string rule =
      "@10.1.0.0/16\t1.2.3.0/24\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n";
  testsupport::writeFile(dir / "stream.txt",
                         "+ " + rule + "- 1\n+ " + rule + "167837697 16909056 7 80 6 0 0\n");
  const RunResult run = runShell(dir.path, "",
                                 "--updates stream.txt --max-rules fit --no-pause --verify "
                                 "--summary-json s.json --packets-csv p.csv");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "verify: 1 packets checked, 0 mismatches\n");
  const std::string report = testsupport::readFile(dir / "numberOfRepeatRuleFilesp.txt");
  EXPECT_NE(report.find("\nRule 487 : "), std::string::npos);
  EXPECT_EQ(report.find("\nRule 488 : "), std::string::npos);
  // The packet's rule: of the two equal insertions, the earlier one, ID 486
  // at slot 485, as a tie goes to the earlier ID.
  const std::string csv = testsupport::readFile(dir / "p.csv");
  EXPECT_EQ(ruleIds(csv).back(), "486");
  EXPECT_NE(csv.find("\n1,R485,"), std::string::npos) << csv;
}

}  // namespace
