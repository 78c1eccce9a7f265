#include "experiment/compare.h"

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>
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

// ---- Under an update stream ----

}  // namespace

TreeInsertion insertionOf(Policy policy) {
  switch (policy) {
    case Policy::splay:
      return TreeInsertion::splaying;
    case Policy::linear:
      return TreeInsertion::none;
    default:
      return TreeInsertion::fixed;
  }
}

void rebalanceTrees(Classifier& classifier) {
  for (splay*& root : classifier.roots) root = balanceInPlace(root);
}

Classifier buildLiveClassifier(Policy policy, const CompareStream& stream,
                               const std::vector<Rule>& src, const std::vector<Rule>& des,
                               RuleCapacity width) {
  if (std::find(CLASSIFIER_POLICIES.begin(), CLASSIFIER_POLICIES.end(), policy) ==
      CLASSIFIER_POLICIES.end())
    throw std::invalid_argument("the policy has no live classifier");
  Classifier classifier = buildPolicyClassifier(policy, src, des, width);
  if (policy == Policy::linear) {
    classifier.src = src;
    classifier.des = des;
  }
  startLiveRules(classifier, *stream.filePositions, stream.prefixOrder, policy == Policy::linear);
  return classifier;
}

namespace {

// What a live policy holds over its pass: the balanced trees owe a rebuild
// for the updates since the last packet, which are charged its time.
struct LivePass {
  Policy policy = Policy::splay;
  Classifier& classifier;
  UpdateTally& updates;
  std::vector<std::pair<UpdateKind, UpdateWork>> owed{};
};

void addUpdateOf(UpdateTally& updates, UpdateKind kind, const UpdateWork& work) {
  addUpdate(kind == UpdateKind::insertion ? updates.insert : updates.remove, work);
}

// Rebalances the trees once for the updates owed, and charges each of them
// an equal share of that rebuild (the first the remainder) on top of its own
// work in the trees.
void rebuildOwed(LivePass& live) {
  if (live.owed.empty()) return;
  const ClockReading start = readClock();
  rebalanceTrees(live.classifier);
  const std::uint64_t ns = durationNs(start, readClock());
  const std::uint64_t share = ns / live.owed.size();
  std::uint64_t rest = ns - share * live.owed.size();
  for (auto& [kind, work] : live.owed) {
    work.ns += share + rest;
    rest = 0;
    addUpdateOf(live.updates, kind, work);
  }
  live.owed.clear();
}

void takeUpdate(LivePass& live, UpdateKind kind, const UpdateWork& work) {
  if (live.policy == Policy::balanced) {
    live.owed.emplace_back(kind, work);
  } else {
    addUpdateOf(live.updates, kind, work);
  }
}

void runStreamPass(UpdateCursor& stream, LivePass& live, Pass& pass, PassContext& context) {
  Classifier& classifier = live.classifier;
  std::size_t index = 0;
  for (UpdateSpan span = nextUpdates(stream); !span.lines.empty(); span = nextUpdates(stream)) {
    const UpdateBlock& block = *span.block;
    for (const UpdateLine& line : span.lines) {
      if (line.kind == UpdateKind::insertion) {
        takeUpdate(live, line.kind,
                   insertRule(classifier, block.src[line.index], block.des[line.index],
                              insertionOf(live.policy)));
        continue;
      }
      if (line.kind == UpdateKind::deletion) {
        // The first pass has refused every ID that is not live at its line.
        if (const auto work = deleteRule(classifier, line.id, insertionOf(live.policy)))
          takeUpdate(live, line.kind, *work);
        continue;
      }
      rebuildOwed(live);
      const packetHeader& packet = block.packets[line.index];
      const ClockReading start = readClock();
      PacketRecord record = classifyLive(live.policy, classifier, packet);
      const ClockReading end = readClock();
      const std::size_t rule = record.rule;
      account(pass, std::move(record), durationNs(start, end));
      checkRule(pass, context, index++, rule);
      ++live.updates.packets;
    }
  }
  // Updates after the last packet still cost their rebuild.
  rebuildOwed(live);
  live.updates.liveRules = classifier.table.live->liveCount;
}

// A baseline (list or tss) under the stream.  Its IDs and ranks are kept
// by a match table beside it, untimed; an update's time is the baseline's
// own work, and its visits what that work stepped on (list: the overlap
// tests of an insertion and the entries a deletion passed; tss: the hash
// entries and rules).
Classifier bookFor(const CompareStream& stream, const std::vector<Rule>& src,
                   const std::vector<Rule>& des, RuleCapacity width) {
  Classifier book(width);
  book.table = buildMatchTable(src, des, width);
  book.src = src;
  book.des = des;
  startLiveRules(book, *stream.filePositions, stream.prefixOrder, false);
  return book;
}

template <typename Insert, typename Delete, typename Classify>
void runBaselineStreamPass(UpdateCursor& stream, Classifier& book, UpdateTally& updates, Pass& pass,
                           PassContext& context, Insert insert, Delete remove, Classify classify) {
  std::size_t index = 0;
  for (UpdateSpan span = nextUpdates(stream); !span.lines.empty(); span = nextUpdates(stream)) {
    const UpdateBlock& block = *span.block;
    for (const UpdateLine& line : span.lines) {
      UpdateWork work;
      if (line.kind == UpdateKind::insertion) {
        const Rule& src = block.src[line.index];
        const Rule& des = block.des[line.index];
        const std::size_t slot = book.table.rules.size();
        insertRule(book, src, des, TreeInsertion::none);
        const ClockReading start = readClock();
        work.visits = insert(src, des, book.table.live->ranks[slot]);
        work.ns = durationNs(start, readClock());
        addUpdate(updates.insert, work);
        continue;
      }
      if (line.kind == UpdateKind::deletion) {
        const std::size_t slot = liveSlotOf(book.table, line.id);
        if (slot == NO_RULE || !deleteRule(book, line.id, TreeInsertion::none)) continue;
        const ClockReading start = readClock();
        work.visits = remove(book.src[slot], book.des[slot], static_cast<std::uint32_t>(slot));
        work.ns = durationNs(start, readClock());
        addUpdate(updates.remove, work);
        continue;
      }
      const packetHeader& packet = block.packets[line.index];
      const ClockReading start = readClock();
      const auto outcome = classify(packet);
      const ClockReading end = readClock();
      account(pass, outcome, durationNs(start, end));
      checkRule(pass, context, index++, outcome.rule);
      ++updates.packets;
    }
  }
  updates.liveRules = book.table.live->liveCount;
}

}  // namespace

