#include "driver/driver.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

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
};

std::string asterisks(std::size_t count) {
  return std::string(count, '*');
}

void writeHeightsAfterBuild(std::ostream& out, const FieldRoots& roots) {
  out << "\n  " << asterisks(47) << "hight tree ha creat " << asterisks(44) << std::endl;
  out << "\n hieght src(1) creat:" << treeHeight(roots[0]) << std::endl;
  out << "\n hieght des(1) creat :" << treeHeight(roots[1]) << std::endl;
  out << "\n hieght src(1) crate:" << treeHeight(roots[2]) << std::endl;
  out << "\n hieght des(1)crate :" << treeHeight(roots[3]) << std::endl;
  out << "\n hieght pro(1) create :" << treeHeight(roots[4]) << std::endl;
  out << "\n  " << asterisks(53) << ' ' << asterisks(44) << std::endl;
}

// The sp and dp trees are labelled by the side of the filter their keys come
// from, and the pro tree as src.
void writeHeightsAfterSearch(std::ostream& out, const FieldRoots& roots) {
  out << "\n hieght src bad az search:" << treeHeight(roots[0]) << std::endl;
  out << "\n hieght des bad az search:" << treeHeight(roots[1]) << std::endl;
  out << "\n hieght src bad az search:" << treeHeight(roots[2]) << std::endl;
  out << "\n hieght des bad az search:" << treeHeight(roots[3]) << std::endl;
  out << "\n hieght src bad az search:" << treeHeight(roots[4]) << std::endl;
  out << "\n " << asterisks(88) << std::endl;
}

// Builds the five trees, writes their heights and repetition reports, and
// clears what the build counted.
FieldRoots buildAndReport(FieldTreeOps& ops, std::ostream& searchFile) {
  FieldRoots roots = buildTrees(srcRules, desRules);
  std::cout << "\n finish creat trees" << std::endl;
  std::cout << " Rules added.";
  writeHeightsAfterBuild(searchFile, roots);
  for (FieldTag field : ALL_FIELDS) {
    writeRepeatReport(ops, field, roots[fieldIndex(field)], std::cout);
  }
  clearBuildCounters();
  std::cout << "\nspace memorry: " << totalTreeMemory();
  return roots;
}

void classifyTrace(const MatchTable& table, FieldRoots& roots, RunFiles& files,
                   std::ostream& display) {
  std::cout << "\n\nClassifying...\n";
  startClassificationStatistics();
  loadPackets();
  classifyPackets(packets, table, roots, {display, files.memAccessLog, std::cout});
  files.spacket.close();
  files.dpacket.close();
  files.port.close();
  std::cout << "rotat:" << runCounters.rotationCount;
  writeHeightsAfterSearch(files.searchFile, roots);
}

void runBody(RunFiles& files) {
  srcRules.clear();
  desRules.clear();
  packets.clear();
  clearRunBodyCounters();

  std::ofstream display("displayFile.txt");
  FieldTreeOps ops;
  loadRules();
  orderRules();
  const MatchTable table = buildMatchTable(srcRules, desRules);

  FieldRoots roots = buildAndReport(ops, files.searchFile);
  classifyTrace(table, roots, files, display);
  for (splay* root : roots) freeTree(root);

  std::ofstream memorry("memorry.txt");
  writeSummaryCounts(std::cout, files.searchFile, memorry,
                     static_cast<std::uint32_t>(packets.size()));
  display.close();
}

}  // namespace

int runExperiment() {
  packets.clear();
  RunFiles files;
  runBody(files);
  writeSummaryTimes(std::cout, files.timeFile, static_cast<std::uint32_t>(packets.size()));
  files.timeFile.close();
  files.searchFile.close();
  files.memAccessLog.close();
  pauseForKey(std::cout);
  return 0;
}
