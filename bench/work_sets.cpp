#include "bench/work_sets.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Packets of each generated trace; long enough that a trace does not sit in
// the first-level cache, short enough to generate in well under a second.
constexpr int GENERATED_PACKETS = 100000;
constexpr const char* GENERATED_SEED = "1";
constexpr const char* LOCALITIES[] = {"none", "low", "high"};

fs::path sharedAcl1() {
  if (const char* dir = std::getenv("SPLAYCLS_CLASSBENCH")) return fs::path(dir) / "acl1";
  return fs::path(SPLAYCLS_SOURCE_DIR) / ".." / "shared" / "classbench" / "acl1";
}

// A folder of the caller's choosing, as the set "dir": bench/run-scaling-rules.sh
// times each set of its study so, in a binary of the matching rule capacity.
const char* chosenSetDir() {
  return std::getenv("SPLAYCLS_BENCH_SET");
}

fs::path& scratchDir() {
  static fs::path dir;
  return dir;
}

// Where splaycls-gen writes the set of one locality; generated once.
fs::path generatedSetDir(const std::string& locality, std::string& error) {
  fs::path& scratch = scratchDir();
  if (scratch.empty()) {
    scratch = fs::temp_directory_path() / ("splaycls-bench-" + std::to_string(::getpid()));
  }
  const fs::path dir = scratch / locality;
  const std::string command = std::string("'") + SPLAYCLS_GEN_EXE + "' --rules 485 --packets " +
                              std::to_string(GENERATED_PACKETS) + " --locality " + locality +
                              " --seed " + GENERATED_SEED + " --out '" + dir.string() +
                              "' > /dev/null";
  if (std::system(command.c_str()) != 0) error = "splaycls-gen failed: " + command;
  return dir;
}

// Reads, converts and orders the rules as a run does, and reads the trace.
void loadSet(WorkSet& set, const fs::path& dir) {
  std::ifstream rules(dir / FILTER_FILE_NAME);
  std::ifstream trace(dir / TRACE_FILE_NAME);
  if (!rules.is_open() || !trace.is_open()) {
    set.error = "cannot open the files in " + dir.string();
    return;
  }
  set.error = readRules(rules, srcRules, desRules);
  if (set.error.empty()) set.error = readPackets(trace, set.trace);
  if (!set.error.empty()) return;
  orderRules();
  set.src = srcRules;
  set.des = desRules;
  set.table = buildMatchTable(set.src, set.des, set.width);
}

WorkSet makeSet(const std::string& name) {
  WorkSet set;
  set.name = name;
  fs::path dir;
  if (name == "sample") {
    dir = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";
    set.origin = "examples/sample (485 rules, low locality)";
  } else if (name == "acl1") {
    dir = sharedAcl1();
    set.origin = "ClassBench acl1 (" + dir.string() + ")";
  } else if (name == "dir") {
    dir = chosenSetDir();
    set.origin = "SPLAYCLS_BENCH_SET=" + dir.string();
  } else {
    const std::string locality = name.substr(name.find('-') + 1);
    dir = generatedSetDir(locality, set.error);
    set.origin = "splaycls-gen --rules 485 --packets " + std::to_string(GENERATED_PACKETS) +
                 " --locality " + locality + " --seed " + GENERATED_SEED;
    if (!set.error.empty()) return set;
  }
  loadSet(set, dir);
  return set;
}

}  // namespace

std::vector<std::string> workSetNames() {
  std::vector<std::string> names = {"sample"};
  for (const char* locality : LOCALITIES) names.push_back(std::string("gen-") + locality);
  if (fs::exists(sharedAcl1() / FILTER_FILE_NAME)) names.push_back("acl1");
  if (chosenSetDir() != nullptr) names.push_back("dir");
  return names;
}

const WorkSet& workSet(const std::string& name) {
  static std::map<std::string, WorkSet> loaded;
  auto found = loaded.find(name);
  if (found == loaded.end()) found = loaded.emplace(name, makeSet(name)).first;
  return found->second;
}

void removeGeneratedSets() {
  if (scratchDir().empty()) return;
  std::error_code ignored;
  fs::remove_all(scratchDir(), ignored);
}
