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

}  // namespace

std::string compareCsvText(const CompareTally& tally) {
  std::string text = "policy,differences,build_ms,rotations";
  for (const char* figure : {"visits", "ns"}) {
    for (const char* stat : {"mean", "p50", "p90", "p99", "p99_9", "max"}) {
      text += ',';
      text += figure;
      text += '_';
      text += stat;
    }
  }
  text += "\n";
  for (Policy policy : ALL_POLICIES) {
    const PolicyFigures& f = tally.policies[policyIndex(policy)];
    text += policyName(policy);
    text += ',';
    text += std::to_string(f.differences);
    text += ',';
    text += shortest(f.buildMs);
    text += ',';
    if (policy == Policy::splay) text += std::to_string(f.packets.rotations);
    for (const Tails& t : {tailsOf(f.packets.tails->visits), tailsOf(f.packets.tails->ns)}) {
      for (double value : {t.mean, t.p50, t.p90, t.p99, t.p99_9, t.max}) {
        text += ",";
        text += shortest(value);
      }
    }
    text += "\n";
  }
  return text;
}
