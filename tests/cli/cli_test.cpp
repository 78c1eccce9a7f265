// The command line through the real program, on the bundled sample.
//
// A run with options that name the defaults (or only move the files) leaves
// the same 18 files and the same console as the run without arguments, times
// masked; the options that leave output out leave exactly that out; a refused
// command line or an unreadable input exits before any file is created or
// changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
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
using testsupport::RunResult;
using testsupport::ScratchDir;

const fs::path kSample = fs::path(SPLAYCLS_SOURCE_DIR) / "examples" / "sample";
// Verify joins these two names to the shared data folder as well as to the sample, so a set added
// there must keep its inputs under the same names.
const std::string kFilters = "MyFilters.txt";
const std::string kTrace = "MyFilters_trace.txt";

const std::vector<std::string>& kOutputFiles = testsupport::OUTPUT_FILES;

// Two runs never take exactly the same time, so both sides of a comparison go through this before
// firstDifference sees them.
std::string masked(const std::string& text) {
  return maskTimes(text, testsupport::allTimeLabels());
}

// Only the names at the destination vary; the source names are fixed. The folder may already
// exist, but copy_file throws when the target file does, so this has to run before anything else
// puts files of those names there.
void copyInputs(const fs::path& to, const std::string& filters = kFilters,
                const std::string& trace = kTrace, const fs::path& from = kSample) {
  fs::create_directories(to);
  fs::copy_file(from / kFilters, to / filters);
  fs::copy_file(from / kTrace, to / trace);
}

// Every regular file under `dir`, by relative path.
std::set<std::string> filesUnder(const fs::path& dir) {
  // Folders are left out, so an empty one goes unnoticed here. OptionRun relies on that for its
  // unused "work" folder, and RefusedRun therefore counts the folders separately.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir).string());
  }
  return names;
}

// The run without arguments, made once: the files and console every other
// run is compared with.
struct DefaultRun {
  std::map<std::string, std::string> files;
  RunResult result;
};

// The local static runs the program on the first call only, and later calls get the same object.
// The output files are read into memory while the scratch folder is still in scope, so comparisons
// don't depend on the folder afterwards. The exit status is not checked here; a caller has to do
// that before it trusts the contents.
const DefaultRun& defaultRun() {
  static const DefaultRun run = [] {
    ScratchDir dir("cli-default");
    copyInputs(dir.path);
    DefaultRun made;
    made.result = testsupport::runIn(dir.path);
    for (const std::string& name : kOutputFiles) made.files[name] = readFile(dir / name);
    return made;
  }();
  return run;
}

// True when `line` is "<prefix><digits>" from `at` on, and moves `at` past it.
bool takeNumberAfter(std::string_view line, std::size_t& at, std::string_view prefix) {
  // When the prefix differs, `at` stays put; when the prefix fits but no digit follows, `at` has
  // already moved past the prefix. A caller should therefore stop at the first false, as
  // isPacketLine does with its && chain.
  if (line.substr(at, prefix.size()) != prefix) return false;
  at += prefix.size();
  const std::size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  return at > digits;
}

// "Packet N: \tMA: M\n", a console progress line.
bool isPacketLine(std::string_view line) {
  // For "Packet 12: \tMA: 7\n", `at` goes from 0 to 9 after the first number and to 17 after the
  // second, which leaves just the newline. Anything else after the second number, or a last line
  // without its newline, makes this false.
  std::size_t at = 0;
  return takeNumberAfter(line, at, "Packet ") && takeNumberAfter(line, at, ": \tMA: ") &&
         line.substr(at) == "\n";
}

