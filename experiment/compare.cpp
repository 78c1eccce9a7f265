#include "experiment/compare.h"

#include <limits>
#include <span>
#include <utility>
#include <variant>

#include "experiment/verify.h"

namespace {

// A packet's rule as the splay pass records it: 4 bytes a packet.
constexpr std::uint32_t NO_RECORDED_RULE = std::numeric_limits<std::uint32_t>::max();

std::uint32_t recordedRule(std::size_t rule) {
  return rule == NO_RULE ? NO_RECORDED_RULE : static_cast<std::uint32_t>(rule);
}

std::size_t ruleOf(std::uint32_t recorded) {
  return recorded == NO_RECORDED_RULE ? NO_RULE : recorded;
}

// What one pass of one policy counted.
struct Pass {
  Policy policy = Policy::splay;
  PacketTally packets = startTally(true);
  CountDistribution moves;
  CountDistribution probes;
  CountDistribution examined;
  std::uint64_t differences = 0;
};

// What every pass shares: splay's record of the rules, and the differences
// named so far.
struct PassContext {
  std::vector<std::uint32_t>& splayRules;
  bool recording = false;  // the first splay pass: it writes the record
  bool naming = false;     // the first round: its differences are named
  std::uint64_t& named;
  std::ostream& err;
};

void account(Pass& pass, PacketRecord&& record, std::uint64_t ns) {
  record.ns = ns;
  addPacket(pass.packets, record);
}

void account(Pass& pass, const RuleListOutcome& outcome, std::uint64_t ns) {
  PacketRecord record;
  record.rule = outcome.rule;
  record.visits = outcome.examined;
  record.ns = ns;
  addPacket(pass.packets, record);
  addCount(pass.moves, outcome.moves);
}

void account(Pass& pass, const TupleSpaceOutcome& outcome, std::uint64_t ns) {
  PacketRecord record;
  record.rule = outcome.rule;
  record.visits = outcome.probes + outcome.examined;
  record.ns = ns;
  addPacket(pass.packets, record);
  addCount(pass.probes, outcome.probes);
  addCount(pass.examined, outcome.examined);
}

void checkRule(Pass& pass, PassContext& context, std::size_t index, std::size_t rule) {
  if (context.recording) {
    context.splayRules.push_back(recordedRule(rule));
    return;
  }
  const std::size_t splayRule =
      index < context.splayRules.size() ? ruleOf(context.splayRules[index]) : NO_RULE;
  if (rule == splayRule) return;
  ++pass.differences;
  if (!context.naming || context.named++ >= NAMED_DIFFERENCES) return;
  context.err << "compare: packet " << index + 1 << ": " << policyName(pass.policy) << " finds "
              << ruleName(rule) << ", splay finds " << ruleName(splayRule) << "\n";
}

// Every packet of the pass through `classify`, each timed with one clock
// reading pair around its classification alone.
template <typename Classify>
void runPass(TraceCursor& trace, Classify classify, Pass& pass, PassContext& context) {
  std::size_t index = 0;
  for (std::span<const packetHeader> block = nextPackets(trace); !block.empty();
       block = nextPackets(trace)) {
    for (const packetHeader& packet : block) {
      const ClockReading start = readClock();
      auto outcome = classify(packet);
      const ClockReading end = readClock();
      const std::size_t rule = outcome.rule;
      account(pass, std::move(outcome), durationNs(start, end));
      checkRule(pass, context, index++, rule);
    }
  }
}

void runPolicyPass(PolicyStructure& structure, TraceCursor& trace, Pass& pass,
                   PassContext& context) {
  if (auto* classifier = std::get_if<Classifier>(&structure)) {
    const PolicyClassifier classify = policyClassifier(pass.policy);
    runPass(
        trace, [&](const packetHeader& packet) { return classify(packet, *classifier); }, pass,
        context);
  } else if (auto* list = std::get_if<RuleList>(&structure)) {
    runPass(
        trace, [&](const packetHeader& packet) { return classifyRuleList(*list, packet); }, pass,
        context);
  } else {
    const TupleSpace& space = std::get<TupleSpace>(structure);
    runPass(
        trace, [&](const packetHeader& packet) { return classifyTupleSpace(space, packet); }, pass,
        context);
  }
}

RoundFigures roundFigures(const Pass& pass, double buildMs) {
  return {pass.differences, pass.packets.visitsSum, pass.packets.rotations,          pass.moves.sum,
          pass.probes.sum,  pass.examined.sum,      tailsOf(pass.packets.tails->ns), buildMs};
}

// The first round's pass is the policy's figures; every round adds its own.
void keepPass(Pass&& pass, double buildMs, PolicyFigures& figures) {
  figures.rounds.push_back(roundFigures(pass, buildMs));
  if (figures.rounds.size() > 1) return;
  figures.differences = pass.differences;
  figures.packets = std::move(pass.packets);
  figures.moves = std::move(pass.moves);
  figures.probes = std::move(pass.probes);
  figures.examined = std::move(pass.examined);
}

}  // namespace

