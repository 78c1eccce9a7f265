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
#include "tools/gen_support.h"

namespace {

using namespace gentest;

bool matchesAnyRule(const Workload& w, const packetHeader& p) {
  for (std::size_t k = 0; k < w.src.size(); ++k)
    if (contains(w, k, p)) return true;
  return false;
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

TEST(Generator, LinksAtOutputNamesAreReplacedNotWrittenThrough) {
  expectLinksReplaced("--rules 20 --seed 3 --out o", {FILTER_FILE_NAME, TRACE_FILE_NAME},
                      [](const fs::path&) {});
  expectLinksReplaced("--rules-from rules.txt --packets 50 --out o", {TRACE_FILE_NAME},
                      [](const fs::path& dir) {
                        testsupport::writeFile(dir / "rules.txt",
                                               "@1.2.3.0/24\t4.5.6.0/24\t0 : 65535\t80 : 80\t"
                                               "0x06/0xFF\t0x0000/0x0000\t\n");
                      });
}

// A file that cannot take its name says why, and leaves no part behind.
TEST(Generator, AnOutputThatCannotTakeItsNameLeavesNoPart) {
  ScratchDir dir("gen-failed-write");
  fs::create_directories(dir / "o" / TRACE_FILE_NAME);
  const RunResult run = runGen(dir.path, "--rules 9 --out o");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("cannot write 'o/" + std::string(TRACE_FILE_NAME) + "': Is a directory"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "o" / (std::string(TRACE_FILE_NAME) + ".part")));
  EXPECT_FALSE(fs::exists(dir / "o" / (std::string(FILTER_FILE_NAME) + ".part")));
}

// The console names each option's value as the run took it.
TEST(Generator, TheConsoleEchoesTheValuesTaken) {
  struct Case {
    std::string args;
    std::string echoed;
  };
  const std::vector<Case> cases = {
      {"--miss -0", "locality low, miss 0, seed 1)"},
      {"--miss 0.50 --locality none", "locality none, miss 0.5, seed 1)"},
      {"--flows 7 --zipf 0", "(flows 7, zipf 0, locality none, miss 0, seed 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScratchDir dir("gen-echo");
    const RunResult run = runGen(dir.path, "--rules 5 " + c.args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find(c.echoed), std::string::npos) << run.out;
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
      {"--locality steadier", "--locality"},
      {"--flows 0", "--flows"},
      {"--flows 10000001", "--flows"},
      {"--flows 1e3", "--flows"},
      {"--zipf -1", "--zipf"},
      {"--zipf -0", "--zipf"},
      {"--zipf nan", "--zipf"},
      {"--zipf inf", "--zipf"},
      {"--zipf 1,5", "--zipf"},
      {"--zipf ''", "--zipf"},
      {"--name ''", "--name"},
      {"--name a/b", "--name"},
      {"--name .", "--name"},
      {"--name ..", "--name"},
      {"--rules-from ''", "--rules-from"},
      {"--from-pcap ''", "--from-pcap"},
      {"--rules 5 --rules-from MyFilters.txt", "--rules does not apply with --rules-from"},
      {"--from-pcap c.pcap --rules 5", "--rules does not apply"},
      {"--from-pcap c.pcap --rules-from f", "--rules-from does not apply"},
      {"--from-pcap c.pcap --packets 5", "--packets does not apply"},
      {"--from-pcap c.pcap --seed 5", "--seed does not apply"},
      {"--from-pcap c.pcap --locality high", "--locality does not apply"},
      {"--from-pcap c.pcap --miss 0.5", "--miss does not apply"},
      {"--from-pcap c.pcap --flows 5", "--flows does not apply"},
      {"--from-pcap c.pcap --zipf 1", "--zipf does not apply"},
      {"--bogus 3", "unknown option '--bogus'"},
      {"--rules 5 --bogus", "unknown option '--bogus'"},
      {"--version --bogus", "unknown option '--bogus'"},
      {"--help -x", "unknown option '-x'"},
      {"stray", "unexpected argument 'stray'"},
  };
  for (const Case& c : cases) expectRefusedWithStatusTwo(c.args, c.mentioned);
}

TEST(Generator, HelpShowsEveryOptionWithItsDefault) {
  ScratchDir dir("gen-help");
  const RunResult run = runGen(dir.path, "--help");
  EXPECT_EQ(run.exitStatus, 0);
  for (const char* text :
       {"--rules",     "485",        "--packets",     "10 per rule",    "--seed",
        "default 1",   "--locality", "default low",   "steady",         "--miss",
        "default 0",   "--flows",    "10000000",      "--zipf",         "--rules-from",
        "--from-pcap", "--name",     "NAME_trace",    "--out",          "default .",
        "--help",      "--version",  "--max-rules N", "--max-rules fit"})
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

namespace {

// The bytes of a few small outputs, by their SHA-256.  The first four were
// taken from the generator before the working set, the steady preset and the
// other trace sources existed: a command line without those options must
// write exactly what it wrote then.  The last ones pin the new options, whose
// floating-point weights are computed so that every machine agrees.
TEST(Generator, OutputBytesOfASeedArePinned) {
  struct Case {
    std::string args;
    std::string rulesSha256;
    std::string traceSha256;
  };
  const std::vector<Case> cases = {
      {"--rules 20 --packets 300 --locality high --seed 3",
       "2cd0cfa235c02cc0b51733f0c55dda618413c348ab90a896db1bc6cc742d396b",
       "8f2cb7a7d02c72ea4c1a2edacf43fc9e81bb4dc830fd2427902f5a00651bd55d"},
      {"--rules 600 --packets 500 --seed 5 --miss 0.1",
       "6498ded908c70ab25241b11f8046daa47e4f1eb16b01a909828f0b02b354b7f6",
       "03a1ce223b3390cd73e952116b3f98a6b1fcc1e3c1a33411e2d5c68b6737ad6d"},
      {"--rules 8 --packets 100 --locality none --seed 18446744073709551615",
       "6dbe3a09082b85a6177a127de5f60993dd42229b95aefa4b615cedd421eae19a",
       "de710c91d58b14383fdc354f3d1afc7c5b8749c5159a42bf8f288affbe6adf7b"},
      {"--rules 40 --packets 400 --miss 0.5 --seed 0",
       "51f7dc174a663168f4334de0dd4604768d50ca94c66271dae363007c58e9da6b",
       "d424b8734a7e68b41c8db6e23508bd777d13bca806adc33ef94bdcf65bc71b44"},
      {"--rules 30 --flows 50 --zipf 1.1 --packets 400 --seed 2",
       "04a041e0eeae041f1ce1aa24cb1869964279eef356e40e533a9b4f1450428922",
       "6c3564f14fe53cdb521f8f4ce901cddd5843e3dbe553c22c4d9f0edaae819fea"},
      {"--rules 30 --packets 300 --locality steady --seed 6",
       "744cd5a89e77e6539f99d23b2715d237303d6373584fea80d8923c28b42939fb",
       "cb80150e13bccea9e333660a01f14b5ed0e76ea53dcd4d703b6ca76078c814e0"},
      {"--rules 25 --flows 40 --zipf 0.7 --locality high --miss 0.2 --packets 500 --seed 8",
       "268fc64ed3c3f3c0af163153efe906ff71edb9df3dfbe3fc76691a87a09c601e",
       "f01997650567d8ef8be48037c02ee137172b4dcd5576adac5669133fb1efe697"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScratchDir dir("gen-golden");
    ASSERT_EQ(runGen(dir.path, c.args).exitStatus, 0);
    EXPECT_EQ(digestFile((dir / FILTER_FILE_NAME).string()).sha256, c.rulesSha256);
    EXPECT_EQ(digestFile((dir / TRACE_FILE_NAME).string()).sha256, c.traceSha256);
  }
}

// ClassBench's naming: NAME and NAME_trace, which the program reads by its
// --filters and --trace options.
TEST(Generator, NameWritesNameAndNameTraceThatTheProgramReads) {
  ScratchDir dir("gen-name");
  ScratchDir plain("gen-name-plain");
  ASSERT_EQ(runGen(dir.path, "--rules 12 --seed 4 --name acl_mine --out sets").exitStatus, 0);
  ASSERT_EQ(runGen(plain.path, "--rules 12 --seed 4").exitStatus, 0);
  EXPECT_EQ(readFile(dir / "sets/acl_mine"), readFile(plain / FILTER_FILE_NAME));
  EXPECT_EQ(readFile(dir / "sets/acl_mine_trace"), readFile(plain / TRACE_FILE_NAME));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sets"), fs::directory_iterator()), 2);
  const RunResult run = testsupport::runIn(
      dir / "sets", SPLAYCLS_EXE, 60,
      "--filters acl_mine --trace acl_mine_trace --out run --console summary --no-pause");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(lines(readFile(dir / "sets/run/memaccessperpacket.txt")).size(), 120u);
}

}  // namespace