// The default console without the per-packet lines and the per-node lines of
// the repetition reports.
std::string summaryConsole(const std::string& full) {
  // The leading newline belongs to the block, so erasing one takes out the line break before it
  // too. The text must match to the byte: if the program reports another node size, nothing is
  // erased and the ConsoleSummary case fails.
  const std::string node = "\nsize of one node1: 64\n80\n";
  std::string text;
  // Each piece keeps its newline, so the lines that stay join up again unchanged. A last line
  // without a newline ends at full.size(), which also ends the loop.
  for (std::size_t start = 0; start < full.size();) {
    const std::size_t newline = full.find('\n', start);
    const std::size_t end = newline == std::string::npos ? full.size() : newline + 1;
    const std::string_view line(full.data() + start, end - start);
    if (!isPacketLine(line)) text += line;
    start = end;
  }
  // The search resumes at the same `at` after an erase, because the text behind the block has
  // moved there. Stepping forward would miss a second block that follows directly.
  for (std::size_t at = text.find(node); at != std::string::npos; at = text.find(node, at)) {
    text.erase(at, node.size());
  }
  return text;
}

// How an option run's output differs from the default run's.
enum class Expect { same, emptyDisplay, summaryConsole };

// The folders and extra files are given from the scratch folder, whatever -C does, while paths
// inside `arguments` count from the folder that -C selects. In ChangeDirectoryThenOut, "-C in
// --out ../out" therefore pairs with outputDir "out".
struct OptionCase {
  const char* name;
  const char* inputDir;  // where the inputs are copied, under the scratch folder
  const char* filters;   // their names there
  const char* trace;
  const char* arguments;
  const char* outputDir;           // where the 18 files must appear
  // These go into the expected set as written, without normalizing, so write "s.json" and not
  // "./s.json".
  std::vector<const char*> extra;  // other files the run must create
  Expect expect;
  // A non-empty text only has to occur somewhere in the error stream, while "" demands that the
  // stream be empty.
  const char* stderrHas;  // "" for an empty error stream
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.name;
}

const OptionCase kOptionCases[] = {
    {"DefaultsSpelledOut",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--filters MyFilters.txt --trace MyFilters_trace.txt --display full --console full "
     "--no-pause",
     ".",
     {},
     Expect::same,
     ""},
    {"ChangeDirectoryWithRelativeInputs",
     "in",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "-C work --filters ../in/MyFilters.txt --trace=../in/MyFilters_trace.txt",
     "work",
     {},
     Expect::same,
     ""},
    {"ClassBenchNames",
     ".",
     "acl1_1K",
     "acl1_1K_trace",
     "--filters acl1_1K --trace acl1_1K_trace",
     ".",
     {},
     Expect::same,
     ""},
    {"OutToNewNestedFolder",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--out runs/a/b",
     "runs/a/b",
     {},
     Expect::same,
     ""},
    {"ChangeDirectoryThenOut",
     "in",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "-C in --out ../out --summary-json ../json/s.json",
     "out",
     {"json/s.json"},
     Expect::same,
     ""},
    {"ProgressOnlyOnStderr",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--progress",
     ".",
     {},
     Expect::same,
     "progress: 4850/4850 packets (100.0%)"},
    // The default capacity spelled out, and the capacity that fits the
    // sample's 485 rules: the run of the default build, byte for byte.
    {"MaxRulesOfTheDefault",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--max-rules 485",
     ".",
     {},
     Expect::same,
     ""},
    {"MaxRulesFit",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--max-rules=fit",
     ".",
     {},
     Expect::same,
     ""},
    {"ProgressShowsReadingAndBuild",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--progress",
     ".",
     {},
     Expect::same,
     "progress: read 485 rules and 4850 packets in "},
    {"VerifyOnStderr",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--verify",
     ".",
     {},
     Expect::same,
     "verify: 4850 packets checked, 0 mismatches\n"},
    {"DisplayNone",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--display none",
     ".",
     {},
     Expect::emptyDisplay,
     ""},
    {"DisplayNoneWithSummaryJson",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--display none --summary-json s.json",
     ".",
     {"s.json"},
     Expect::emptyDisplay,
     ""},
    {"ConsoleSummary",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--console summary",
     ".",
     {},
     Expect::summaryConsole,
     ""},
    {"CompareWithPacketsCsvAndSummary",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--compare --packets-csv csv/p.csv --summary-json s.json --rule-order prefix",
     ".",
     {"csv/p.csv", "s.json", "s-compare.csv"},
     Expect::same,
     "compare: 4850 packets, differences from splay: frozen 0, balanced 0, linear 0, list 0, "
     "tss 0\n"},
    // A subset names only the policies it ran; splay runs whatever the list says.
    {"CompareASubsetInTwoRounds",
     ".",
     "MyFilters.txt",
     "MyFilters_trace.txt",
     "--compare --compare-policies tss,balanced --compare-rounds 2 --summary-json s.json",
     ".",
     {"s.json", "s-compare.csv"},
     Expect::same,
     "compare: 4850 packets, differences from splay: balanced 0, tss 0\n"},
};

