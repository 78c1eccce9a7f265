// splaycls-gen, run as a program: the files it writes, read back through the
// experiment's own readers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "input/input.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::ScratchDir;

const std::string GEN_EXE = SPLAYCLS_BINARY_DIR "/splaycls-gen";

RunResult runGen(const fs::path& dir, const std::string& args) {
  return testsupport::runIn(dir, GEN_EXE, 60, args);
}

struct Workload {
  std::vector<Rule> src;
  std::vector<Rule> des;
  std::vector<packetHeader> packets;
};

// Generates into `dir` and reads both files back; fails the test on any error.
Workload generateAndRead(const ScratchDir& dir, const std::string& args) {
  const RunResult run = runGen(dir.path, args);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  Workload w;
  // The program's reader is given the run's capacity, so a larger set is
  // read back in pieces of that many lines.
  std::istringstream lines(readFile(dir / FILTER_FILE_NAME));
  for (std::string line, piece; lines.good();) {
    std::size_t count = 0;
    for (piece.clear(); count < ruleCapacity.rules && std::getline(lines, line); ++count)
      piece += line + "\n";
    std::istringstream rules(piece);
    std::vector<Rule> src, des;
    EXPECT_EQ(readRules(rules, src, des), "");
    w.src.insert(w.src.end(), src.begin(), src.end());
    w.des.insert(w.des.end(), des.begin(), des.end());
  }
  std::istringstream trace(readFile(dir / TRACE_FILE_NAME));
  EXPECT_EQ(readPackets(trace, w.packets), "");
  return w;
}

bool contains(const Workload& w, std::size_t k, const packetHeader& p) {
  const Rule& s = w.src[k];
  const Rule& d = w.des[k];
  const bool anyProtocol = s.protocolMask == 0;
  return s.low <= p.srcIp && p.srcIp <= s.high && d.low <= p.desIp && p.desIp <= d.high &&
         static_cast<std::uint32_t>(s.spLow) <= p.sp &&
         p.sp <= static_cast<std::uint32_t>(s.spHigh) &&
         static_cast<std::uint32_t>(d.dpLow) <= p.dp &&
         p.dp <= static_cast<std::uint32_t>(d.dpHigh) &&
         (anyProtocol || p.protocol == static_cast<std::uint32_t>(s.protocol));
}

bool matchesAnyRule(const Workload& w, const packetHeader& p) {
  for (std::size_t k = 0; k < w.src.size(); ++k)
    if (contains(w, k, p)) return true;
  return false;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Generator, OutputParsesBackWithTheRequestedCounts) {
  struct Case {
    std::string args;
    std::size_t rules;
    std::size_t packets;
  };
  const std::vector<Case> cases = {
      {"", 485, 4850},
      {"--rules 7", 7, 70},
      {"--rules 1 --packets 25 --locality high", 1, 25},
      {"--rules=300 --packets=0", 300, 0},
      {"--rules 50 --packets 1234 --miss 0.5 --locality none", 50, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScratchDir dir("gen-counts");
    const Workload w = generateAndRead(dir, c.args);
    EXPECT_EQ(w.src.size(), c.rules);
    EXPECT_EQ(w.des.size(), c.rules);
    EXPECT_EQ(w.packets.size(), c.packets);
  }
}

TEST(Generator, LinesHaveTheExactFileFormat) {
  ScratchDir dir("gen-format");
  ASSERT_EQ(runGen(dir.path, "--rules 200 --miss 0.2").exitStatus, 0);
  const std::string octets = R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}/\d{1,2})";
  const std::regex ruleLine("@" + octets + "\t" + octets +
                            "\t\\d+ : \\d+\t\\d+ : \\d+\t(0x00/0x00|0x[0-9a-f]{2}/0xFF)"
                            "\t0x0000/0x0000\t");
  const std::regex packetLine(R"(\d+\t\d+\t\d+\t\d+\t\d+\t0\t\d+)");
  const std::string rules = readFile(dir / FILTER_FILE_NAME);
  const std::string trace = readFile(dir / TRACE_FILE_NAME);
  ASSERT_EQ(rules.back(), '\n');
  ASSERT_EQ(trace.back(), '\n');
  for (const std::string& line : lines(rules))
    EXPECT_TRUE(std::regex_match(line, ruleLine)) << line;
  for (const std::string& line : lines(trace))
    EXPECT_TRUE(std::regex_match(line, packetLine)) << line;
}

TEST(Generator, EveryHeaderLiesInsideTheRuleItNames) {
  for (const std::string locality : {"none", "low", "high"}) {
    SCOPED_TRACE(locality);
    ScratchDir dir("gen-corners");
    const Workload w =
        generateAndRead(dir, "--rules 400 --packets 4000 --miss 0 --locality " + locality);
    ASSERT_EQ(w.packets.size(), 4000u);
    for (const packetHeader& p : w.packets) {
      ASSERT_LT(p.extra2, w.src.size());
      EXPECT_EQ(p.extra1, 0u);
      EXPECT_TRUE(contains(w, p.extra2, p))
          << "packet " << p.srcIp << " " << p.desIp << " " << p.sp << " " << p.dp << " "
          << p.protocol << " rule " << p.extra2;
    }
  }
}

