// A refused run changes no file: after a finished run, a second run whose
// input is refused prints only "start" and its message, exits with status 1,
// and leaves every file of the first run as it was, bytes and modification
// time alike.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/fields.h"
#include "input/input.h"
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
     "MyFilters.txt: 2 rules found, but at most 1 is supported; run with --max-rules 2 or "
     "--max-rules fit\n",
     "--max-rules 1"},
    {"MissingFilters", [](const fs::path& dir) { fs::remove(dir / kFilterName); },
     "can not open the input File ....."},
    // The output folder is not created either; with --out the inputs are
    // read, and named, by their absolute paths.
    {"BadTraceTokenWithAnOutputFolder",
     [](const fs::path& dir) { testsupport::writeFile(dir / kTraceName, kTrace + "1 2 x\n"); },
     "<DIR>/MyFilters_trace.txt: packet 4, number 3 (source port): bad token \"x\": expected an "
     "unsigned decimal number 0-65535\n",
     "--out fresh/run"},
    // Inputs under other names are named as they were given.
    {"BadTraceTokenUnderAnotherName",
     [](const fs::path& dir) {
       fs::create_directory(dir / "in");
       testsupport::writeFile(dir / "in" / "acl1_trace", kTrace + "1 2 x\n");
     },
     "in/acl1_trace: packet 4, number 3 (source port): bad token \"x\": expected an "
     "unsigned decimal number 0-65535\n",
     "--trace in/acl1_trace"},
    {"BadFilterTokenUnderAnotherName",
     [](const fs::path& dir) {
       fs::create_directory(dir / "in");
       testsupport::writeFile(dir / "in" / "acl1", "@10.1.0.0/33\n");
     },
     "in/acl1: rule 1, field 1 (source address): bad token \"@10.1.0.0/33\": expected four "
     "dotted octets 0-255, \"/\" and a length 0-32\n",
     "--filters in/acl1"},
    {"TooManyRulesUnderAnotherNameWithAnOutputFolder",
     [](const fs::path& dir) {
       fs::create_directory(dir / "in");
       testsupport::writeFile(dir / "in" / "acl1", manyRules(DEFAULT_MAX_RULES + 1));
     },
     std::string("<DIR>/in/acl1: ")
         .append(std::to_string(DEFAULT_MAX_RULES + 1))
         .append(" rules found, but at most ")
         .append(std::to_string(DEFAULT_MAX_RULES))
         .append(" are supported; run with --max-rules ")
         .append(std::to_string(DEFAULT_MAX_RULES + 1))
         .append(" or --max-rules fit\n"),
     "--filters in/acl1 --out run"},
};

// "<DIR>" in a message stands for the run's working directory.
std::string messageIn(const std::string& message, const fs::path& dir) {
  const std::string mark = "<DIR>";
  const auto at = message.find(mark);
  return at == std::string::npos ? message
                                 : std::string(message).replace(at, mark.size(), dir.string());
}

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
  EXPECT_EQ(run.err, messageIn(c.message, dir.path));
  EXPECT_TRUE(stateOf(dir.path) == before) << "a file of the finished run was created or changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRerun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