class OptionRun : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionRun, LeavesTheDefaultRunsFilesAndConsole) {
  const OptionCase& c = GetParam();
  // These assertions stop the case when the default run itself failed. Without them, two runs that
  // broke in the same way would compare as equal.
  const DefaultRun& base = defaultRun();
  ASSERT_EQ(base.result.exitStatus, 0) << base.result.err;
  ASSERT_EQ(base.result.err, "");

  ScratchDir dir(std::string("cli-") + c.name);
  copyInputs(dir / c.inputDir, c.filters, c.trace);
  // The -C case needs this folder to exist beforehand, since the program refuses a missing one
  // with status 2. In the other cases it stays empty and does not show up in filesUnder.
  fs::create_directories(dir / "work");
  const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, c.arguments);
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  if (std::string(c.stderrHas).empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
  }
  // The shortened console is derived from the full one instead of being stored, so a change to the
  // summary text needs no second copy here. Times are masked only after the lines have been
  // filtered.
  const std::string expectedConsole =
      c.expect == Expect::summaryConsole ? summaryConsole(base.result.out) : base.result.out;
  const std::string consoleDiff = firstDifference(masked(expectedConsole), masked(run.out));
  EXPECT_TRUE(consoleDiff.empty()) << "standard output: " << consoleDiff;

  // Exactly the inputs, the 18 outputs and the extra files, each in its place.
  std::set<std::string> wanted = {(fs::path(c.inputDir) / c.filters).lexically_normal().string(),
                                  (fs::path(c.inputDir) / c.trace).lexically_normal().string()};
  // Joining "." and a name gives "./timeFile.txt", whereas filesUnder reports "timeFile.txt";
  // lexically_normal brings both to the same spelling.
  for (const std::string& name : kOutputFiles)
    wanted.insert((fs::path(c.outputDir) / name).lexically_normal().string());
  wanted.insert(c.extra.begin(), c.extra.end());
  // Comparing whole sets catches a missing file as well as a surplus one, such as a report left in
  // the starting folder when --out names another.
  EXPECT_EQ(filesUnder(dir.path), wanted);

  for (const std::string& name : kOutputFiles) {
    const std::string actual = readFile(dir / c.outputDir / name);
    std::string expected = base.files.at(name);
    // With --display none the file must still be created, which the set comparison above has
    // already checked, but it must hold nothing.
    if (name == "displayFile.txt" && c.expect == Expect::emptyDisplay) expected.clear();
    EXPECT_TRUE(firstDifference(masked(expected), masked(actual)).empty())
        << name << ": " << firstDifference(masked(expected), masked(actual));
  }
}

// The lambda names each test after its case, so a failure reads Cases/OptionRun...DisplayNone and
// not a bare index, and one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, OptionRun, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `line` with the number that ends where `tail` starts made "#".
std::string maskNumberBefore(const std::string& line, std::size_t tail) {
  std::size_t start = tail;
  while (start > 0 &&
         (std::isdigit(static_cast<unsigned char>(line[start - 1])) != 0 || line[start - 1] == '.'))
    --start;
  return start < tail ? line.substr(0, start) + "#" + line.substr(tail) : line;
}