TEST(Generator, RandomHeadersNameNoRuleAndMostlyMatchNone) {
  ScratchDir dir("gen-miss");
  const Workload all = generateAndRead(dir, "--miss 1 --packets 2000");
  std::size_t unmatched = 0;
  for (const packetHeader& p : all.packets) {
    EXPECT_EQ(p.extra2, all.src.size());
    if (!matchesAnyRule(all, p)) ++unmatched;
  }
  EXPECT_GT(unmatched, all.packets.size() / 2);

  ScratchDir mixed("gen-miss-mixed");
  const Workload w = generateAndRead(mixed, "--miss 0.3 --packets 10000 --locality none");
  std::size_t random = 0;
  for (const packetHeader& p : w.packets) {
    if (p.extra2 == w.src.size())
      ++random;
    else
      EXPECT_TRUE(contains(w, p.extra2, p));
  }
  EXPECT_GT(random, 2500u);
  EXPECT_LT(random, 3500u);
}

TEST(Generator, SeedsReproduceAndDiffer) {
  ScratchDir first("gen-seed-a");
  ScratchDir again("gen-seed-b");
  ScratchDir other("gen-seed-c");
  ASSERT_EQ(runGen(first.path, "--seed 42 --miss 0.1").exitStatus, 0);
  ASSERT_EQ(runGen(again.path, "--seed 42 --miss 0.1").exitStatus, 0);
  ASSERT_EQ(runGen(other.path, "--seed 43 --miss 0.1").exitStatus, 0);
  for (const char* name : {FILTER_FILE_NAME, TRACE_FILE_NAME}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(first / name), readFile(again / name));
    EXPECT_NE(readFile(first / name), readFile(other / name));
  }
}

TEST(Generator, TraceOptionsLeaveTheRulesOfASeedUnchanged) {
  ScratchDir base("gen-rules-a");
  ScratchDir varied("gen-rules-b");
  ASSERT_EQ(runGen(base.path, "--seed 9").exitStatus, 0);
  ASSERT_EQ(runGen(varied.path, "--seed 9 --packets 77 --locality high --miss 0.5").exitStatus, 0);
  EXPECT_EQ(readFile(base / FILTER_FILE_NAME), readFile(varied / FILTER_FILE_NAME));
  EXPECT_NE(readFile(base / TRACE_FILE_NAME), readFile(varied / TRACE_FILE_NAME));
}

// Share of packets identical to the packet before them.
double repeatShare(const std::vector<packetHeader>& packets) {
  std::size_t repeats = 0;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    const packetHeader& a = packets[i - 1];
    const packetHeader& b = packets[i];
    repeats += a.srcIp == b.srcIp && a.desIp == b.desIp && a.sp == b.sp && a.dp == b.dp &&
               a.protocol == b.protocol && a.extra2 == b.extra2;
  }
  return static_cast<double>(repeats) / static_cast<double>(packets.size());
}

TEST(Generator, HighLocalityRepeatsHeadersAndNoneRarelyDoes) {
  ScratchDir none("gen-loc-none");
  ScratchDir high("gen-loc-high");
  EXPECT_LT(repeatShare(generateAndRead(none, "--locality none").packets), 0.02);
  EXPECT_GT(repeatShare(generateAndRead(high, "--locality high").packets), 0.5);
}

TEST(Generator, RulesMixTheUsualFieldClasses) {
  ScratchDir dir("gen-mix");
  const Workload w = generateAndRead(dir, "");
  std::map<int, int> srcLengths;
  std::map<std::pair<int, int>, int> dstPorts;
  std::map<int, int> protocols;  // -1 for any protocol
  for (std::size_t k = 0; k < w.src.size(); ++k) {
    ++srcLengths[w.src[k].prefixLen];
    ++dstPorts[{w.des[k].dpLow, w.des[k].dpHigh}];
    ++protocols[w.src[k].protocolMask == 0 ? -1 : w.src[k].protocol];
  }
  for (int len : {32, 24, 16, 8, 0}) EXPECT_GT(srcLengths[len], 0) << "/" << len;
  EXPECT_GT((dstPorts[{0, 65535}]), 0);
  EXPECT_GT((dstPorts[{1024, 65535}]), 0);
  EXPECT_GT((dstPorts[{80, 80}]), 0);
  for (int protocol : {6, 17, 1, -1}) EXPECT_GT(protocols[protocol], 0) << protocol;
}

