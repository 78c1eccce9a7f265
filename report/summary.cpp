// The run summary: the count section and the time section.
#include <cstdint>
#include <ostream>
#include <string>

#include "report/report.h"

namespace {

// The Persian parts of the five banners, as Windows-1256 bytes.  Each "?" is
// a literal question mark.
constexpr const char* MEMORY_USE_TEXT =
    "\xe3\xcd\xc7\xd3\xc8\xe5 \xcd\xc7\xdd\xd9\xe5 \xe3\xd5\xd1\xdd?";
constexpr const char* SEARCH_AND_ROTATION_TIME_TEXT =
    "\xe3\xcd\xc7?\xd3\xe5 \xd2\xe3\xc7\xe4 \xcc\xd3\xca\xcc\xe6 \xe6 \x8d\xd1\xce\xd4 ";
constexpr const char* ROTATION_TIME_TEXT = "\xd2\xe3\xc7\xe4 \x8d\xd1\xce\xd4";
constexpr const char* CLASSIFICATION_TIME_TEXT = "\xd2\xe3\xc7\xe4 \xcf\xd3\xca\xe5 \xc8\xe4\xcf?";
constexpr const char* TOTAL_TIME_TEXT =
    "\x98\xe1 \xd2\xe3\xc7\xe4 \xcc\xd3\xca\xcc\xe6 \xe6 \x8d\xd1\xce\xd4";

std::string asterisks(std::size_t count) {
  return std::string(count, '*');
}

// An end of line, 25 asterisks, the text, 23 asterisks and a space.
std::string sectionBanner(const char* text) {
  return "\n" + asterisks(25) + text + asterisks(23) + " ";
}

// Averages of a trace without packets print 0 instead of dividing by zero.
std::uint64_t accessAverage(std::int64_t sum, std::uint64_t packetTotal) {
  return packetTotal == 0 ? 0 : static_cast<std::uint64_t>(sum) / packetTotal;
}

double timeAverage(double sum, std::uint64_t packetTotal) {
  return packetTotal == 0 ? 0.0 : sum / static_cast<double>(packetTotal);
}

// The build time is averaged over every rule slot, however many rules were loaded.
double buildTimeAverage(const Classifier& classifier) {
  return classifier.treeBuildTime / static_cast<double>(classifier.trees.width.rules);
}

void writeClassifyAccessLines(std::ostream& out, const RunTotals& run, std::uint64_t packetTotal) {
  out << "\nsume access cllassifay: " << run.classifyAccessSum;
  out << "\nAverage access cllassifay: " << accessAverage(run.classifyAccessSum, packetTotal);
  out << "\nMin access cllasifay: " << run.classifyAccessMin;
  out << "\nMax access classifay: " << run.classifyAccessMax;
}

void writeSplayAccessLines(std::ostream& out, const RunTotals& run, std::uint64_t packetTotal) {
  out << "\nsum access splay:" << run.splayAccessSum;
  out << "\naverage access splay:" << accessAverage(run.splayAccessSum, packetTotal);
  out << "\nmin access splay:" << run.splayAccessMin;
  out << "\nmax access splay:" << run.splayAccessMax;
}

std::int64_t totalAccessSum(const RunTotals& run) {
  return run.splayAccessSum + run.classifyAccessSum;
}

void writeTotalAccessAverage(std::ostream& out, const RunTotals& run, std::uint64_t packetTotal) {
  out << "\naverage access classifiy+rotation:" << accessAverage(totalAccessSum(run), packetTotal);
}

void writeTotalAccessExtremes(std::ostream& out, const RunTotals& run) {
  out << "\nMin access classifiy+rotation: " << run.totalAccessMin;
  out << "\nMax access classifiy+rotation: " << run.totalAccessMax;
}

// memorry.txt takes no console text between its lines: one flush at its end.
void writeMemoryFile(std::ostream& memorryFile, const Classifier& classifier, std::int32_t memory) {
  const auto& space = classifier.treeMemorySpace;
  memorryFile << sectionBanner(MEMORY_USE_TEXT) << "\n";
  memorryFile << "\n totall node: " << classifier.trees.counts.nodeCount;
  memorryFile << "\n memorry space src:" << space[fieldIndex(FieldTag::src)] << "\n";
  memorryFile << "\n  memorry space des:" << space[fieldIndex(FieldTag::des)] << "\n";
  memorryFile << "\n  memorry space sp:" << space[fieldIndex(FieldTag::sp)] << "\n";
  memorryFile << "\n  memorry space dp:" << space[fieldIndex(FieldTag::dp)] << "\n";
  memorryFile << "\n  memorry space pro:" << space[fieldIndex(FieldTag::pro)] << "\n";
  memorryFile << "\n total memorry space:" << memory;
  memorryFile << "\n" << asterisks(50) << " " << asterisks(33) << "\n" << std::flush;
}

void writeAccessSection(std::ostream& console, std::ostream& searchFile,
                        const Classifier& classifier, const RunTotals& run,
                        std::uint64_t packetTotal) {
  searchFile << "\nrotat: " << classifier.trees.counts.rotationCount;
  searchFile << sectionBanner(" number access serche") << std::endl;
  writeClassifyAccessLines(searchFile, run, packetTotal);
  writeClassifyAccessLines(console, run, packetTotal);
  writeSplayAccessLines(console, run, packetTotal);
  // The tab keeps the search time on the console's "max access splay:" line.
  console << "\timesearchtotall:" << run.searchTimeSum;
  searchFile << sectionBanner("number access  splay") << std::endl;
  writeSplayAccessLines(searchFile, run, packetTotal);
  searchFile << sectionBanner(" number access classifay+ splay") << std::endl;
  searchFile << "\nsum access classify+rotation:" << totalAccessSum(run);
  writeTotalAccessAverage(searchFile, run, packetTotal);
  writeTotalAccessAverage(console, run, packetTotal);
  writeTotalAccessExtremes(console, run);
  writeTotalAccessExtremes(searchFile, run);
}

// A time line written to the time file and, when `console` is given, again to it.
void writeTimeLine(std::ostream& timeFile, std::ostream* console, const char* label, double value) {
  timeFile << label << value << std::endl;
  if (console != nullptr) *console << label << value << std::endl;
}

}  // namespace

