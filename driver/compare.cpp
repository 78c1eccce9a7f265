#include "driver/compare.h"

#include <charconv>
#include <span>

#include "driver/verify.h"

namespace {

struct PolicyRun {
  Policy policy;
  PolicyClassifier classify;
  FieldRoots roots;
  PolicyFigures& figures;
};

// The shortest text that reads back as the same double.
std::string shortest(double value) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return {text.data(), end};
}

void record(PolicyRun& run, const PolicyOutcome& outcome, std::uint64_t ns) {
  PolicyFigures& f = run.figures;
  addCount(f.visits, outcome.visits);
  if (run.policy != Policy::linear) {
    for (std::size_t field = 0; field < FIELD_COUNT; ++field) {
      addCount(f.fieldVisits[field], outcome.fieldVisits[field]);
    }
  }
  addDuration(f.ns, ns);
  f.rotations += outcome.rotations;
}

void noteDifference(PolicyRun& run, std::size_t index, std::size_t rule, std::size_t splayRule,
                    std::uint64_t& named, std::ostream& err) {
  ++run.figures.differences;
  if (named++ >= NAMED_DIFFERENCES) return;
  err << "compare: packet " << index + 1 << ": " << policyName(run.policy) << " finds "
      << ruleName(rule) << ", splay finds " << ruleName(splayRule) << "\n";
}

}  // namespace

CompareTally comparePolicies(TraceCursor& trace, const std::vector<Rule>& src,
                             const std::vector<Rule>& des, std::ostream& err) {
  const RunCounters saved = runCounters;
  CompareTally tally;
  const ClockReading tableStart = readClock();
  const MatchTable table = buildMatchTable(src, des);
  const double tableMs = durationMs(tableStart, readClock());

  std::vector<PolicyRun> runs;
  for (Policy policy : ALL_POLICIES) {
    PolicyFigures& figures = tally.policies[policyIndex(policy)];
    const ClockReading start = readClock();
    FieldRoots roots = buildPolicyTrees(policy, src, des);
    figures.buildMs = durationMs(start, readClock());
    if (policy == Policy::linear) figures.buildMs = tableMs;
    runs.push_back({policy, policyClassifier(policy), roots, figures});
  }
  // The splaying policy counts as the run does, from a clean start.
  clearBuildCounters();

  std::uint64_t named = 0;
  std::size_t j = 0;
  for (std::span<const packetHeader> block = nextPackets(trace); !block.empty();
       block = nextPackets(trace)) {
    for (const packetHeader& packet : block) {
      std::size_t splayRule = NO_RULE;
      for (PolicyRun& run : runs) {
        const ClockReading start = readClock();
        const PolicyOutcome outcome = run.classify(packet, table, run.roots);
        const ClockReading end = readClock();
        record(run, outcome, durationNs(start, end));
        if (run.policy == Policy::splay) {
          splayRule = outcome.rule;
        } else if (outcome.rule != splayRule) {
          noteDifference(run, j, outcome.rule, splayRule, named, err);
        }
      }
      ++j;
    }
  }
  for (PolicyRun& run : runs) {
    for (splay* root : run.roots) freeTree(root);
  }
  runCounters = saved;
  return tally;
}

std::uint64_t compareDifferences(const CompareTally& tally) {
  std::uint64_t differences = 0;
  for (const PolicyFigures& f : tally.policies) differences += f.differences;
  return differences;
}

void writeCompareResult(const CompareTally& tally, std::uint64_t packets, std::ostream& err) {
  err << "compare: " << packets << " packets, differences from splay:";
  for (Policy policy : {Policy::frozen, Policy::balanced, Policy::linear}) {
    err << (policy == Policy::frozen ? " " : ", ") << policyName(policy) << " "
        << tally.policies[policyIndex(policy)].differences;
  }
  err << "\n";
}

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
    if (policy == Policy::splay) text += std::to_string(f.rotations);
    for (const Tails& t : {tailsOf(f.visits), tailsOf(f.ns)}) {
      for (double value : {t.mean, t.p50, t.p90, t.p99, t.p99_9, t.max}) {
        text += ",";
        text += shortest(value);
      }
    }
    text += "\n";
  }
  return text;
}
