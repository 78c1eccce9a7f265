#include "experiment/experiment.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <optional>
#include <system_error>
#include <type_traits>

#include "classifier/classifier.h"
#include "experiment/classify.h"
#include "experiment/compare.h"
#include "experiment/memory_check.h"
#include "experiment/progress.h"
#include "experiment/verify.h"
#include "input/input.h"
#include "report/report.h"
#include "report/summary_json.h"
#include "tree/tree.h"

namespace {

// What the first passes over the inputs found besides the rules and packets.
InputDigest filtersDigest;
TraceInput traceInput;

// --updates: the stream's first pass, and its lines when it is not a
// regular file (read once, it is held as a piped trace is).
struct StreamInput {
  UpdateInput input;
  UpdateBlock held;
};

// What a comparison under an update stream reads again: the stream, and
// the order the initial rules were numbered in.
struct RunStream {
  const StreamInput* stream = nullptr;
  const std::vector<std::size_t>* order = nullptr;
};

// The files opened once both inputs are read.
struct RunFiles {
  OutputFile& memAccessLog;
  OutputFile& timeFile;
  OutputFile& searchFile;
  OutputFile& spacket;
  OutputFile& dpacket;
  OutputFile& port;
  OutputFile& display;
};

// In their order of opening: a braced list is evaluated left to right.
RunFiles openRunFiles(const OutputPlan& plan) {
  return {openReport(plan, "memaccessperpacket.txt"),
          openReport(plan, "timeFile.txt"),
          openReport(plan, "searchFile.txt"),
          openReport(plan, "spacket.txt"),
          openReport(plan, "dpacket.txt"),
          openReport(plan, "port.txt"),
          openReport(plan, "displayFile.txt")};
}

// Every report is complete on disk before the run waits for a key.
void closeAll(RunFiles& files) {
  for (OutputFile* file : {&files.memAccessLog, &files.timeFile, &files.searchFile, &files.spacket,
                           &files.dpacket, &files.port, &files.display}) {
    closeOutput(*file);
  }
}

// The reader's message comes after the console text written so far.
bool failInput(const InputError& error) {
  std::cout.flush();
  std::cerr << error.message << (error.unreadable ? "" : "\n") << std::flush;
  return false;
}

// A run whose input or summary is one of its own reports is refused before
// it writes anything, the console included.
std::optional<int> refuseClash(OutputPlan& plan) {
  noteIdentities(plan);
  const auto clash = clashOfFiles(plan);
  if (!clash) return std::nullopt;
  std::cerr << "splaycls: " << *clash << "\n" << std::flush;
  return 1;
}

// --out: the run writes its fixed names into the working directory, so the
// output directory becomes the working directory.  Then the run holds it
// (without --out, the working directory itself) and the --packets-csv file.
// Returns the exit status when it cannot be made or entered, or another run
// holds either.
std::optional<int> enterOutputDirectory(const RunOptions& options, const OutputPlan& plan) {
  std::error_code ec;
  if (!options.outDir.empty()) {
    std::filesystem::create_directories(options.outDir, ec);
    if (!ec && ::chdir(options.outDir.c_str()) != 0) ec.assign(errno, std::generic_category());
  }
  if (ec) {
    std::cerr << "splaycls: cannot use the output directory '" << options.outDir
              << "': " << ec.message() << "\n";
    return 1;
  }
  if (const auto held = lockOutputFolder(std::cerr)) return held;
  return lockPacketsCsv(plan, std::cerr);
}

bool onTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

// Whether a phase's result lets the run go on: an empty optional ends it.
template <typename Result>
bool succeeded(const std::optional<Result>& result) {
  return result.has_value();
}
bool succeeded(const auto&) {
  return true;
}

// Runs one phase and returns what it returns; with --progress, between the
// line naming it (`starting`) and, once it has succeeded, the line that
// `done` makes of its result (of nothing, for a phase without one).
template <typename Phase, typename Done>
auto inPhase(const RunOptions& options, const std::string& starting, Phase phase, Done done) {
  std::optional<PhaseMeter> meter;
  if (options.progress) meter = startPhase(std::cerr, onTerminal(), starting);
  if constexpr (std::is_void_v<std::invoke_result_t<Phase>>) {
    phase();
    if (meter) finishPhase(*meter, done());
  } else {
    auto result = phase();
    if (meter && succeeded(result)) finishPhase(*meter, done(result));
    return result;
  }
}

// The per-node lines are the only console text of a repetition report; with
// --console summary they go to a stream without a buffer, which drops them.
void writeRepeatReports(Classifier& classifier, const RunOptions& options, RunSummary& summary) {
  std::ostream dropped(nullptr);
  std::ostream& perNodeLines = options.consoleDetail ? std::cout : dropped;
  const auto write = [&] {
    FieldTreeOps ops;
    for (FieldTag field : ALL_FIELDS) {
      const std::size_t f = fieldIndex(field);
      summary.trees[f].repeat =
          writeRepeatReport(ops, field, classifier.roots[f], summary.trees[f].heightAfterBuild,
                            classifier.trees.width, classifier.treeMemorySpace[f], perNodeLines);
      summary.trees[f].memory = classifier.treeMemorySpace[f];
    }
  };
  inPhase(options, "writing the repetition reports", write,
          [] { return std::string("wrote the repetition reports"); });
}

// The five trees' heights, once after the build and once after the trace:
// written to searchFile.txt by `write` and noted in the summary.  At 100,000
// rules the walk takes a tenth of a second, so it is a phase of its own.
void writeHeights(const RunOptions& options, const FieldRoots& roots, std::ostream& searchFile,
                  void (*write)(std::ostream&, const FieldHeights&),
                  std::int32_t TreeFigures::*height, RunSummary& summary) {
  const auto measure = [&] {
    const FieldHeights heights = fieldHeights(roots);
    write(searchFile, heights);
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) summary.trees[f].*height = heights[f];
  };
  inPhase(options, "measuring the trees' heights", measure,
          [] { return std::string("measured the trees' heights"); });
}

