// splaycls-gen --updates: the initial filter file and the stream beside it,
// read back with the program's readers and replayed against a model of the
// rules live at each line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tools/gen_support.h"

namespace {

using namespace gentest;

constexpr const char* UPDATES_FILE_NAME = "MyFilters_updates.txt";

// A rule as the program reads it; the protocol counts only under its mask.
using RuleKey = std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t,
                           std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t, std::int32_t>;

RuleKey keyOf(const Rule& s, const Rule& d) {
  return {s.low,
          s.high,
          s.prefixLen,
          d.low,
          d.high,
          d.prefixLen,
          s.spLow,
          s.spHigh,
          d.dpLow,
          d.dpHigh,
          s.protocolMask == 0 ? 0 : s.protocol,
          s.protocolMask};
}

bool holdsAHeader(const Rule& s, const Rule& d) {
  return s.spLow <= s.spHigh && d.dpLow <= d.dpHigh;
}

struct LiveRule {
  Rule src;
  Rule des;
  RuleKey key;
};

// What a stream held, counted while it was replayed.
struct StreamCounts {
  std::size_t initial = 0;
  std::size_t inserts = 0;
  std::size_t deletes = 0;
  std::size_t packets = 0;
  std::size_t randomPackets = 0;  // seventh number 0
  std::size_t repeats = 0;        // a packet equal to the packet line before it
  std::size_t live = 0;           // at the end
};

// The model of the live rules while a stream is replayed: every ID issued
// and, per rule of the source, how many copies are live.
struct Replay {
  std::map<RuleKey, std::size_t> inSource;
  std::map<RuleKey, std::size_t> liveCopies;
  std::map<std::uint64_t, LiveRule> live;
  std::uint64_t nextId = 1;
  std::size_t liveHoldingHeaders = 0;
};

void makeLive(Replay& r, const Rule& s, const Rule& d) {
  const LiveRule rule{s, d, keyOf(s, d)};
  ++r.liveCopies[rule.key];
  if (holdsAHeader(s, d)) ++r.liveHoldingHeaders;
  r.live.emplace(r.nextId++, rule);
}

// The initial file holds rules of the source in the source's order: each
// one is found in the source after the one before it.
void checkInitialFile(const Workload& source, const Workload& initial, Replay& r) {
  std::map<RuleKey, std::vector<std::size_t>> places;
  for (std::size_t k = 0; k < source.src.size(); ++k) {
    const RuleKey key = keyOf(source.src[k], source.des[k]);
    places[key].push_back(k);
    ++r.inSource[key];
  }
  std::size_t after = 0;
  for (std::size_t k = 0; k < initial.src.size(); ++k) {
    const auto& at = places[keyOf(initial.src[k], initial.des[k])];
    const auto next = std::lower_bound(at.begin(), at.end(), after);
    ASSERT_NE(next, at.end()) << "initial rule " << k + 1 << " is not a source rule after the last";
    after = *next + 1;
    makeLive(r, initial.src[k], initial.des[k]);
  }
}

void replayInsertion(const std::string& ruleText, std::size_t lineNo, Replay& r) {
  Workload one;
  std::istringstream in(ruleText);
  ASSERT_EQ(readRules(in, one.src, one.des, MAX_RULES_LIMIT), "") << "line " << lineNo;
  ASSERT_EQ(one.src.size(), 1u) << "line " << lineNo;
  const RuleKey key = keyOf(one.src[0], one.des[0]);
  ASSERT_LT(r.liveCopies[key], r.inSource[key])
      << "line " << lineNo << " inserts a rule that is not in the source or is live";
  makeLive(r, one.src[0], one.des[0]);
}

void replayDeletion(const std::string& idText, std::size_t lineNo, Replay& r) {
  static const std::regex id("[1-9][0-9]*");
  ASSERT_TRUE(std::regex_match(idText, id)) << "line " << lineNo;
  const auto at = r.live.find(std::stoull(idText));
  ASSERT_NE(at, r.live.end()) << "line " << lineNo << " deletes " << idText << ", not live";
  --r.liveCopies[at->second.key];
  if (holdsAHeader(at->second.src, at->second.des)) --r.liveHoldingHeaders;
  r.live.erase(at);
}

// A packet names the live rule its header came from, which holds it; a
// header drawn at random (0) only with a miss share or no rule to draw from.
void replayPacket(const std::string& line, std::size_t lineNo, bool matching, const Replay& r,
                  StreamCounts& counts, std::string& previous) {
  static const std::regex packetLine(R"(\d+(\t\d+){4}\t0\t\d+)");
  ASSERT_TRUE(std::regex_match(line, packetLine)) << line;
  const std::vector<packetHeader> packets = readTraceText(line);
  ASSERT_EQ(packets.size(), 1u) << "line " << lineNo;
  const packetHeader& p = packets[0];
  if (p.extra2 == 0) {
    ++counts.randomPackets;
    EXPECT_TRUE(!matching || r.liveHoldingHeaders == 0) << "line " << lineNo << " matches nothing";
  } else {
    const auto at = r.live.find(p.extra2);
    ASSERT_NE(at, r.live.end()) << "line " << lineNo << " names rule " << p.extra2 << ", not live";
    Workload rule;
    rule.src = {at->second.src};
    rule.des = {at->second.des};
    ASSERT_TRUE(contains(rule, 0, p)) << "line " << lineNo << " is not inside rule " << p.extra2;
  }
  if (line == previous) ++counts.repeats;
  previous = line;
  ++counts.packets;
}

// Replays the stream in `dir` against the rules of `sourceFile`; fails the
// test at the first line that breaks the stream's rules.
StreamCounts checkStream(const fs::path& sourceFile, const fs::path& dir, bool matching,
                         const std::string& updatesName = UPDATES_FILE_NAME,
                         const std::string& filterName = FILTER_FILE_NAME) {
  Workload source;
  Workload initial;
  readRuleText(readFile(sourceFile), source);
  readRuleText(readFile(dir / filterName), initial);
  Replay r;
  StreamCounts counts;
  counts.initial = initial.src.size();
  checkInitialFile(source, initial, r);
  std::string previous;
  std::size_t lineNo = 0;
  for (const std::string& line : lines(readFile(dir / updatesName))) {
    ++lineNo;
    if (line.rfind("+ ", 0) == 0) {
      replayInsertion(line.substr(2), lineNo, r);
      ++counts.inserts;
    } else if (line.rfind("- ", 0) == 0) {
      replayDeletion(line.substr(2), lineNo, r);
      ++counts.deletes;
    } else {
      replayPacket(line, lineNo, matching, r, counts, previous);
    }
    if (::testing::Test::HasFatalFailure()) return counts;
  }
  EXPECT_EQ(r.nextId, counts.initial + counts.inserts + 1);
  counts.live = r.live.size();
  return counts;
}

// The console says what the files hold.
void expectConsoleCounts(const RunResult& run, const StreamCounts& c) {
  std::ostringstream said;
  said << " " << c.packets << " packets (";
  EXPECT_NE(run.out.find(said.str()), std::string::npos) << said.str() << "\n" << run.out;
  said.str("");
  said << ", " << c.inserts << " insertions, " << c.deletes << " deletions; " << c.live
       << " rules live at the end";
  EXPECT_NE(run.out.find(said.str()), std::string::npos) << said.str() << "\n" << run.out;
}

// Forms the generator never writes itself: a rule over two lines, no "@",
// a named protocol under the mask 0x00, bits past a prefix, a reversed range.
const char* HAND_RULES =
    "10.1.2.3/16 192.168.7.9/24 1024 : 65535 80 : 80 0x06/0xFF x\r\n"
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x2F/0xff\t-\n"
    "@1.2.3.4/32 5.6.7.8/32 53 : 53 9 : 7 0x11/0xFF 0x0000/0x0000\n"
    "@172.16.0.0/12 10.0.0.0/8 7 : 7\n  100 : 200 0x06/0x00 flags\n"
    "@10.0.0.0/8 10.1.0.0/16 0 : 65535 443 : 443 0x06/0xFF 0x0000/0x0000\n"
    "@10.1.0.0/16 0.0.0.0/0 0 : 65535 53 : 53 0x11/0xFF 0x0000/0x0000\n";

// Runs the stream of `stream` from the rules `rules` (made, or read with
// --rules-from) and replays it.
StreamCounts generateAndReplay(const ScratchDir& dir, const std::string& rules,
                               const std::string& stream, bool matching) {
  const std::string fromFile = "--rules-from ";
  fs::path source = dir / FILTER_FILE_NAME;
  if (rules.rfind(fromFile, 0) == 0) {
    source = dir / rules.substr(fromFile.size());
  } else {
    const RunResult full = runGen(dir.path, rules + " --packets 0 --out full");
    EXPECT_EQ(full.exitStatus, 0) << full.err;
    source = dir / "full" / FILTER_FILE_NAME;
  }
  const RunResult run = runGen(dir.path, rules + " --updates --out u " + stream);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir / "u" / TRACE_FILE_NAME)) << "a stream is written instead";
  const StreamCounts counts = checkStream(source, dir / "u", matching);
  expectConsoleCounts(run, counts);
  return counts;
}

