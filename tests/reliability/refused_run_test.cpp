// A refused run changes no file: after a finished run, a second run whose
// input is refused prints only "start" and its message, exits with status 1,
// and leaves every file of the first run as it was, bytes and modification
// time alike.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/fields.h"
#include "reliability/reliability_fixtures.h"
#include "support/run_program.h"

namespace {

using namespace reliabilitytest;
using testsupport::ScratchDir;

struct RefusedCase {
  const char* name;
  std::function<void(const fs::path&)> spoil;  // turns the finished run's inputs bad
  std::string message;                         // the whole error stream
  std::string arguments = "";                  // of the refused run
};

std::string manyRules(std::size_t count) {
  std::string text;
  for (std::size_t k = 0; k < count; ++k) text += kFilters.substr(0, kFilters.find('\n') + 1);
  return text;
}

const RefusedCase kCases[] = {
    {"BadTraceToken",
     [](const fs::path& dir) { testsupport::writeFile(dir / kTraceName, kTrace + "1 2 x\n"); },
     "MyFilters_trace.txt: packet 4, number 3 (source port): bad token \"x\": expected an "
     "unsigned decimal number 0-65535\n"},
    {"MissingTrace", [](const fs::path& dir) { fs::remove(dir / kTraceName); },
     "can not open the input File ....."},
    {"TraceIsADirectory",
     [](const fs::path& dir) {
       fs::remove(dir / kTraceName);
       fs::create_directory(dir / kTraceName);
     },
     "can not open the input File ....."},
    {"BadFilterToken",
     [](const fs::path& dir) {
       testsupport::writeFile(dir / kFilterName, kFilters +
                                                     "@10.1.0.0/16 1.2.3.4/32 0 : 1 0 : 1 "
                                                     "0x06/0x0F x\n");
     },
     "MyFilters.txt: rule 3, field 9 (protocol): bad token \"0x06/0x0F\": expected \"0x\", two "
     "hexadecimal digits, \"/\" and a mask \"0xFF\" or \"0x00\"\n"},
    {"FilterFileEndsInsideARule",
     [](const fs::path& dir) {
       testsupport::writeFile(dir / kFilterName, kFilters + "@1.2.3.4/32");
     },
     "MyFilters.txt: rule 3, field 2 (destination address): missing token: the file ends after 1 "
     "of the rule's 10 tokens\n"},
    {"TooManyRules",
     [](const fs::path& dir) {
       testsupport::writeFile(dir / kFilterName, manyRules(DEFAULT_MAX_RULES + 1));
     },
     std::string("MyFilters.txt: ")
         .append(std::to_string(DEFAULT_MAX_RULES + 1))
         .append(" rules found, but at most ")
         .append(std::to_string(DEFAULT_MAX_RULES))
         .append(" are supported; run with --max-rules ")
         .append(std::to_string(DEFAULT_MAX_RULES + 1))
         .append(" or --max-rules fit\n")},
    // The finished run's own two rules, more than the capacity the rerun asks for.
    {"MoreRulesThanTheRunsCapacity", [](const fs::path&) {},
     "MyFilters.txt: 2 rules found, but at most 1 are supported; run with --max-rules 2 or "
     "--max-rules fit\n",
     "--max-rules 1"},
    {"MissingFilters", [](const fs::path& dir) { fs::remove(dir / kFilterName); },
     "can not open the input File ....."},
    // The output folder is not created either.
    {"BadTraceTokenWithAnOutputFolder",
     [](const fs::path& dir) { testsupport::writeFile(dir / kTraceName, kTrace + "1 2 x\n"); },
     "MyFilters_trace.txt: packet 4, number 3 (source port): bad token \"x\": expected an "
     "unsigned decimal number 0-65535\n",
     "--out fresh/run"},
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedRerun : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRerun, LeavesTheFilesOfTheFinishedRunAlone) {
  const RefusedCase& c = GetParam();
  ScratchDir dir(std::string("refused-") + c.name);
  writeInputs(dir.path);
  ASSERT_EQ(testsupport::runIn(dir.path).exitStatus, 0);
  c.spoil(dir.path);
  backdateFiles(dir.path);
  const DirectoryState before = stateOf(dir.path);

  const testsupport::RunResult run = testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, c.arguments);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "start");
  EXPECT_EQ(run.err, c.message);
  EXPECT_TRUE(stateOf(dir.path) == before) << "a file of the finished run was created or changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRerun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