// --progress lines with their rates and durations masked, and without the
// lines in between the first and last of a count, which only a slow machine
// shows.
std::vector<std::string> progressLines(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t newline = err.find('\n', start);
    const std::size_t end = newline == std::string::npos ? err.size() : newline;
    std::string line = err.substr(start, end - start);
    start = end + 1;
    if (line.ends_with(" s left")) continue;
    for (const char* rate : {" rules/s", " packets/s"}) {
      if (const std::size_t at = line.find(rate); at != std::string::npos)
        line = maskNumberBefore(line, at);
    }
    if (line.ends_with(" s")) line = maskNumberBefore(line, line.size() - 2);
    lines.push_back(line);
  }
  return lines;
}

// A run's --progress lines on a plain error stream, masked as above.
struct ProgressCase {
  const char* name;
  const char* arguments;
  std::vector<std::string> lines;
};

// The lines of the run up to the end of the packets' pass, which every run
// shows first; the trees' heights are walked after the build and after the
// trace, each walk a phase of its own.
std::vector<std::string> linesThroughThePackets() {
  return {
      "progress: reading the inputs ...",
      "progress: read 485 rules and 4850 packets in # s",
      "progress: building the trees of 485 rules ...",
      "progress: 0/485 rules (0.0%), # rules/s",
      "progress: 485/485 rules (100.0%), # rules/s, done in # s",
      "progress: filling the bitmaps ...",
      "progress: filled the bitmaps in # s",
      "progress: built the trees (904 nodes of 96 bytes) in # s",
      "progress: measuring the trees' heights ...",
      "progress: measured the trees' heights in # s",
      "progress: writing the repetition reports ...",
      "progress: wrote the repetition reports in # s",
      "progress: 0/4850 packets (0.0%), # packets/s",
      "progress: 4850/4850 packets (100.0%), # packets/s, done in # s",
      "progress: measuring the trees' heights ...",
      "progress: measured the trees' heights in # s",
      "progress: freeing the trees ...",
      "progress: freed the trees in # s",
  };
}

