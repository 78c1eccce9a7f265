#include "driver/driver.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "driver/accounting.h"
#include "driver/build_trees.h"
#include "driver/classify.h"
#include "input/input.h"
#include "report/report.h"
#include "tree/tree.h"

namespace {

// The files opened at program start, in their order of opening.
struct RunFiles {
  std::ofstream memAccessLog{"memaccessperpacket.txt"};
  std::ofstream timeFile{"timeFile.txt"};
  std::ofstream searchFile{"searchFile.txt"};
  std::ofstream spacket{"spacket.txt"};
  std::ofstream dpacket{"dpacket.txt"};
  std::ofstream port{"port.txt"};
  std::ofstream display{"displayFile.txt"};
};

// Every report is complete on disk before the run waits for a key.
void closeAll(RunFiles& files) {
  for (std::ofstream* file : {&files.memAccessLog, &files.timeFile, &files.searchFile,
                              &files.spacket, &files.dpacket, &files.port, &files.display}) {
    file->close();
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
  std::cout << "Reading Rules ...\n";
}

void loadPackets() {
  if (const auto error = readTraceFile(TRACE_FILE_NAME, packets)) failInput(*error);
}

int runExperiment() {
  RunFiles files;

  std::cout << "start";
  loadRules();
  orderRules();
  const MatchTable table = buildMatchTable(srcRules, desRules);

  FieldRoots roots = buildTrees(srcRules, desRules);
  std::cout << "\n finish creat trees" << std::endl << " Rules added.";
  writeHeightsAfterBuild(files.searchFile, roots);

  writeRepeatReports(roots);
  clearBuildCounters();
  std::cout << "\nspace memorry: " << totalTreeMemory();

  std::cout << "\n\nClassifying...\n";
  loadPackets();
  classifyPackets(packets, table, roots, {files.display, files.memAccessLog, std::cout});
  std::cout << "rotat:" << runCounters.run.rotationCount;

  writeHeightsAfterSearch(files.searchFile, roots);
  for (splay* root : roots) freeTree(root);

  std::ofstream memorry("memorry.txt");
  writeSummaryCounts(std::cout, files.searchFile, memorry, packetTotal());
  writeSummaryTimes(std::cout, files.timeFile, packetTotal());
  memorry.close();
  closeAll(files);
  pauseForKey(std::cout);
  return 0;
}
