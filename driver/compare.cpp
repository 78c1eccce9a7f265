#include "driver/compare.h"

#include <charconv>
#include <span>

#include "driver/verify.h"

namespace {

struct PolicyRun {
  Policy policy;
  PolicyClassifier classify;
  Classifier classifier;
  PolicyFigures& figures;
};

// The shortest text that reads back as the same double.
std::string shortest(double value) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return {text.data(), end};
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
                             const std::vector<Rule>& des, RuleCapacity width, std::ostream& err) {
  CompareTally tally;
  std::vector<PolicyRun> runs;
  for (Policy policy : ALL_POLICIES) {
    PolicyFigures& figures = tally.policies[policyIndex(policy)];
    const ClockReading start = readClock();
    Classifier classifier = buildPolicyClassifier(policy, src, des, width);
    figures.buildMs = durationMs(start, readClock());
    // The splaying policy counts as the run does, from a clean start.
    clearBuildCounters(classifier);
    runs.push_back({policy, policyClassifier(policy), std::move(classifier), figures});
  }

  std::uint64_t named = 0;
  std::size_t j = 0;
  for (std::span<const packetHeader> block = nextPackets(trace); !block.empty();
       block = nextPackets(trace)) {
    for (const packetHeader& packet : block) {
      std::size_t splayRule = NO_RULE;
      for (PolicyRun& run : runs) {
        const ClockReading start = readClock();
        PacketRecord outcome = run.classify(packet, run.classifier);
        const ClockReading end = readClock();
        outcome.ns = durationNs(start, end);
        addPacket(run.figures.packets, outcome);
        if (run.policy == Policy::splay) {
          splayRule = outcome.rule;
        } else if (outcome.rule != splayRule) {
          noteDifference(run, j, outcome.rule, splayRule, named, err);
        }
      }
      ++j;
    }
  }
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
