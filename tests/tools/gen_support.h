// Helpers of the generator tests: runs of splaycls-gen, and its files read
// back through the experiment's own readers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "input/input.h"
#include "support/run_program.h"

namespace gentest {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::ScratchDir;

inline const std::string GEN_EXE = SPLAYCLS_BINARY_DIR "/splaycls-gen";

inline RunResult runGen(const fs::path& dir, const std::string& args) {
  return testsupport::runIn(dir, GEN_EXE, 60, args);
}

struct Workload {
  std::vector<Rule> src;
  std::vector<Rule> des;
  std::vector<packetHeader> packets;
};

// The rules of a filter file's text, read at the largest capacity a run can
// choose, so a set of any size the generator writes is read whole.
inline void readRuleText(const std::string& text, Workload& w) {
  std::istringstream rules(text);
  EXPECT_EQ(readRules(rules, w.src, w.des, MAX_RULES_LIMIT), "");
}

inline std::vector<packetHeader> readTraceText(const std::string& text) {
  std::vector<packetHeader> packets;
  std::istringstream trace(text);
  EXPECT_EQ(readPackets(trace, packets), "");
  return packets;
}

// Generates into `dir` and reads both files back; fails the test on any error.
inline Workload generateAndRead(const ScratchDir& dir, const std::string& args) {
  const RunResult run = runGen(dir.path, args);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  Workload w;
  readRuleText(readFile(dir / FILTER_FILE_NAME), w);
  w.packets = readTraceText(readFile(dir / TRACE_FILE_NAME));
  return w;
}

// Whether rule k holds the packet in all five fields, the protocol as the
// program reads it: mask 0 takes any protocol.
inline bool contains(const Workload& w, std::size_t k, const packetHeader& p) {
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

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

using FiveTuple =
    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

inline FiveTuple headerOf(const packetHeader& p) {
  return {p.srcIp, p.desIp, p.sp, p.dp, p.protocol};
}

// Packets per distinct header, most packets first.
inline std::vector<std::size_t> countsByHeader(const std::vector<packetHeader>& packets) {
  std::map<FiveTuple, std::size_t> counts;
  for (const packetHeader& p : packets) ++counts[headerOf(p)];
  std::vector<std::size_t> sorted;
  for (const auto& [header, n] : counts) sorted.push_back(n);
  std::sort(sorted.rbegin(), sorted.rend());
  return sorted;
}

// A command line refused before anything is made: status 2, a message that
// names `mentioned`, the usage line, and an empty folder.
inline void expectRefusedWithStatusTwo(const std::string& args, const std::string& mentioned) {
  SCOPED_TRACE(args);
  ScratchDir dir("gen-bad");
  const RunResult run = runGen(dir.path, args);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find(mentioned), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Usage: splaycls-gen"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// The folders of the shared ClassBench sets that hold a filter file, in name
// order; empty when the shared data is absent.
inline std::vector<fs::path> sharedClassBenchSets() {
  const fs::path shared = testsupport::sharedDataDir();
  std::vector<fs::path> sets;
  if (shared.empty()) return sets;
  for (const auto& entry : fs::directory_iterator(shared))
    if (fs::exists(entry.path() / FILTER_FILE_NAME)) sets.push_back(entry.path());
  std::sort(sets.begin(), sets.end());
  return sets;
}

// Symbolic links an attacker or an earlier script may leave standing at an
// output name: each must be replaced by the new file, and what it names left
// as it was (or never made).
struct PlantedLink {
  std::string what;
  std::string suffix;  // after the output name
  std::string target;  // from inside the output folder
};

inline const std::vector<PlantedLink> PLANTED_LINKS = {
    {"a link to a file outside --out", "", "../outside"},
    {"a dangling link", "", "../nowhere"},
    {"a link at the name written first", ".part", "../outside"},
};

// Runs `args` (which write `names` into the folder "o") once in a clean
// folder and once with each planted link at every name; `prepare` writes the
// inputs the run reads into a folder.
inline void expectLinksReplaced(const std::string& args, const std::vector<std::string>& names,
                                const std::function<void(const fs::path&)>& prepare) {
  ScratchDir clean("gen-links-clean");
  prepare(clean.path);
  const RunResult plain = runGen(clean.path, args);
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  for (const PlantedLink& link : PLANTED_LINKS) {
    SCOPED_TRACE(link.what);
    ScratchDir dir("gen-links");
    prepare(dir.path);
    testsupport::writeFile(dir / "outside", "kept\n");
    fs::create_directories(dir / "o");
    for (const std::string& name : names)
      fs::create_symlink(link.target, dir / "o" / (name + link.suffix));
    const RunResult run = runGen(dir.path, args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(dir / "outside"), "kept\n");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "o" / name)));
      EXPECT_EQ(readFile(dir / "o" / name), readFile(clean / "o" / name));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "o" / (name + ".part"))));
    }
  }
}

}  // namespace gentest
