#include "driver/driver.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "driver/accounting.h"
#include "driver/build_trees.h"
#include "driver/classify.h"
#include "input/input.h"
#include "report/report.h"
#include "tree/tree.h"

namespace {

// The files opened once both inputs are read, in their order of opening.
struct RunFiles {
  OutputFile& memAccessLog = openOutput("memaccessperpacket.txt");
  OutputFile& timeFile = openOutput("timeFile.txt");
  OutputFile& searchFile = openOutput("searchFile.txt");
  OutputFile& spacket = openOutput("spacket.txt");
  OutputFile& dpacket = openOutput("dpacket.txt");
  OutputFile& port = openOutput("port.txt");
  OutputFile& display = openOutput("displayFile.txt");
};

// Every report is complete on disk before the run waits for a key.
void closeAll(RunFiles& files) {
  for (OutputFile* file : {&files.memAccessLog, &files.timeFile, &files.searchFile, &files.spacket,
                           &files.dpacket, &files.port, &files.display}) {
    closeOutput(*file);
  }
}

[[noreturn]] void failInput(const InputError& error) {
  std::cout.flush();
  std::cerr << error.message << (error.unreadable ? "" : "\n") << std::flush;
  std::exit(1);
}

void writeRepeatReports(const FieldRoots& roots) {
  FieldTreeOps ops;
  for (FieldTag field : ALL_FIELDS) {
    writeRepeatReport(ops, field, roots[fieldIndex(field)], std::cout);
  }
}

std::uint32_t packetTotal() {
  return static_cast<std::uint32_t>(packets.size());
}

}  // namespace

void loadRules() {
  if (const auto error = readRuleFile(FILTER_FILE_NAME, srcRules, desRules)) failInput(*error);
}

void loadPackets() {
  if (const auto error = readTraceFile(TRACE_FILE_NAME, packets)) failInput(*error);
}

int runExperiment() {
  OutputFile& console = attachConsole();
  std::cout << "start";
  // Both inputs are read and checked in full before any output file is
  // created, so that a refused run leaves the files of the last run alone.
  // Reading is never timed, so reading the trace this early changes no result.
  loadRules();
  loadPackets();
  std::cout << "Reading Rules ...\n";
  RunFiles files;
  orderRules();
  const MatchTable table = buildMatchTable(srcRules, desRules);

  FieldRoots roots = buildTrees(srcRules, desRules);
  std::cout << "\n finish creat trees" << std::endl << " Rules added.";
  writeHeightsAfterBuild(files.searchFile.stream, roots);

  writeRepeatReports(roots);
  clearBuildCounters();
  std::cout << "\nspace memorry: " << totalTreeMemory();

  std::cout << "\n\nClassifying...\n";
  classifyPackets(packets, table, roots,
                  {files.display.stream, files.memAccessLog.stream, std::cout});
  std::cout << "rotat:" << runCounters.run.rotationCount;

  writeHeightsAfterSearch(files.searchFile.stream, roots);
  for (splay* root : roots) freeTree(root);

  OutputFile& memorry = openOutput("memorry.txt");
  writeSummaryCounts(std::cout, files.searchFile.stream, memorry.stream, packetTotal());
  writeSummaryTimes(std::cout, files.timeFile.stream, packetTotal());
  closeOutput(memorry);
  closeAll(files);
  flushOutput(console);
  // Failed outputs are named before the run waits for a key, and once more
  // for a console that fails on the prompt itself.
  std::size_t failures = writeOutputFailures(std::cerr);
  pauseForKey(std::cout);
  failures += writeOutputFailures(std::cerr);
  return failures == 0 ? 0 : 1;
}