std::vector<std::string> followedBy(std::vector<std::string> lines,
                                    const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const ProgressCase kProgressCases[] = {
    {"PlainRun", "--progress", linesThroughThePackets()},
    // The comparison comes last and is a phase of its own; its result line
    // follows the phase's closing one.
    {"WithCompare", "--progress --compare",
     followedBy(linesThroughThePackets(),
                {"progress: comparing the policies ...", "progress: compared the policies in # s",
                 "compare: 4850 packets, differences from splay: frozen 0, balanced 0, linear 0, "
                 "list 0, tss 0"})},
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgressRun : public ::testing::TestWithParam<ProgressCase> {};

// On a plain error stream every phase of the run has its lines, in the
// order they run, the build's with the share of rules inserted: no stretch
// of the run goes by without a line naming what it does.
TEST_P(ProgressRun, NamesEveryPhaseAndTheBuildsShareOfRules) {
  const ProgressCase& c = GetParam();
  ScratchDir dir(std::string("cli-progress-") + c.name);
  copyInputs(dir.path);
  const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, c.arguments);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(progressLines(run.err), c.lines) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressRun, ::testing::ValuesIn(kProgressCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A command line that is refused, or names an input that cannot be read.
struct RefusedCase {
  const char* name;
  const char* arguments;
  // 2 stands for a refused command line and 1 for an input that cannot be read. The test also
  // derives from it whether the usage text must appear.
  int exitStatus;
  // This is looked for as a substring. Cases that start with "splaycls: " and end with a newline
  // pin the complete line; the others pin only the telling part.
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

const RefusedCase kRefusedCases[] = {
    {"UnknownOption", "--bogus", 2, "splaycls: unknown option '--bogus'\n"},
    {"UnknownOptionAfterGoodOnes", "--no-pause --verify --colour", 2, "unknown option '--colour'"},
    {"PositionalArgument", "MyFilters.txt", 2, "unexpected argument 'MyFilters.txt'"},
    {"MissingValue", "--filters", 2, "option '--filters' needs a value"},
    {"OptionInPlaceOfAValue", "--out --no-pause", 2,
     "--out needs a path (a name starting with '-' is written ./-name), got '--no-pause'"},
    {"EmptyValue", "--trace=", 2, "option '--trace' needs a value"},
    // An empty value after '=' is not the next argument's.
    {"EmptyValueBeforeAnotherArgument", "--trace= MyFilters_trace.txt", 2,
     "option '--trace' needs a value"},
    {"EmptySummaryValueBeforeAnotherArgument", "--summary-json= s.json", 2,
     "option '--summary-json' needs a value"},
    {"EmptyChoiceBeforeAnotherArgument", "--display= none", 2, "option '--display' needs a value"},
    {"BadDisplayValue", "--display some", 2, "--display needs full or none, got 'some'"},
    {"BadConsoleValue", "--console=quiet", 2, "--console needs full or summary, got 'quiet'"},
    {"FlagWithValue", "--no-pause=yes", 2, "option '--no-pause' takes no value"},
    {"CapacityZero", "--max-rules 0", 2,
     "--max-rules needs a whole number from 1 to 1048576 or 'fit', got '0'"},
    {"CapacityAboveTheLimit", "--max-rules 1048577", 2, "got '1048577'"},
    {"CapacityNotANumber", "--max-rules 10k", 2, "got '10k'"},
    {"CapacityWithASign", "--max-rules=+8", 2, "got '+8'"},
    {"CapacityMissing", "--max-rules", 2, "option '--max-rules' needs a value"},
    {"MissingDirectory", "-C nowhere", 2, "-C 'nowhere': No such file or directory"},
    {"OutOntoAFile", "--out MyFilters.txt", 2,
     "--out 'MyFilters.txt': 'MyFilters.txt' is not a directory"},
    {"OutBelowAFile", "--out MyFilters.txt/run", 2, "'MyFilters.txt' is not a directory"},
    {"SummaryJsonOntoADirectory", "--summary-json old", 2, "--summary-json 'old' is a directory"},
    {"SummaryJsonBelowAFile", "--summary-json MyFilters.txt/s.json", 2,
     "'MyFilters.txt' is not a directory"},
    // A file the run writes may not be named as a folder.
    {"SummaryJsonNamedAsAFolder", "--summary-json x/", 2,
     "--summary-json 'x/' names a directory, not a file"},
    {"PacketsCsvNamedAsAFolder", "--packets-csv old/p/", 2,
     "--packets-csv 'old/p/' names a directory, not a file"},
    {"SummaryJsonNamedAsAParentFolder", "--summary-json nothere/..", 2,
     "--summary-json 'nothere/..' names a directory, not a file"},
    {"BadRuleOrder", "--rule-order random", 2, "--rule-order needs prefix or file, got 'random'"},
    // The comparison's own options: known policy names, 1 to 100 rounds, and
    // only beside --compare.
    {"ComparePoliciesUnknown", "--compare --compare-policies splay,quick", 2,
     "--compare-policies needs policy names from splay, frozen, balanced, linear, list and tss, "
     "comma-separated, got 'splay,quick'"},
    {"ComparePoliciesEmptyName", "--compare --compare-policies tss,,list", 2, "got 'tss,,list'"},
    {"ComparePoliciesTrailingComma", "--compare --compare-policies tss,", 2, "got 'tss,'"},
    {"ComparePoliciesCaseMatters", "--compare --compare-policies Splay", 2, "got 'Splay'"},
    {"ComparePoliciesWithoutCompare", "--compare-policies tss", 2,
     "option '--compare-policies' needs --compare"},
    {"CompareRoundsZero", "--compare --compare-rounds 0", 2,
     "--compare-rounds needs a whole number from 1 to 100, got '0'"},
    {"CompareRoundsTooMany", "--compare --compare-rounds 101", 2, "got '101'"},
    {"CompareRoundsNotANumber", "--compare --compare-rounds 3x", 2, "got '3x'"},
    {"CompareRoundsWithoutCompare", "--compare-rounds 2", 2,
     "option '--compare-rounds' needs --compare"},
    {"PacketsCsvOntoADirectory", "--packets-csv old", 2, "--packets-csv 'old' is a directory"},
    {"PacketsCsvBelowAFile", "--packets-csv MyFilters.txt/p.csv", 2,
     "'MyFilters.txt' is not a directory"},
    // The --packets-csv file may be none of the inputs and none of the other outputs.
    {"PacketsCsvOntoTheFilters", "--packets-csv ./old/../MyFilters.txt", 2,
     "the packets CSV './old/../MyFilters.txt' is the filter file 'MyFilters.txt'"},
    {"PacketsCsvOntoTheTrace",
     "-C old --packets-csv ../MyFilters_trace.txt --trace ../MyFilters_trace.txt", 2,
     "the packets CSV '../MyFilters_trace.txt' is the trace '../MyFilters_trace.txt'"},
    {"PacketsCsvOntoTheSummary", "--summary-json s.json --packets-csv s.json", 2,
     "the packets CSV 's.json' is the JSON summary 's.json'"},
    {"PacketsCsvOntoTheComparison",
     "--compare --summary-json j/s.json --packets-csv j/s-compare.csv", 2,
     "the packets CSV 'j/s-compare.csv' is the comparison CSV 'j/s-compare.csv'"},
    {"PacketsCsvOntoAReport", "--out new --packets-csv new/memorry.txt", 2,
     "the packets CSV 'new/memorry.txt' is the output file 'new/memorry.txt'"},
    // Paths that make an input or the summary one of the reports, or the
    // summary an input.
    {"FiltersUnderAReportName", "--filters displayFile.txt", 2,
     "splaycls: the output file 'displayFile.txt' is the filter file 'displayFile.txt': the run "
     "would write over it\n"},
    {"TraceInsideOutUnderAReportName", "--out old --trace old/timeFile.txt", 2,
     "the output file 'old/timeFile.txt' is the trace 'old/timeFile.txt'"},
    {"SummaryOnAReport", "--summary-json timeFile.txt", 2,
     "the JSON summary 'timeFile.txt' is the output file 'timeFile.txt'"},
    {"SummaryInsideOutOnAReport", "--out old --summary-json old/../old/memorry.txt", 2,
     "the JSON summary 'old/../old/memorry.txt' is the output file 'old/memorry.txt'"},
    {"SummaryOnTheTrace", "--summary-json ./MyFilters_trace.txt", 2,
     "the JSON summary './MyFilters_trace.txt' is the trace 'MyFilters_trace.txt'"},
    {"SummaryOnTheFiltersFromAnotherFolder",
     "-C old --filters ../MyFilters.txt --trace ../MyFilters_trace.txt --summary-json "
     "../MyFilters.txt",
     2, "the JSON summary '../MyFilters.txt' is the filter file '../MyFilters.txt'"},
    {"MissingFilters", "--filters nothing.txt --out new", 1,
     "splaycls: cannot read the filter file 'nothing.txt': No such file or directory\n"},
    {"FiltersIsADirectory", "--filters old", 1,
     "cannot read the filter file 'old': Is a directory"},
    {"MissingTrace", "--trace nothing.txt --summary-json s.json", 1,
     "cannot read the trace 'nothing.txt': No such file or directory"},
};

class RefusedRun : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRun, ExitsWithItsMessageAndTouchesNoFile) {
  const RefusedCase& c = GetParam();
  // A finished earlier run whose results must survive.
  ScratchDir dir(std::string("cli-refused-") + c.name);
  copyInputs(dir.path);
  // The placeholder texts differ from file to file, so an overwritten, emptied or extended report
  // shows up in the comparison below.
  for (const std::string& name : kOutputFiles) testsupport::writeFile(dir / name, "old " + name);
  fs::create_directories(dir / "old");
  // The write time is kept along with the contents because a file rewritten with identical bytes
  // would otherwise pass as untouched. The snapshot is taken after all setup and right before the
  // run, so any later difference comes from the program.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> before;
  for (const std::string& name : filesUnder(dir.path))
    before[name] = {readFile(dir / name), fs::last_write_time(dir / name)};

  const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30, c.arguments);
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // The leading newline in the search text requires the usage to start on a line of its own after
  // the message. The next check works both ways: status 2 must show the usage, and status 1 must
  // not.
  const bool usageShown = run.err.find("\nusage: splaycls [--help]") != std::string::npos;
  EXPECT_EQ(usageShown, c.exitStatus == 2) << run.err;
  // Only the first 200 characters are printed, which keeps the failure message short if the
  // program did run and filled its console.
  EXPECT_TRUE(run.out.empty()) << run.out.substr(0, 200);

  std::map<std::string, std::pair<std::string, fs::file_time_type>> after;
  for (const std::string& name : filesUnder(dir.path))
    after[name] = {readFile(dir / name), fs::last_write_time(dir / name)};
  // Map equality covers added, removed and altered files at once. EXPECT_TRUE keeps the contents
  // of all those files out of the failure message.
  EXPECT_TRUE(after == before) << "files were created or changed";
  // The maps hold regular files only, so a new empty folder would slip past them. This walk counts
  // folders too: 2 inputs and 18 reports make 20 files, and the one folder "old" brings the total
  // to 21.
  std::set<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path)) entries.insert(entry.path());
  EXPECT_EQ(entries.size(), before.size() + 1) << "a folder was created";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRun, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scratch folder gets no inputs at all, so these calls can succeed only if the program answers
// before it tries to read any. The folder must also be empty afterwards.
TEST(HelpAndVersion, AnswerOnStandardOutputAndRunNothing) {
  struct Case {
    const char* arguments;
    std::vector<std::string> has;
  };
  // The last case puts another option first: --version must still win, and the folder "new" must
  // not be created. The capacity text is built from DEFAULT_MAX_RULES, so it follows the constant
  // the tests are compiled with.
  const Case cases[] = {
      {"--help", {"Usage: splaycls [OPTIONS]", "--summary-json FILE", "Exit status:"}},
      {"-h", {"--display full|none", "--console full|summary", "--max-rules N|fit"}},
      {"--version",
       {"splaycls " SPLAYCLS_PROJECT_VERSION, "default rule capacity " +
                                                  std::to_string(DEFAULT_MAX_RULES) +
                                                  " (--max-rules N or fit sets it per run)\n"}},
      {"--out new --version", {"splaycls " SPLAYCLS_PROJECT_VERSION}},
  };
  for (const Case& c : cases) {
    ScratchDir dir("cli-help");
    const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30, c.arguments);
    EXPECT_EQ(run.exitStatus, 0) << c.arguments;
    EXPECT_EQ(run.err, "") << c.arguments;
    for (const std::string& text : c.has)
      EXPECT_NE(run.out.find(text), std::string::npos) << c.arguments << ": " << text;
    EXPECT_TRUE(fs::is_empty(dir.path)) << c.arguments;
  }
}