// Every stream, whatever its options, replays soundly: deletions name live
// IDs, insertions are source rules not live, packets lie inside the live
// rule they name, and the initial file keeps the source's order.
TEST(GeneratorUpdates, StreamsReplayAgainstTheLiveRules) {
  struct Case {
    std::string rules;
    std::string stream;
    bool matching;  // no header drawn at random while a rule could give one
  };
  const std::vector<Case> cases = {
      {"--rules 60 --seed 4", "--ops 3000", true},
      {"--rules 60 --seed 4", "--ops 3000 --locality high --miss 0.2", false},
      {"--rules 60",
       "--ops 3000 --locality steady --initial 0.1 --update-share 0.8 "
       "--insert-share 0.9",
       true},
      // Every rule live and only insertions asked for: each becomes a deletion
      // that makes room for the next.
      {"--rules 40", "--ops 2000 --initial 1 --update-share 1 --insert-share 1", true},
      // Only deletions: the set empties, packets are drawn at random while it
      // is empty, and a deletion with nothing live inserts instead.
      {"--rules 30", "--ops 2000 --initial 0.2 --update-share 0.7 --insert-share 0", true},
      {"--rules 60", "--ops 500 --update-share 0", true},
      {"--rules 1", "--ops 300 --initial 1", true},
      {"--rules-from hand.txt", "--ops 3000 --locality none --initial 0.5", true},
      {"--rules-from hand.txt", "--ops 3000 --update-share 0.9 --insert-share 0.3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules + " " + c.stream);
    ScratchDir dir("gen-updates");
    testsupport::writeFile(dir / "hand.txt", HAND_RULES);
    const StreamCounts counts = generateAndReplay(dir, c.rules, c.stream, c.matching);
    EXPECT_GT(counts.initial, 0u);
  }
}

// The kinds of a long stream come in the shares asked for, and a run of
// packets repeats its header as the locality says.
TEST(GeneratorUpdates, SharesHoldOverALongStream) {
  struct Case {
    std::string stream;
    double updates;  // of the lines
    double inserts;  // of the updates
    double repeats;  // of the packets, at least (or at most, when below 0.5)
  };
  const std::vector<Case> cases = {
      {"--ops 40000 --update-share 0.3 --insert-share 0.5 --locality none", 0.3, 0.5, 0.01},
      {"--ops 4000 --initial 0.1 --update-share 0.9 --insert-share 0.7 --locality none", 0.9, 0.7,
       0.01},
      {"--ops 20000 --update-share 0.2 --insert-share 0.4 --locality steady", 0.2, 0.4, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    ScratchDir dir("gen-updates-shares");
    const StreamCounts n = generateAndReplay(dir, "--rules 2000", c.stream, true);
    const double lines = static_cast<double>(n.inserts + n.deletes + n.packets);
    const double updates = static_cast<double>(n.inserts + n.deletes);
    EXPECT_NEAR(updates / lines, c.updates, 0.012);
    EXPECT_NEAR(static_cast<double>(n.inserts) / updates, c.inserts, 0.035);
    const double repeats = static_cast<double>(n.repeats) / static_cast<double>(n.packets);
    if (c.repeats < 0.5)
      EXPECT_LT(repeats, c.repeats);
    else
      EXPECT_GT(repeats, c.repeats);
    EXPECT_EQ(n.randomPackets, 0u);
  }
}

// The initial share rounds to whole rules, at least one; with --rules-from
// the stream's length defaults to 10 lines per rule of the file.
TEST(GeneratorUpdates, TheInitialShareAndTheDefaultLength) {
  struct Case {
    std::string args;
    std::size_t initial;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"--updates", 243, 4850},
      {"--updates --rules 20 --initial 0.001", 1, 200},
      {"--updates --rules 20 --initial 1 --ops 7", 20, 7},
      {"--updates --rules-from hand.txt --initial 0.5", 3, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScratchDir dir("gen-updates-initial");
    testsupport::writeFile(dir / "hand.txt", HAND_RULES);
    const RunResult run = runGen(dir.path, c.args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(lines(readFile(dir / FILTER_FILE_NAME)).size(), c.initial);
    EXPECT_EQ(lines(readFile(dir / UPDATES_FILE_NAME)).size(), c.lines);
  }
}

// A seed gives the same bytes; another seed other ones; the initial rules
// do not move when only the stream's options change.
TEST(GeneratorUpdates, TheSeedDecidesTheBytes) {
  const auto files = [](const std::string& args) {
    ScratchDir dir("gen-updates-seed");
    testsupport::writeFile(dir / "hand.txt", HAND_RULES);
    const RunResult run = runGen(dir.path, args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return std::pair{readFile(dir / FILTER_FILE_NAME), readFile(dir / UPDATES_FILE_NAME)};
  };
  for (const std::string rules : {"--rules 300", "--rules-from hand.txt"}) {
    SCOPED_TRACE(rules);
    const std::string args = rules + " --updates --ops 3000 --locality high --miss 0.1";
    const auto first = files(args + " --seed 9");
    EXPECT_TRUE(files(args + " --seed 9") == first);
    const auto other = files(args + " --seed 10");
    EXPECT_NE(other.second, first.second);
    if (rules == "--rules 300") {
      EXPECT_NE(other.first, first.first);
    }
    const auto longer = files(rules + " --updates --seed 9 --ops 5000 --update-share 0.9");
    EXPECT_TRUE(longer.first == first.first);
  }
}

// NAME and NAME_updates, and nothing else.
TEST(GeneratorUpdates, NameGivesTheStreamItsSuffix) {
  ScratchDir dir("gen-updates-name");
  const RunResult run = runGen(dir.path, "--rules 40 --updates --name acl --out o --ops 400");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(dir / "o"))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"acl", "acl_updates"}));
  ASSERT_EQ(runGen(dir.path, "--rules 40 --packets 0 --out full").exitStatus, 0);
  checkStream(dir / "full" / FILTER_FILE_NAME, dir / "o", true, "acl_updates", "acl");
  EXPECT_NE(run.out.find("to o/acl and 400 lines to o/acl_updates: "), std::string::npos)
      << run.out;
}