CompareTally comparePoliciesOnStream(const CompareStream& stream, const std::vector<Rule>& src,
                                     const std::vector<Rule>& des, RuleCapacity width,
                                     const CompareChoices& choices, std::ostream& err,
                                     std::string& passError) {
  CompareTally tally;
  tally.compared = choices.policies;
  std::vector<std::uint32_t> splayRules;
  splayRules.reserve(choices.packets);
  std::uint64_t named = 0;
  for (std::size_t round = 0; round < choices.rounds; ++round) {
    tally.order.push_back(roundOrder(choices.policies, round));
    for (Policy policy : tally.order.back()) {
      PassContext context{splayRules, round == 0 && policy == Policy::splay, round == 0, named,
                          err};
      Pass pass;
      pass.policy = policy;
      UpdateTally updates;
      UpdateCursor cursor = stream.open();
      const ClockReading start = readClock();
      double buildMs = 0;
      if (policy == Policy::list) {
        Classifier book = bookFor(stream, src, des, width);
        RuleList list = buildRuleList(src, des);
        list.ranks = book.table.live->ranks;
        buildMs = durationMs(start, readClock());
        runBaselineStreamPass(
            cursor, book, updates, pass, context,
            [&](const Rule& s, const Rule& d, std::uint64_t rank) {
              return insertIntoRuleList(list, ruleBoxOf(s, d), rank);
            },
            [&](const Rule&, const Rule&, std::uint32_t slot) {
              return deleteFromRuleList(list, slot);
            },
            [&](const packetHeader& packet) { return classifyRuleList(list, packet); });
      } else if (policy == Policy::tss) {
        Classifier book = bookFor(stream, src, des, width);
        TupleSpace space = buildTupleSpace(src, des);
        startLiveTupleSpace(space, src, des, book.table.live->ranks);
        buildMs = durationMs(start, readClock());
        runBaselineStreamPass(
            cursor, book, updates, pass, context,
            [&](const Rule& s, const Rule& d, std::uint64_t rank) {
              return insertIntoTupleSpace(space, s, d, rank);
            },
            [&](const Rule& s, const Rule& d, std::uint32_t slot) {
              return deleteFromTupleSpace(space, s, d, slot);
            },
            [&](const packetHeader& packet) { return classifyTupleSpace(space, packet); });
      } else {
        Classifier classifier = buildLiveClassifier(policy, stream, src, des, width);
        buildMs = durationMs(start, readClock());
        clearBuildCounters(classifier);
        LivePass live{policy, classifier, updates};
        runStreamPass(cursor, live, pass, context);
      }
      if (!cursor.error.empty()) {
        passError = cursor.error;
        return tally;
      }
      PolicyFigures& figures = tally.policies[policyIndex(policy)];
      keepPass(std::move(pass), buildMs, figures);
      if (figures.rounds.size() == 1) figures.updates = std::move(updates);
    }
  }
  return tally;
}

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
