// The display of a packet that every rule matches, through the real program,
// in a run of 10,000 rules at the capacity that fits them: tokens of one to
// four digits, and rule lists far longer than the display's line buffer.
#include <gtest/gtest.h>

#include <string>

#include "core/fields.h"
#include "support/run_program.h"

namespace {

const std::string kAnyRule =
    "@0.0.0.0/0\t0.0.0.0/0\t0 : 65535\t0 : 65535\t0x00/0x00\t0x0000/0x0000\t\n";

// "R0,,,R1,,,...": every position of the first `count` rules.
std::string everyRule(std::size_t count) {
  std::string list;
  for (std::size_t k = 0; k < count; ++k) list.append("R").append(std::to_string(k)).append(",,,");
  return list;
}

TEST(WideDisplay, PacketMatchingEveryRuleListsThemAll) {
  const std::size_t rules = 10000;
  testsupport::ScratchDir dir("wide-display");
  testsupport::writeFile(dir / "MyFilters.txt", testsupport::repeated(kAnyRule, rules));
  testsupport::writeFile(dir / "MyFilters_trace.txt", "1\t2\t3\t4\t0\t0\t0\n");

  const testsupport::RunResult run =
      testsupport::runIn(dir.path, SPLAYCLS_EXE, 60, "--max-rules fit");
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  // Identical rules keep their file order, and each tree's node found holds
  // all of them.
  const std::string list = everyRule(rules) + "\n";
  const std::string expected = "Packet 1: sourceip=>1\n" + list + std::string(127, '*') + "\n" +
                               "Packet 1: destip=>2\n" + list + std::string(129, '*') + "\n" +
                               "Packet 1: srcport=>3\n" + list + std::string(134, '*') + "\n" +
                               "Packet 1: protocol=>0\n" + list + std::string(122, '*') + "\n" +
                               "\nfinallPacket 1: R0\n";
  EXPECT_EQ(testsupport::readFile(dir / "displayFile.txt"), expected);
}

}  // namespace