std::vector<Policy> roundOrder(const std::vector<Policy>& policies, std::size_t round) {
  std::vector<Policy> order;
  for (std::size_t k = 0; k < policies.size(); ++k) {
    order.push_back(policies[(k + round) % policies.size()]);
  }
  return order;
}

CompareTally comparePolicies(const std::function<TraceCursor()>& openPass,
                             const std::vector<Rule>& src, const std::vector<Rule>& des,
                             RuleCapacity width, const CompareChoices& choices, std::ostream& err,
                             std::string& passError) {
  CompareTally tally;
  tally.compared = choices.policies;
  std::vector<std::uint32_t> splayRules;
  splayRules.reserve(choices.packets);
  std::uint64_t named = 0;
  for (std::size_t round = 0; round < choices.rounds; ++round) {
    tally.order.push_back(roundOrder(choices.policies, round));
    for (Policy policy : tally.order.back()) {
      const ClockReading start = readClock();
      PolicyStructure structure = buildPolicyStructure(policy, src, des, width);
      const double buildMs = durationMs(start, readClock());
      // The splaying policy counts as the run does, from a clean start.
      if (auto* classifier = std::get_if<Classifier>(&structure)) clearBuildCounters(*classifier);
      PassContext context{splayRules, round == 0 && policy == Policy::splay, round == 0, named,
                          err};
      Pass pass;
      pass.policy = policy;
      TraceCursor trace = openPass();
      runPolicyPass(structure, trace, pass, context);
      if (!trace.error.empty()) {
        passError = trace.error;
        return tally;
      }
      keepPass(std::move(pass), buildMs, tally.policies[policyIndex(policy)]);
    }
  }
  return tally;
}

bool roundsAgree(const CompareTally& tally, std::ostream& err) {
  struct Count {
    const char* name;
    std::uint64_t RoundFigures::*figure;
  };
  static constexpr Count COUNTS[] = {
      {"differences", &RoundFigures::differences}, {"visits", &RoundFigures::visits},
      {"rotations", &RoundFigures::rotations},     {"moves", &RoundFigures::moves},
      {"probes", &RoundFigures::probes},           {"rules examined", &RoundFigures::examined}};
  bool agree = true;
  for (Policy policy : tally.compared) {
    const std::vector<RoundFigures>& rounds = tally.policies[policyIndex(policy)].rounds;
    for (std::size_t r = 1; r < rounds.size(); ++r) {
      for (const Count& count : COUNTS) {
        const std::uint64_t first = rounds.front().*count.figure;
        const std::uint64_t later = rounds[r].*count.figure;
        if (first == later) continue;
        err << "compare: internal error: round " << r + 1 << " of " << policyName(policy)
            << " counted " << later << " " << count.name << ", round 1 " << first << "\n";
        agree = false;
      }
    }
  }
  return agree;
}

std::uint64_t compareDifferences(const CompareTally& tally) {
  std::uint64_t differences = 0;
  for (const PolicyFigures& f : tally.policies) differences += f.differences;
  return differences;
}

void writeCompareResult(const CompareTally& tally, std::uint64_t packets, std::ostream& err) {
  err << "compare: " << packets << " packets, ";
  if (tally.compared.size() < 2) {
    err << "splay alone\n";
    return;
  }
  err << "differences from splay:";
  const char* separator = " ";
  for (Policy policy : tally.compared) {
    if (policy == Policy::splay) continue;
    err << separator << policyName(policy) << " "
        << tally.policies[policyIndex(policy)].differences;
    separator = ", ";
  }
  err << "\n";
}