// Both files are renamed into place; neither may land on the rules read.
TEST(GeneratorUpdates, OutputsAreRenamedIntoPlaceAndNeverOverTheInput) {
  expectLinksReplaced("--rules 20 --updates --ops 100 --out o",
                      {FILTER_FILE_NAME, UPDATES_FILE_NAME}, [](const fs::path&) {});
  for (const std::string args : {"--rules-from MyFilters.txt --updates",
                                 "--rules-from rules_updates --updates --name rules"}) {
    SCOPED_TRACE(args);
    ScratchDir dir("gen-updates-over");
    testsupport::writeFile(dir / FILTER_FILE_NAME, HAND_RULES);
    testsupport::writeFile(dir / "rules_updates", HAND_RULES);
    const RunResult run = runGen(dir.path, args);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("is the input file; it is not written over"), std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir / FILTER_FILE_NAME), HAND_RULES);
    EXPECT_EQ(readFile(dir / "rules_updates"), HAND_RULES);
    EXPECT_FALSE(fs::exists(dir / "rules"));
  }
}

// The help names the stream's options and what a draw that cannot be made
// becomes.
TEST(GeneratorUpdates, HelpSaysWhatAnImpossibleDrawBecomes) {
  ScratchDir dir("gen-updates-help");
  const RunResult run = runGen(dir.path, "--help");
  EXPECT_EQ(run.exitStatus, 0);
  for (const char* text :
       {"--updates", "MyFilters_updates.txt", "--initial", "default 0.5", "--ops", "--update-share",
        "--insert-share", "NAME_updates", "an insertion with every rule live is a deletion instead",
        "a deletion with no rule live an insertion"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(GeneratorUpdates, OptionsThatDoNotFitAreRefusedWithStatusTwo) {
  struct Case {
    std::string args;
    std::string mentioned;
  };
  const std::vector<Case> cases = {
      {"--ops 10", "--ops applies only with --updates"},
      {"--initial 0.5", "--initial applies only with --updates"},
      {"--update-share 0.5", "--update-share applies only with --updates"},
      {"--insert-share 0.5", "--insert-share applies only with --updates"},
      {"--updates --packets 10", "--packets does not apply with --updates"},
      {"--updates --flows 10", "--flows does not apply with --updates"},
      {"--updates --zipf 1", "--zipf does not apply with --updates"},
      {"--from-pcap c.pcap --updates", "--updates does not apply"},
      {"--from-pcap c.pcap --ops 5", "--ops does not apply"},
      {"--updates --rules 5 --rules-from f", "--rules does not apply with --rules-from"},
      {"--updates --initial 0", "--initial needs a number above 0 to 1, got '0'"},
      {"--updates --initial 1.01", "--initial needs a number above 0 to 1"},
      {"--updates --ops -1", "--ops needs a whole number of 0 or more"},
      {"--updates --ops", "'--ops' needs a value"},
      {"--updates --update-share 2", "--update-share needs a number from 0 to 1"},
      {"--updates --insert-share nan", "--insert-share needs a number from 0 to 1"},
  };
  for (const Case& c : cases) expectRefusedWithStatusTwo(c.args, c.mentioned);
}

// Streams like the field's suites on every shared ClassBench set: half the
// set live at first, the other half inserted while live rules are deleted.
TEST(GeneratorUpdates, ClassBenchSetsGetSoundStreams) {
  if (testsupport::sharedDataDir().empty())
    GTEST_SKIP() << "no shared ClassBench data beside the project";
  const std::vector<fs::path> sets = sharedClassBenchSets();
  ASSERT_FALSE(sets.empty());
  for (const fs::path& set : sets) {
    SCOPED_TRACE(set.filename().string());
    ScratchDir dir("gen-updates-classbench");
    const fs::path rules = set / FILTER_FILE_NAME;
    const RunResult run =
        runGen(dir.path, "--rules-from '" + rules.string() + "' --updates --ops 20000 --seed 3");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const StreamCounts n = checkStream(rules, dir.path, true);
    expectConsoleCounts(run, n);
    EXPECT_GT(n.inserts, 4000u);
    EXPECT_GT(n.deletes, 4000u);
  }
}

}  // namespace
