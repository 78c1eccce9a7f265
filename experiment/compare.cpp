#include "experiment/compare.h"

#include <span>

#include "experiment/verify.h"

namespace {

struct PolicyRun {
  Policy policy;
  PolicyClassifier classify;
  Classifier classifier;
  PolicyFigures& figures;
};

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