std::int32_t totalTreeMemory(const Classifier& classifier) {
  std::uint32_t total = 0;
  for (std::int32_t space : classifier.treeMemorySpace) total += static_cast<std::uint32_t>(space);
  return static_cast<std::int32_t>(total);
}

SummaryFigures summaryFigures(const Classifier& classifier, const RunTotals& r,
                              std::uint64_t packetTotal) {
  SummaryFigures f;
  f.nodes = classifier.trees.counts.nodeCount;
  f.memoryTotal = totalTreeMemory(classifier);
  f.rotations = classifier.trees.counts.rotationCount;
  f.classifyAccess = {r.classifyAccessSum, accessAverage(r.classifyAccessSum, packetTotal),
                      r.classifyAccessMin, r.classifyAccessMax};
  f.splayAccess = {r.splayAccessSum, accessAverage(r.splayAccessSum, packetTotal), r.splayAccessMin,
                   r.splayAccessMax};
  f.totalAccess = {totalAccessSum(r), accessAverage(totalAccessSum(r), packetTotal),
                   r.totalAccessMin, r.totalAccessMax};
  f.searchTimeSum = r.searchTimeSum;
  f.buildTimeSum = classifier.treeBuildTime;
  f.buildTimeAverage = buildTimeAverage(classifier);
  f.splayTime = {r.splayTimeSum, timeAverage(r.splayTimeSum, packetTotal), r.splayTimeMin,
                 r.splayTimeMax};
  f.classifyTime = {r.classifyTimeSum, timeAverage(r.classifyTimeSum, packetTotal),
                    r.classifyTimeMin, r.classifyTimeMax};
  f.totalTimeSum = r.classifyTimeSum + r.splayTimeSum;
  f.totalTimeAverage = timeAverage(f.totalTimeSum, packetTotal);
  return f;
}

void writeSummaryCounts(std::ostream& console, std::ostream& searchFile, std::ostream& memorryFile,
                        const Classifier& classifier, const RunTotals& totals,
                        std::uint64_t packetTotal) {
  const std::int32_t memory = totalTreeMemory(classifier);
  console << "\n\n\nFinish!";
  console << "\nnode: " << classifier.trees.counts.nodeCount;
  console << "\nspace memorry: " << memory;
  console << "\nrotat: " << classifier.trees.counts.rotationCount << std::endl;
  searchFile << sectionBanner("start") << std::endl;
  writeMemoryFile(memorryFile, classifier, memory);
  writeAccessSection(console, searchFile, classifier, totals, packetTotal);
}

void writeSummaryTimes(std::ostream& console, std::ostream& timeFile, const Classifier& classifier,
                       const RunTotals& totals, std::uint64_t packetTotal) {
  const RunTotals& run = totals;
  const double classifyAndSplay = run.classifyTimeSum + run.splayTimeSum;
  timeFile << asterisks(48) << SEARCH_AND_ROTATION_TIME_TEXT << asterisks(23) << std::endl;
  timeFile << "\ntotal time creat tree(preprosse) : " << classifier.treeBuildTime << std::endl;
  // No leading end of line: on the console this follows the last access line.
  const double buildAverage = buildTimeAverage(classifier);
  console << "avg time creat tree(preprosse) : " << buildAverage << std::endl;
  timeFile << "avg time creat tree(preprosse) : " << buildAverage << std::endl;

  timeFile << sectionBanner(ROTATION_TIME_TEXT) << std::endl;
  writeTimeLine(timeFile, &console, "\nsum time  tree allsplay: ", run.splayTimeSum);
  writeTimeLine(timeFile, &console,
                "\naverage time  tree allsplay: ", timeAverage(run.splayTimeSum, packetTotal));
  writeTimeLine(timeFile, nullptr, "\nmin time  tree splay: ", run.splayTimeMin);
  writeTimeLine(timeFile, nullptr, "\nmax time  tree splay: ", run.splayTimeMax);

  timeFile << sectionBanner(CLASSIFICATION_TIME_TEXT) << std::endl;
  writeTimeLine(timeFile, &console, "\ntotal time cllasifiy : ", run.classifyTimeSum);
  writeTimeLine(timeFile, &console,
                "\nAverage time cllasifiy: ", timeAverage(run.classifyTimeSum, packetTotal));
  writeTimeLine(timeFile, nullptr, "\nmax time cllasiy: ", run.classifyTimeMax);
  writeTimeLine(timeFile, nullptr, "\nmin time classifay: ", run.classifyTimeMin);

  timeFile << sectionBanner(TOTAL_TIME_TEXT) << std::endl;
  writeTimeLine(timeFile, nullptr, "\ntotal time cllasifiy+splay : ", classifyAndSplay);
  writeTimeLine(timeFile, &console,
                "\nAverage time cllasifiy+ splay: ", timeAverage(classifyAndSplay, packetTotal));
  console << std::endl;
}
