// splaycls-gen --rules-from: traces drawn from a filter file that the
// generator did not write, checked with the program's own reader.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/gen_support.h"

namespace {

using namespace gentest;

// Reads `rulesFile` back with the program's reader, and the trace that
// --rules-from wrote from it; the packets name rules in file order.
Workload drawFrom(const ScratchDir& dir, const std::string& rulesFile, const std::string& args) {
  const RunResult run = runGen(dir.path, "--rules-from " + rulesFile + " --out drawn " + args);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir / "drawn" / FILTER_FILE_NAME)) << "only the trace is written";
  Workload w;
  readRuleText(readFile(dir / rulesFile), w);
  w.packets = readTraceText(readFile(dir / "drawn" / TRACE_FILE_NAME));
  return w;
}

// Every packet lies inside the rule its seventh number names, or names the
// rule count as a header drawn at random; returns the rules named.
std::set<std::uint32_t> checkEveryHeaderInsideItsRule(const Workload& w) {
  std::set<std::uint32_t> named;
  for (std::size_t i = 0; i < w.packets.size(); ++i) {
    const packetHeader& p = w.packets[i];
    EXPECT_EQ(p.extra1, 0u);
    if (p.extra2 == w.src.size()) continue;
    if (p.extra2 > w.src.size() || !contains(w, p.extra2, p)) {
      ADD_FAILURE() << "packet " << i << " " << p.srcIp << " " << p.desIp << " " << p.sp << " "
                    << p.dp << " " << p.protocol << " is not inside rule " << p.extra2;
      break;
    }
    named.insert(p.extra2);
  }
  return named;
}

// The generator's own rules read back give the very trace it wrote with
// them, for every way of drawing it.
TEST(GeneratorRulesFrom, OwnRulesGiveTheOwnTrace) {
  for (const std::string options :
       {"--packets 3000 --locality high", "--packets 2000 --locality none --miss 0.3",
        "--flows 200 --zipf 1.2 --locality steady --packets 4000", "--seed 8"}) {
    SCOPED_TRACE(options);
    ScratchDir dir("gen-from-own");
    ASSERT_EQ(runGen(dir.path, "--rules 250 " + options).exitStatus, 0);
    const RunResult run =
        runGen(dir.path, "--rules-from MyFilters.txt --out again --name other " + options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(readFile(dir / "again/other_trace") == readFile(dir / TRACE_FILE_NAME));
    EXPECT_NE(run.out.find("read 250 rules from MyFilters.txt; wrote "), std::string::npos)
        << run.out;
  }
}

// Forms the generator itself never writes, all accepted by the program: no
// "@", upper-case hex, a mask of 0x00 on a named protocol (any protocol),
// address bits past the prefix, CRLF line ends, a rule over two lines, and a
// reversed port range, which holds no header and is never drawn from.
TEST(GeneratorRulesFrom, HandWrittenRulesHoldTheirHeaders) {
  ScratchDir dir("gen-from-hand");
  testsupport::writeFile(dir / "hand.txt",
                         "10.1.2.3/16 192.168.7.9/24 1024 : 65535 80 : 80 0x06/0xFF x\r\n"
                         "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x2F/0xff\t-\r\n"
                         "@1.2.3.4/32 5.6.7.8/32 53 : 53 9 : 7 0x11/0xFF 0x0000/0x0000\n"
                         "@172.16.0.0/12 10.0.0.0/8 7 : 7\n  100 : 200 0x06/0x00 flags\n");
  const Workload w = drawFrom(dir, "hand.txt", "--packets 4000 --locality none");
  ASSERT_EQ(w.src.size(), 4u);
  ASSERT_EQ(w.packets.size(), 4000u);
  EXPECT_EQ(checkEveryHeaderInsideItsRule(w), (std::set<std::uint32_t>{0, 1, 3}));
  // Beyond what the program's reader says of the rules: the bits past /16
  // were dropped, upper-case hex kept its value, and a 0x00 mask spans 0-255.
  for (const packetHeader& p : w.packets) {
    EXPECT_TRUE(p.extra2 != 0 || p.srcIp >> 16 == (10u << 8 | 1u)) << p.srcIp;
    EXPECT_TRUE(p.extra2 != 1 || p.protocol == 0x2fu) << p.protocol;
    EXPECT_TRUE(p.extra2 != 3 || p.protocol == 0 || p.protocol == 255) << p.protocol;
  }
}

// A filter file that the program would refuse is refused here too, with
// status 1 and the file, rule, field and token named; nothing is written.
TEST(GeneratorRulesFrom, BadFilesExitOneNamingFileRuleAndToken) {
  const std::string good = "@1.2.3.0/24 4.5.6.0/24 0 : 65535 80 : 80 0x06/0xFF 0x0000/0x0000\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {good + "@1.2.3.256/24 4.5.6.0/24 0 : 65535 80 : 80 0x06/0xFF 0\n",
       "rules.txt: rule 2, field 1 (source address): bad token \"@1.2.3.256/24\""},
      {"1.2.3.0/33 4.5.6.0/24 0 : 65535 80 : 80 0x06/0xFF 0\n",
       "rule 1, field 1 (source address): bad token \"1.2.3.0/33\""},
      {"1.2.3.0/24 4.5.6/24 0 : 65535 80 : 80 0x06/0xFF 0\n",
       "rule 1, field 2 (destination address): bad token \"4.5.6/24\""},
      {good + good + "1.2.3.0/24 4.5.6.0/24 0 : 65536 80 : 80 0x06/0xFF 0\n",
       "rule 3, field 5 (last source port): bad token \"65536\": expected an unsigned decimal "
       "number 0-65535"},
      {"1.2.3.0/24 4.5.6.0/24 0 : 65535 -80 : 80 0x06/0xFF 0\n",
       "rule 1, field 6 (first destination port): bad token \"-80\""},
      {"1.2.3.0/24 4.5.6.0/24 0 : 65535 80 : 8O 0x06/0xFF 0\n",
       "rule 1, field 8 (last destination port): bad token \"8O\""},
      {"1.2.3.0/24 4.5.6.0/24 0 : 65535 80 : 80 0x06/0xF0 0\n",
       "rule 1, field 9 (protocol): bad token \"0x06/0xF0\""},
      {"1.2.3.0/24 4.5.6.0/24 0 : 65535 80 : 80 0x6/0xFF 0\n",
       "rule 1, field 9 (protocol): bad token \"0x6/0xFF\""},
      {"1.2.3.0/24 4.5.6.0/24 0 : 65535 80 : 80 0xg6/0xFF 0\n", "bad token \"0xg6/0xFF\""},
      {"1.2.3.0/24 4.5.6.0/24 " + std::string(70, '0') + "1 : 2 80 : 80 0x06/0xFF 0\n",
       "rule 1, field 3 (first source port): bad token \"" + std::string(64, '0') +
           "...\": longer than any valid token (64 bytes)"},
      {std::string("1.2.3.0/24\x01 4.5.6.0/24 0 : 1 80 : 80 0x06/0xFF 0\n"),
       "bad token \"1.2.3.0/24\\x01\""},
      {good + "1.2.3.0/24 4.5.6.0/24 0 : 65535\n",
       "rule 2, field 6 (first destination port): missing token: the file ends after 5 of the "
       "rule's 10 tokens"},
      {"", "rules.txt: no rule in the file"},
      {" \n\t\n", "rules.txt: no rule in the file"},
      {"@1.2.3.0/24 4.5.6.0/24 9 : 1 80 : 80 0x06/0xFF 0\n",
       "rules.txt: no rule can hold a header: every port range is reversed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDir dir("gen-from-bad");
    testsupport::writeFile(dir / "rules.txt", c.text);
    const RunResult run = runGen(dir.path, "--rules-from rules.txt --out drawn");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("splaycls-gen: " + std::string(c.text.empty() ? "" : "rules.txt")),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir / "drawn"));
  }
}

