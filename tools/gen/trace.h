// The trace model: headers taken from corners of the rules, each repeated a
// Pareto-distributed number of times, plus an optional share of headers drawn
// uniformly at random.  With a working set the headers are drawn once, as
// flows, and every run of packets picks one of them by its popularity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gen/options.h"
#include "tools/gen/out_file.h"
#include "tools/gen/random.h"
#include "tools/gen/rules.h"
#include "tools/gen/zipf.h"

namespace gen {

struct Header {
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint32_t sp = 0;
  std::uint32_t dp = 0;
  std::uint32_t protocol = 0;
};

// A header of the working set and the 0-based index of the rule it came from.
struct Flow {
  Header header;
  std::uint32_t rule = 0;
};

struct WorkingSet {
  std::vector<Flow> flows;     // the most popular first
  std::uint64_t distinct = 0;  // fewer than the flows only when the rules ran out of corners
  AliasTable popularity;
};

// Where the headers of a trace come from.
struct TraceSource {
  const std::vector<GenRule>& rules;
  // The rules a header can be drawn from: those whose port ranges are not
  // reversed, in file order.
  std::vector<std::uint32_t> drawable;
  const WorkingSet* workingSet = nullptr;  // null: every header is drawn afresh
};

std::vector<std::uint32_t> drawableRules(const std::vector<GenRule>& rules);

// Every field is the low or the high end of the rule's range, each chosen by
// its own coin; an any-protocol rule spans protocols 0 to 255.
Header cornerOf(const GenRule& rule, Rng& rng);
Header uniformHeader(Rng& rng);
// How many consecutive packets carry the next header, 1 to `remaining`.
std::uint64_t runLength(Locality locality, std::uint64_t remaining, Rng& rng);

// `count` flows, each a corner of a rule drawn uniformly from source.drawable,
// distinct as long as the rules offer enough corners; ranked by a Zipf law of
// exponent `zipf`.
WorkingSet makeWorkingSet(const TraceSource& source, std::uint64_t count, double zipf, Rng& rng);

// Writes options.packets lines.  The seventh number is the 0-based index of
// the rule a header came from, or the rule count for a header drawn at random.
void writeTrace(const TraceSource& source, const GenOptions& options, Rng& rng, OutFile& out);

// One trace line: the header, 0 for the flags and the seventh number.
void appendPacket(const Header& h, std::uint64_t seventh, std::string& out);

}  // namespace gen