// Freed nodes stay with the allocator, which hands them back to the system
// only when the process exits: at 100,000 rules a third of a second after the
// last line.  Handing them back here keeps that time inside the phase that
// frees them.
void returnFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The comparison's builds reuse the memory of the run's trees, and time
// themselves: that memory is handed back only when no comparison follows.
void freeRunTrees(const RunOptions& options, Classifier& classifier) {
  const auto release = [&] {
    freeTrees(classifier);
    if (!options.compare) returnFreedMemory();
  };
  inPhase(options, "freeing the trees", release, [] { return std::string("freed the trees"); });
}

std::uint64_t packetTotal() {
  return traceInput.packetCount;
}

bool withUpdates(const RunOptions& options) {
  return !options.updatesPath.empty();
}

// --packets-csv: opened with the run's files.
OutputFile* openPacketsCsv(const OutputPlan& plan) {
  return plan.packetsCsv ? &openPlanned(*plan.packetsCsv) : nullptr;
}

// The loop with what the options add to it: the display and the console
// lines on or off, and after each packet the progress line and the check.
// The packets come from a second pass over a trace file, or from the held
// trace; `passError` is set when that pass stopped early.
// The tails are recorded only for what reads them: the JSON summary, the
// packets CSV and the comparison.
bool wantsTails(const RunOptions& options) {
  return !options.summaryJsonPath.empty() || !options.packetsCsvPath.empty() || options.compare;
}

PacketTally classifyTrace(Classifier& classifier, RunFiles& files, OutputFile* packetsCsv,
                          const RunOptions& options, RunSummary& summary, std::string& passError) {
  ClassifyChoices choices;
  choices.display = options.display;
  choices.progressLines = options.consoleDetail;
  std::optional<ProgressMeter> meter;
  if (options.progress) meter = startProgress(std::cerr, onTerminal(), packetTotal());
  if (options.verify) summary.verify = VerifyTally{};
  if (meter || summary.verify) {
    choices.afterPacket = [&](const packetHeader& packet, const PacketRecord& record) {
      if (summary.verify)
        verifyPacket(*summary.verify, classifier.table, record.index, packet, record.rule,
                     std::cerr);
      if (meter) advanceProgress(*meter, record.index + 1);
    };
  }
  TraceCursor cursor = openTraceCursor(traceInput, packets);
  PacketTally tally = startTally(wantsTails(options));
  classifyPackets(cursor, classifier, tally,
                  {files.display.stream, files.memAccessLog.stream, std::cout, &files.display,
                   &files.memAccessLog, packetsCsv},
                  choices);
  passError = cursor.error;
  if (meter && passError.empty()) finishProgress(*meter);
  return tally;
}