// Help ends by naming the manual's pages, and each of them is in the source
// tree, so the pointer cannot outlive a page that moved.
TEST(HelpAndVersion, EndsWithWhereTheManualIs) {
  ScratchDir dir("cli-help-manual");
  const std::string help = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30, "--help").out;
  const std::size_t last = help.rfind("The manual is ");
  ASSERT_NE(last, std::string::npos) << help;
  const std::string closing = help.substr(last);
  EXPECT_EQ(closing.find("\n\n"), std::string::npos) << "something follows the manual's pointer";
  std::vector<std::string> pages;
  for (std::size_t at = closing.find(".md"); at != std::string::npos;
       at = closing.find(".md", at + 1)) {
    const std::size_t begin = closing.find_last_of(" \n", at) + 1;
    pages.push_back(closing.substr(begin, at + 3 - begin));
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"README.md", "docs/running.md"}));
  for (const std::string& page : pages)
    EXPECT_TRUE(fs::is_regular_file(fs::path(SPLAYCLS_SOURCE_DIR) / page)) << page;
}

// The option column of the manual's Options table, against the options that
// --help lists.
TEST(HelpAndVersion, ManualOptionTableMatchesHelp) {
  ScratchDir dir("cli-readme");
  const std::string help = testsupport::runIn(dir.path, SPLAYCLS_EXE, 30, "--help").out;
  std::set<std::string> helpOptions;
  // An option line: two blanks, the option, and a value name after one blank.
  for (std::size_t at = help.find("\n  -"); at != std::string::npos;
       at = help.find("\n  -", at + 1)) {
    const std::size_t start = at + 3;
    // An option too long for its column ends its line.
    std::size_t end = help.find_first_of(" \n", start);
    if (end != std::string::npos && help[end] == ' ' && end + 1 < help.size() &&
        help[end + 1] != ' ')
      end = help.find_first_of(" \n", end + 1);
    helpOptions.insert(help.substr(start, end - start));
  }

  const std::string manual = readFile(fs::path(SPLAYCLS_SOURCE_DIR) / "docs" / "running.md");
  const std::size_t start = manual.find("\n## Options\n");
  ASSERT_NE(start, std::string::npos) << "docs/running.md has no Options section";
  const std::string section = manual.substr(start, manual.find("\n## ", start + 1) - start);
  std::set<std::string> manualOptions;
  for (std::size_t at = section.find("\n| `"); at != std::string::npos;
       at = section.find("\n| `", at + 1)) {
    const std::size_t cell = at + 4;
    const std::size_t close = section.find("` |", cell);
    if (close == std::string::npos || close > section.find('\n', cell)) continue;
    std::string option = section.substr(cell, close - cell);
    // A "|" in a table cell is written "\|".
    for (std::size_t bar = option.find("\\|"); bar != std::string::npos;
         bar = option.find("\\|", bar + 1))
      option.erase(bar, 1);
    manualOptions.insert(option);
  }
  EXPECT_EQ(manualOptions, helpOptions);
}