TEST(Generator, OutCreatesTheDirectory) {
  ScratchDir dir("gen-out");
  ASSERT_EQ(runGen(dir.path, "--rules 3 --out nested/run").exitStatus, 0);
  EXPECT_EQ(lines(readFile(dir / "nested/run" / FILTER_FILE_NAME)).size(), 3u);
  EXPECT_EQ(lines(readFile(dir / "nested/run" / TRACE_FILE_NAME)).size(), 30u);
  EXPECT_FALSE(fs::exists(dir / FILTER_FILE_NAME));
}

TEST(Generator, UnwritableOutputExitsOneWithAMessage) {
  ScratchDir dir("gen-unwritable");
  testsupport::writeFile(dir / "plain-file", "x");
  fs::create_directories(dir / "blocked" / FILTER_FILE_NAME);
  for (const std::string out : {"plain-file", "plain-file/sub", "blocked"}) {
    SCOPED_TRACE(out);
    const RunResult run = runGen(dir.path, "--out " + out);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(out), std::string::npos) << run.err;
  }
}

TEST(Generator, BadOptionsExitTwoWithAMessageAndWriteNothing) {
  struct Case {
    std::string args;
    std::string mentioned;
  };
  const std::vector<Case> cases = {
      {"--rules 0", "--rules"},
      {"--rules abc", "--rules"},
      {"--rules -5", "--rules"},
      {"--rules 99999999999999999999999", "--rules"},
      {"--packets 1.5", "--packets"},
      {"--seed", "--seed"},
      {"--locality medium", "--locality"},
      {"--miss 1.5", "--miss"},
      {"--miss -0.1", "--miss"},
      {"--miss nan", "--miss"},
      {"--out ''", "--out"},
      {"--out=", "'--out' needs a value"},
      {"--rules 5 --seed", "'--seed' needs a value"},
      {"--bogus 3", "unknown option '--bogus'"},
      {"--rules 5 --bogus", "unknown option '--bogus'"},
      {"--version --bogus", "unknown option '--bogus'"},
      {"--help -x", "unknown option '-x'"},
      {"stray", "unexpected argument 'stray'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScratchDir dir("gen-bad");
    const RunResult run = runGen(dir.path, c.args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find(c.mentioned), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Usage: splaycls-gen"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(fs::is_empty(dir.path));
  }
}

TEST(Generator, HelpShowsEveryOptionWithItsDefault) {
  ScratchDir dir("gen-help");
  const RunResult run = runGen(dir.path, "--help");
  EXPECT_EQ(run.exitStatus, 0);
  for (const char* text : {"--rules", "485", "--packets", "10 per rule", "--seed", "default 1",
                           "--locality", "default low", "--miss", "default 0", "--out", "default .",
                           "--help", "--version", "--max-rules N", "--max-rules fit"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(Generator, VersionPrintsOneLineAndWritesNothing) {
  ScratchDir dir("gen-version");
  const RunResult run = runGen(dir.path, "--version");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex(R"(splaycls-gen \d+\.\d+\.\d+( \(git \S+\))?\n)")))
      << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// Share of distinct values among `values`.
template <typename T>
double distinctShare(const std::vector<T>& values) {
  return static_cast<double>(std::set<T>(values.begin(), values.end()).size()) /
         static_cast<double>(values.size());
}

// At 100,000 rules the address and port pools have grown with the set: all
// rules differ (measured share 1.0), and the source and destination prefixes
// are as varied as in small sets (measured 0.45 and 0.47 distinct).
TEST(Generator, LargeSetsStayVariedAndReadBack) {
  ScratchDir dir("gen-large");
  const Workload w = generateAndRead(dir, "--rules 100000 --packets 100000");
  ASSERT_EQ(w.src.size(), 100000u);
  ASSERT_EQ(w.packets.size(), 100000u);
  EXPECT_GE(distinctShare(lines(readFile(dir / FILTER_FILE_NAME))), 0.99);
  std::vector<std::string> sources;
  std::vector<std::string> destinations;
  for (std::size_t k = 0; k < w.src.size(); ++k) {
    sources.push_back(w.src[k].prefixBits);
    destinations.push_back(w.des[k].prefixBits);
  }
  EXPECT_GE(distinctShare(sources), 0.3);
  EXPECT_GE(distinctShare(destinations), 0.3);
  for (const packetHeader& p : w.packets) {
    ASSERT_LT(p.extra2, w.src.size());
    ASSERT_TRUE(contains(w, p.extra2, p)) << "rule " << p.extra2;
  }
}

TEST(Generator, BundledSampleIsTheDefaultOutput) {
  ScratchDir dir("gen-sample");
  ASSERT_EQ(runGen(dir.path, "").exitStatus, 0);
  const fs::path sample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";
  for (const char* name : {FILTER_FILE_NAME, TRACE_FILE_NAME}) {
    SCOPED_TRACE(name);
    const std::string bundled = readFile(sample / name);
    ASSERT_FALSE(bundled.empty());
    EXPECT_TRUE(readFile(dir / name) == bundled) << "regenerate with: cd examples/sample && "
                                                    "../../build/splaycls-gen";
  }
}

}  // namespace