// The loop over an update stream: the packets as classifyTrace classifies
// them, the updates between them.
PacketTally classifyUpdates(Classifier& classifier, RunFiles& files, OutputFile* packetsCsv,
                            const RunOptions& options, RunSummary& summary,
                            const StreamInput& stream, std::string& passError) {
  ClassifyChoices choices;
  choices.display = options.display;
  choices.progressLines = options.consoleDetail;
  std::optional<ProgressMeter> meter;
  if (options.progress) meter = startProgress(std::cerr, onTerminal(), summary.packets);
  if (options.verify) summary.verify = VerifyTally{};
  if (meter || summary.verify) {
    choices.afterPacket = [&](const packetHeader& packet, const PacketRecord& record) {
      if (summary.verify)
        verifyPacket(*summary.verify, classifier.table, record.index, packet, record.rule,
                     std::cerr);
      if (meter) advanceProgress(*meter, record.index + 1);
    };
  }
  UpdateCursor cursor = openUpdateCursor(stream.input, stream.held);
  PacketTally tally = startTally(wantsTails(options));
  summary.updates = UpdateTally{};
  classifyStream(cursor, classifier, tally, *summary.updates,
                 {files.display.stream, files.memAccessLog.stream, std::cout, &files.display,
                  &files.memAccessLog, packetsCsv},
                 choices);
  passError = cursor.error;
  if (meter && passError.empty()) finishProgress(*meter);
  return tally;
}

// The splaying policy of the comparison is the run's design on a fresh
// build, so it must have counted what the run counted.
bool splayPolicyAgrees(const PolicyFigures& splay, const RunSummary& summary,
                       const Classifier& classifier) {
  const std::uint64_t runRotations = classifier.trees.counts.rotationCount;
  const bool same =
      splay.packets.visitsSum == summary.tally.visitsSum && splay.packets.rotations == runRotations;
  if (!same) {
    std::cerr << "compare: the splay policy counted " << splay.packets.visitsSum << " visits and "
              << splay.packets.rotations << " rotations, the run " << summary.tally.visitsSum
              << " and " << runRotations << "\n";
  }
  return same;
}

// --compare, after everything the run itself writes; returns the exit status.
// A trace that changed before or during its passes leaves no comparison.
// Under an update stream every policy takes the stream's updates from the
// initial rules, which the run's classifier holds first.
int comparePoliciesAfterRun(const RunOptions& options, RunSummary& summary,
                            const Classifier& classifier, const RunStream& run) {
  if (!options.compare) return 0;
  CompareChoices choices{options.comparePolicies, options.compareRounds, summary.packets};
  std::string passError;
  const auto compare = [&]() -> std::optional<CompareTally> {
    CompareTally tally;
    if (withUpdates(options)) {
      const std::size_t initial = run.order->size();
      const std::vector<Rule> src(classifier.src.begin(),
                                  classifier.src.begin() + static_cast<std::ptrdiff_t>(initial));
      const std::vector<Rule> des(classifier.des.begin(),
                                  classifier.des.begin() + static_cast<std::ptrdiff_t>(initial));
      const CompareStream stream{
          [&] { return openUpdateCursor(run.stream->input, run.stream->held); }, run.order,
          options.prefixOrder};
      tally = comparePoliciesOnStream(stream, src, des, classifier.trees.width, choices, std::cerr,
                                      passError);
    } else {
      tally =
          comparePolicies([] { return openTraceCursor(traceInput, packets); }, classifier.src,
                          classifier.des, classifier.trees.width, choices, std::cerr, passError);
    }
    returnFreedMemory();
    if (!passError.empty()) return std::nullopt;
    return tally;
  };
  summary.compare = inPhase(options, "comparing the policies", compare,
                            [](const auto&) { return std::string("compared the policies"); });
  if (!summary.compare) {
    std::cerr << "compare: " << passError << "\n";
    return 1;
  }
  writeCompareResult(*summary.compare, summary.packets, std::cerr);
  const bool agrees =
      splayPolicyAgrees(summary.compare->policies[policyIndex(Policy::splay)], summary, classifier);
  const bool steady = roundsAgree(*summary.compare, std::cerr);
  return compareDifferences(*summary.compare) == 0 && agrees && steady ? 0 : 1;
}

// Writes `what` with `write`, naming it on failure; returns the exit status.
template <typename Write>
int writeNamed(const char* what, const std::string& path, Write write) {
  if (const std::string why = write(path); !why.empty()) {
    std::cerr << "splaycls: cannot write the " << what << " '" << path << "': " << why << "\n";
    return 1;
  }
  return 0;
}

