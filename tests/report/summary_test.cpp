// The run summary: every line of the count and time sections, the banner
// bytes, the averages and the start values of the extremes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "report/report.h"
#include "report_test_support.h"
#include "support/capacity.h"

namespace {

using reporttest::bytesOf;
using reporttest::stars;

// The banners, from their Windows-1256 bytes.
const std::string B1 = "\n" + stars(25) +
                       bytesOf("e3 cd c7 d3 c8 e5 20 cd c7 dd d9 e5 20 e3 d5 d1 dd 3f") +
                       stars(23) + " ";
const std::string B2 =
    stars(48) +
    bytesOf("e3 cd c7 3f d3 e5 20 d2 e3 c7 e4 20 cc d3 ca cc e6 20 e6 20 8d d1 ce d4 20") +
    stars(23);
const std::string B3 = "\n" + stars(25) + bytesOf("d2 e3 c7 e4 20 8d d1 ce d4") + stars(23) + " ";
const std::string B4 =
    "\n" + stars(25) + bytesOf("d2 e3 c7 e4 20 cf d3 ca e5 20 c8 e4 cf 3f") + stars(23) + " ";
const std::string B5 = "\n" + stars(25) +
                       bytesOf("98 e1 20 d2 e3 c7 e4 20 cc d3 ca cc e6 20 e6 20 8d d1 ce d4") +
                       stars(23) + " ";

struct Summary {
  std::string console;
  std::string searchFile;
  std::string memorry;
  std::string timeFile;
};

// Both sections into fresh streams, with one console for both, as in a run.
Summary summariseRun(const Classifier& classifier, const RunTotals& totals,
                     std::uint32_t packetTotal) {
  std::ostringstream console, searchFile, memorry, timeFile;
  writeSummaryCounts(console, searchFile, memorry, classifier, totals, packetTotal);
  writeSummaryTimes(console, timeFile, classifier, totals, packetTotal);
  return {console.str(), searchFile.str(), memorry.str(), timeFile.str()};
}

// The build-time average divides the build time by the run's rule capacity,
// worked out for three capacities: 1000 ms and 4 ms of build.
struct BuildAverages {
  std::size_t capacity;
  std::string_view of1000;
  std::string_view of4;
};
constexpr BuildAverages BUILD_AVERAGES[] = {
    {485, "2.06186", "0.00824742"}, {8, "125", "0.5"}, {10000, "0.1", "0.0004"}};

void PrintTo(const BuildAverages& averages, std::ostream* out) {
  *out << "capacity " << averages.capacity;
}

class SummaryTest : public ::testing::TestWithParam<BuildAverages> {
 protected:
  const BuildAverages* averages = &GetParam();
  Classifier classifier{capacityFor(GetParam().capacity)};
  RunTotals totals;
  Summary summarise(std::uint32_t packetTotal) const {
    return summariseRun(classifier, totals, packetTotal);
  }
};

// Two packets: access averages truncate (7 / 2 = 3), time averages do not
// (7 / 2 = 3.5), doubles show six significant digits.
TEST_P(SummaryTest, EveryLineOfATwoPacketRun) {
  RunTotals& c = totals;
  classifier.trees.counts.nodeCount = 12;
  classifier.treeMemorySpace = {160, 240, 80, 320, 160};
  classifier.trees.counts.rotationCount = 9;
  c.classifyAccessSum = 7;
  c.classifyAccessMin = 3;
  c.classifyAccessMax = 4;
  c.splayAccessSum = 11;
  c.splayAccessMin = 5;
  c.splayAccessMax = 6;
  c.totalAccessMin = 8;
  c.totalAccessMax = 10;
  c.searchTimeSum = 1234567;
  classifier.treeBuildTime = 1000;
  c.splayTimeSum = 7;
  c.splayTimeMin = 1;
  c.splayTimeMax = 4;
  c.classifyTimeSum = 5;
  c.classifyTimeMin = 0;
  c.classifyTimeMax = 3;

  const Summary s = summarise(2);

  EXPECT_EQ(s.console,
            std::string("\n\n\nFinish!\nnode: 12\nspace memorry: 960\nrotat: 9\n"
                        "\nsume access cllassifay: 7\nAverage access cllassifay: 3"
                        "\nMin access cllasifay: 3\nMax access classifay: 4"
                        "\nsum access splay:11\naverage access splay:5\nmin access splay:5"
                        "\nmax access splay:6\timesearchtotall:1.23457e+06"
                        "\naverage access classifiy+rotation:9\nMin access classifiy+rotation: 8"
                        "\nMax access classifiy+rotation: 10avg time creat tree(preprosse) : ") +
                std::string(averages->of1000) +
                "\n"
                "\nsum time  tree allsplay: 7\n\naverage time  tree allsplay: 3.5\n"
                "\ntotal time cllasifiy : 5\n\nAverage time cllasifiy: 2.5\n"
                "\nAverage time cllasifiy+ splay: 6\n\n");
  std::string searchFile = "\n";
  searchFile += stars(25);
  EXPECT_EQ(s.searchFile,
            searchFile + "start" + stars(23) + " \n" + "\nrotat: 9\n" + stars(25) +
                " number access serche" + stars(23) + " \n" +
                "\nsume access cllassifay: 7\nAverage access cllassifay: 3"
                "\nMin access cllasifay: 3\nMax access classifay: 4\n" +
                stars(25) + "number access  splay" + stars(23) + " \n" +
                "\nsum access splay:11\naverage access splay:5\nmin access splay:5"
                "\nmax access splay:6\n" +
                stars(25) + " number access classifay+ splay" + stars(23) + " \n" +
                "\nsum access classify+rotation:18\naverage access classifiy+rotation:9"
                "\nMin access classifiy+rotation: 8\nMax access classifiy+rotation: 10");
  EXPECT_EQ(s.memorry, B1 + "\n" +
                           "\n totall node: 12\n memorry space src:160\n"
                           "\n  memorry space des:240\n\n  memorry space sp:80\n"
                           "\n  memorry space dp:320\n\n  memorry space pro:160\n"
                           "\n total memorry space:960\n" +
                           stars(50) + " " + stars(33) + "\n");
  EXPECT_EQ(s.timeFile, B2 + "\n" +
                            "\ntotal time creat tree(preprosse) : 1000\n"
                            "avg time creat tree(preprosse) : " +
                            std::string(averages->of1000) + "\n" + B3 + "\n" +
                            "\nsum time  tree allsplay: 7\n\naverage time  tree allsplay: 3.5\n"
                            "\nmin time  tree splay: 1\n\nmax time  tree splay: 4\n" +
                            B4 + "\n" +
                            "\ntotal time cllasifiy : 5\n\nAverage time cllasifiy: 2.5\n"
                            "\nmax time cllasiy: 3\n\nmin time classifay: 0\n" +
                            B5 + "\n" +
                            "\ntotal time cllasifiy+splay : 12\n"
                            "\nAverage time cllasifiy+ splay: 6\n");
}

// A trace without packets: every average prints 0 and the extremes keep
// their start values.
TEST_P(SummaryTest, EmptyTracePrintsZeroAveragesAndStartValues) {
  classifier.treeBuildTime = 4;

  const Summary s = summarise(0);

  for (const char* line :
       {"\nAverage access cllassifay: 0\n", "\naverage access splay:0\n",
        "\naverage access classifiy+rotation:0\n", "\nMin access cllasifay: 999999999999\n",
        "\nmin access splay:999999999999\n", "\nMin access classifiy+rotation: 999999999999\n"}) {
    EXPECT_NE(s.searchFile.find(line), std::string::npos) << line;
  }
  for (const char* line :
       {"\naverage time  tree allsplay: 0\n", "\nAverage time cllasifiy: 0\n",
        "\nAverage time cllasifiy+ splay: 0\n", "\nmin time  tree splay: 11.45\n",
        "\nmin time classifay: 1000.45\n", "\nmax time cllasiy: 0\n"}) {
    EXPECT_NE(s.timeFile.find(line), std::string::npos) << line;
  }
  const std::string buildAverage =
      std::string("\navg time creat tree(preprosse) : ") + std::string(averages->of4) + "\n";
  EXPECT_NE(s.timeFile.find(buildAverage), std::string::npos) << buildAverage;
  EXPECT_NE(s.console.find("\nmax access splay:0\timesearchtotall:0\n"), std::string::npos);
  EXPECT_NE(s.console.find("\nMin access classifiy+rotation: 999999999999\n"
                           "Max access classifiy+rotation: 0avg time creat tree(preprosse) : "),
            std::string::npos);
  EXPECT_EQ(s.console.find("nan"), std::string::npos);
}

// The access sums are 64-bit: values past 2^32 neither wrap nor go negative.
TEST_P(SummaryTest, AccessSumsBeyondThirtyTwoBits) {
  totals.classifyAccessSum = 5000000000;
  totals.splayAccessSum = 3000000000;

  const Summary s = summarise(2);

  for (const char* line :
       {"\nsume access cllassifay: 5000000000\nAverage access cllassifay: 2500000000\n",
        "\nsum access splay:3000000000\naverage access splay:1500000000\n",
        "\nsum access classify+rotation:8000000000\n"
        "average access classifiy+rotation:4000000000\n"}) {
    EXPECT_NE(s.searchFile.find(line), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, SummaryTest, ::testing::ValuesIn(BUILD_AVERAGES),
                         [](const ::testing::TestParamInfo<BuildAverages>& info) {
                           std::string name = "capacity";
                           return name.append(std::to_string(info.param.capacity));
                         });

}  // namespace