TEST(GeneratorRulesFrom, UnreadableFilesAndTheInputItselfAreRefused) {
  ScratchDir dir("gen-from-unreadable");
  fs::create_directories(dir / "folder");
  for (const std::string name : {"missing.txt", "folder"}) {
    SCOPED_TRACE(name);
    const RunResult run = runGen(dir.path, "--rules-from " + name);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("cannot read '" + name + "'"), std::string::npos) << run.err;
  }
  const std::string rules = "@1.2.3.0/24 4.5.6.0/24 0 : 65535 80 : 80 0x06/0xFF 0\n";
  testsupport::writeFile(dir / TRACE_FILE_NAME, rules);
  const RunResult run = runGen(dir.path, "--rules-from MyFilters_trace.txt");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("is the input file; it is not written over"), std::string::npos)
      << run.err;
  EXPECT_EQ(readFile(dir / TRACE_FILE_NAME), rules);
}

// Every shared ClassBench set gets traces of any skew, each header inside its
// source rule by a plain scan, the seventh number its 0-based line.
TEST(GeneratorRulesFrom, ClassBenchSetsGetTracesInsideTheirRules) {
  if (testsupport::sharedDataDir().empty())
    GTEST_SKIP() << "no shared ClassBench data beside the project";
  const std::vector<fs::path> sets = sharedClassBenchSets();
  ASSERT_FALSE(sets.empty());
  for (const fs::path& set : sets) {
    for (const std::string options :
         {"--packets 20000",
          "--flows 2000 --zipf 1 --locality steady --miss 0.05 --packets 20000"}) {
      SCOPED_TRACE(set.filename().string() + " " + options);
      ScratchDir dir("gen-from-classbench");
      const std::string rules = (set / FILTER_FILE_NAME).string();
      const RunResult run = runGen(dir.path, "--rules-from '" + rules + "' --seed 3 " + options);
      ASSERT_EQ(run.exitStatus, 0) << run.err;
      Workload w;
      readRuleText(readFile(rules), w);
      w.packets = readTraceText(readFile(dir / TRACE_FILE_NAME));
      ASSERT_EQ(w.packets.size(), 20000u);
      EXPECT_GT(checkEveryHeaderInsideItsRule(w).size(), 1u);
    }
  }
}

}  // namespace