// The --verify and --compare results and the JSON summary; returns the exit
// status.
int finishRun(const RunOptions& options, const OutputPlan& plan, RunSummary& summary,
              const Classifier& classifier, const InputDigest& digest, const RunStream& run) {
  int status = 0;
  if (summary.verify) {
    writeVerifyResult(*summary.verify, std::cerr);
    if (summary.verify->mismatches != 0) status = 1;
  }
  status |= comparePoliciesAfterRun(options, summary, classifier, run);
  // Its packets are no longer the ones the run checked: no summary, as for
  // a trace that changed during the run's own pass.
  const bool traceChanged = options.compare && !summary.compare;
  if (!plan.summary || traceChanged) return status;
  // A summary says every output was written; a run that lost one has none.
  std::cout.flush();
  if (!everyOutputWritten()) return 1;
  summary.options = options;
  summary.outputDirectory = std::filesystem::current_path().string();
  summary.filters = describeInput(options.filtersPath, filtersDigest);
  summary.trace = describeInput(packetSource(options), digest);
  summary.rules = srcRules.size();
  summary.maxRules = classifier.trees.width.rules;
  summary.nodeBytes = nodeBytes(classifier.trees.width.words);
  summary.figures = summaryFigures(classifier, summary.tally.totals, summary.packets);
  summary.clockPairNs = clockPairNs();
  status |= writeNamed("JSON summary", plan.summary->path,
                       [&](const std::string& path) { return writeSummaryJson(summary, path); });
  // Beside a summary file only: a summary on the console or a device has no
  // folder of its own to put it in.
  std::error_code ec;
  if (summary.compare && std::filesystem::is_regular_file(plan.summary->path, ec)) {
    status |= writeNamed("comparison CSV", plan.compareCsv->path, [&](const std::string& path) {
      return writeWholeDocument(path, compareCsvText(*summary.compare));
    });
  }
  return status;
}

// The summary lines on the console, in searchFile.txt, memorry.txt and
// timeFile.txt; then every report file is closed, and memorry.txt stays only
// when every output so far was written.
void writeRunSummary(const OutputPlan& plan, RunFiles& files, OutputFile* packetsCsv,
                     const Classifier& classifier, const RunTotals& totals,
                     std::uint64_t packetCount) {
  OutputFile& memorry = openReport(plan, LAST_REPORT_NAME);
  writeSummaryCounts(std::cout, files.searchFile.stream, memorry.stream, classifier, totals,
                     packetCount);
  writeSummaryTimes(std::cout, files.timeFile.stream, classifier, totals, packetCount);
  closeOutput(memorry);
  closeAll(files);
  if (packetsCsv != nullptr) closeOutput(*packetsCsv);
  std::cout.flush();
  keepEndMarkIfAllWritten(plan);
}

// Failed outputs are named before the run waits for a key, and once more
// for a console that fails on the prompt itself.  Returns the exit status.
int endRun(const RunOptions& options, const OutputPlan& plan, RunSummary& summary,
           OutputFile& console, const Classifier& classifier, const InputDigest& digest,
           const RunStream& run) {
  const int status = finishRun(options, plan, summary, classifier, digest, run);
  flushOutput(console);
  std::size_t failures = writeOutputFailures(std::cerr);
  if (options.pause) {
    pauseForKey(std::cout);
  } else {
    skipPause(std::cout);
  }
  failures += writeOutputFailures(std::cerr);
  return failures == 0 ? status : 1;
}

// A trace file that changed between its first pass and classification: its
// packets are no longer the ones checked, so the run ends without a summary.
int endChangedTrace(const std::string& why, RunFiles& files, OutputFile* packetsCsv,
                    Classifier& classifier) {
  freeTrees(classifier);
  closeAll(files);
  if (packetsCsv != nullptr) closeOutput(*packetsCsv);
  std::cout.flush();
  std::cerr << why << "\n" << std::flush;
  return 1;
}

}  // namespace

bool loadRules(const std::string& path, std::size_t capacity) {
  if (const auto error = readRuleFile(path, srcRules, desRules, capacity, &filtersDigest))
    return failInput(*error);
  return true;
}

bool loadPackets(const std::string& path) {
  if (const auto error = readTrace(path, traceInput, packets)) return failInput(*error);
  return true;
}