// Every packet's rule against the first-match scan, on the sample and on a
// ClassBench set when the shared data is there.
TEST(Verify, FindsNoMismatchOnTheSampleAndOnAcl1) {
  std::vector<fs::path> inputs = {kSample};
  // An empty path means that the shared data is absent; the sample is checked in either case.
  const fs::path shared = testsupport::sharedDataDir();
  if (!shared.empty()) inputs.push_back(shared / "acl1");
  for (const fs::path& input : inputs) {
    ScratchDir dir("cli-verify");
    // The inputs are read where they lie, not copied, while the reports land in the scratch folder
    // the program starts in. Display and console output are cut down because only the error stream
    // and the exit status matter here.
    const std::string arguments = "--verify --display none --console summary --filters '" +
                                  (input / kFilters).string() + "' --trace '" +
                                  (input / kTrace).string() + "'";
    const RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 120, arguments);
    EXPECT_EQ(run.exitStatus, 0) << input << "\n" << run.err;
    // The whole error stream is compared, so a further message fails the test as well as a
    // mismatch does. The count is fixed, so an input set added to the list must also have 4850
    // packets.
    EXPECT_EQ(run.err, "verify: 4850 packets checked, 0 mismatches\n") << input;
  }
  // GTEST_SKIP returns from the test, so it has to come after the loop; placed earlier, it would
  // drop the sample's check too. A failure already recorded still counts as a failure.
  if (shared.empty()) GTEST_SKIP() << "../shared/classbench is absent: acl1 not checked";
}

}  // namespace
