#include <array>
#include <charconv>
#include <string>

#include "report/report.h"

namespace {

// The shortest text that reads back as the same double.
std::string shortest(double value) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return {text.data(), end};
}

std::string header() {
  std::string text = "policy,round,differences,build_ms,rotations";
  for (const char* figure : {"visits", "ns"}) {
    for (const char* stat : {"mean", "p50", "p90", "p99", "p99_9", "max"}) {
      text += ',';
      text += figure;
      text += '_';
      text += stat;
    }
  }
  return text + ",moves,probes,rules_examined\n";
}

// A count only the policies that make it have; empty for the others.
std::string countOf(bool has, std::uint64_t value) {
  return has ? std::to_string(value) : "";
}

// One line: a round's figures, or with `round` "median" the medians of the
// times over the rounds beside the counts, which every round shares.
std::string line(Policy policy, const PolicyFigures& f, const std::string& round,
                 const RoundFigures& counts, const Tails& ns, double buildMs) {
  std::string text = std::string(policyName(policy)) + ',' + round + ',' +
                     std::to_string(counts.differences) + ',' + shortest(buildMs) + ',' +
                     countOf(policy == Policy::splay, counts.rotations);
  for (const Tails& t : {tailsOf(f.packets.tails->visits), ns}) {
    for (double value : {t.mean, t.p50, t.p90, t.p99, t.p99_9, t.max}) {
      text += ",";
      text += shortest(value);
    }
  }
  text += ',' + countOf(policy == Policy::list, counts.moves);
  text += ',' + countOf(policy == Policy::tss, counts.probes);
  text += ',' + countOf(policy == Policy::tss, counts.examined);
  return text + "\n";
}

}  // namespace

std::string compareCsvText(const CompareTally& tally) {
  std::string text = header();
  for (Policy policy : tally.compared) {
    const PolicyFigures& f = tally.policies[policyIndex(policy)];
    if (f.rounds.empty()) continue;
    for (std::size_t r = 0; r < f.rounds.size(); ++r) {
      text +=
          line(policy, f, std::to_string(r + 1), f.rounds[r], f.rounds[r].ns, f.rounds[r].buildMs);
    }
    text +=
        line(policy, f, "median", f.rounds.front(), medianTails(f.rounds), medianBuildMs(f.rounds));
  }
  return text;
}