namespace {

// The update stream's first pass, for the rules just read.
bool loadUpdates(const std::string& path, std::size_t capacity, StreamInput& stream) {
  if (const auto error = readUpdates(path, srcRules.size(), capacity, stream.input, stream.held))
    return failInput(*error);
  return true;
}

std::string inputsRead(const RunOptions& options, const StreamInput& stream) {
  const std::string rules = "read " + std::to_string(srcRules.size()) + " rules and ";
  if (!withUpdates(options)) return rules + std::to_string(packetTotal()) + " packets";
  const UpdateTotals& totals = stream.input.totals;
  return rules + "a stream of " + std::to_string(totals.packets) + " packets, " +
         std::to_string(totals.insertions) + " insertions and " + std::to_string(totals.deletions) +
         " deletions";
}

// Both inputs, read and checked in full; returns the width every bitmap of
// the run's classifier is made at (with fit, room for the rules and the
// stream's insertions), or nothing after an input error.
std::optional<RuleCapacity> readInputs(const RunOptions& options, StreamInput& stream) {
  const auto read = [&]() -> std::optional<RuleCapacity> {
    if (!loadRules(options.filtersPath, rulesAccepted(options))) return std::nullopt;
    if (withUpdates(options)) {
      if (!loadUpdates(options.updatesPath, rulesAccepted(options), stream)) return std::nullopt;
      const std::size_t slots = srcRules.size() + stream.input.totals.insertions;
      return capacityFor(runCapacity(options, slots));
    }
    const RuleCapacity width = capacityFor(runCapacity(options, srcRules.size()));
    if (!loadPackets(options.tracePath)) return std::nullopt;
    return width;
  };
  return inPhase(options, "reading the inputs", read,
                 [&](const auto&) { return inputsRead(options, stream); });
}

// The run's classifier from the ordered rules, with --progress the share of
// them inserted and the fill of the bitmaps inside the build's phase.
Classifier buildTrees(const RunOptions& options, RuleCapacity width) {
  BuildMeter meter{&std::cerr, onTerminal(), std::nullopt, std::nullopt};
  BuildProgress shown;
  if (options.progress) shown = [&](const BuildStep& step) { showBuildStep(meter, step); };
  return inPhase(
      options, "building the trees of " + std::to_string(srcRules.size()) + " rules",
      [&] { return buildClassifier(srcRules, desRules, width, shown); },
      [&](const Classifier& built) {
        return "built the trees (" + std::to_string(built.trees.counts.nodeCount) + " nodes of " +
               std::to_string(nodeBytes(width.words)) + " bytes)";
      });
}

}  // namespace

int runExperiment(const RunOptions& options) {
  RunSummary summary;
  summary.start = noteRunStart();
  OutputFile& console = attachConsole();
  OutputPlan plan = planOutputs(outputNames(options));
  if (const auto refused = refuseClash(plan)) return *refused;
  std::cout << "start";
  // Both inputs are read and checked in full before any output file (or the
  // output directory) is created, so that a refused run leaves the files of
  // the last run alone.  Reading is never timed, so reading the trace this
  // early changes no result.
  StreamInput stream;
  const std::optional<RuleCapacity> width = readInputs(options, stream);
  if (!width) return 1;
  summary.packets = withUpdates(options) ? stream.input.totals.packets : packetTotal();
  if (const auto failed = enterOutputDirectory(options, plan)) return *failed;
  std::cout << "Reading Rules ...\n";
  removeEarlierResults(plan);
  RunFiles files = openRunFiles(plan);
  OutputFile* const packetsCsv = openPacketsCsv(plan);
  // The order the rules are numbered in names the initial rules' IDs.
  std::vector<std::size_t> order(srcRules.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (options.prefixOrder) order = orderRules();

  warnOfMemory(srcRules.size(), *width, std::cerr);
  Classifier classifier = buildTrees(options, *width);
  std::cout << "\n finish creat trees" << std::endl << " Rules added.";
  writeHeights(options, classifier.roots, files.searchFile.stream, writeHeightsAfterBuild,
               &TreeFigures::heightAfterBuild, summary);

  // The shape the heights were taken from: the reports come before any lookup.
  writeRepeatReports(classifier, options, summary);
  clearBuildCounters(classifier);
  std::cout << "\nspace memorry: " << totalTreeMemory(classifier);

  std::cout << "\n\nClassifying...\n";
  std::string passError;
  if (withUpdates(options)) {
    startLiveRules(classifier, order, options.prefixOrder, options.verify);
    summary.tally =
        classifyUpdates(classifier, files, packetsCsv, options, summary, stream, passError);
  } else {
    summary.tally = classifyTrace(classifier, files, packetsCsv, options, summary, passError);
  }
  if (!passError.empty()) return endChangedTrace(passError, files, packetsCsv, classifier);
  std::cout << "rotat:" << classifier.trees.counts.rotationCount;
  checkTrees(classifier, "after the trace");

  writeHeights(options, classifier.roots, files.searchFile.stream, writeHeightsAfterSearch,
               &TreeFigures::heightAfterSearch, summary);
  if (classifier.trees.store != nullptr) summary.store = storeBytes(*classifier.trees.store);
  freeRunTrees(options, classifier);

  writeRunSummary(plan, files, packetsCsv, classifier, summary.tally.totals, summary.packets);
  return endRun(options, plan, summary, console, classifier,
                withUpdates(options) ? stream.input.digest : traceInput.digest,
                RunStream{&stream, &order});
}
