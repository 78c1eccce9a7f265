// --compare: the trace (or the update stream) classified again after the
// run, by each policy alone in a pass of its own from its own fresh build,
// freed before the next policy is built, in rounds, to see what splaying
// buys on this trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "report/run_options.h"

// The first differences are named on `err` ("compare: packet N: ..."), the
// rest only counted.
inline constexpr std::uint64_t NAMED_DIFFERENCES = 10;

struct CompareChoices {
  // The policies to run, in ALL_POLICIES order; splay always among them.
  std::vector<Policy> policies{ALL_POLICIES.begin(), ALL_POLICIES.end()};
  std::size_t rounds = DEFAULT_COMPARE_ROUNDS;
  std::size_t packets = 0;  // the trace's, for the room of splay's record
};

// The order of the passes of round `round` (0-based): the policies rotated
// by one place a round, so that no policy always runs first or last.  Round
// 0 runs splay first.
std::vector<Policy> roundOrder(const std::vector<Policy>& policies, std::size_t round);

// Runs every round; in each, every policy classifies every packet of a pass
// that `openPass` opens, from a fresh build at `width`, which is freed before
// the next policy is built.  The splay pass of the first round keeps each
// packet's rule (4 bytes a packet); every other pass counts its differences
// against that record.  A pass that stops early ends the comparison with the
// cursor's reason in `passError`.
CompareTally comparePolicies(const std::function<TraceCursor()>& openPass,
                             const std::vector<Rule>& src, const std::vector<Rule>& des,
                             RuleCapacity width, const CompareChoices& choices, std::ostream& err,
                             std::string& passError);

// The same under an update stream (--updates): every policy takes the
// stream's insertions and deletions between its packets, each as its
// structure does (CompareStream), and its update figures go to its
// PolicyFigures::updates.
struct CompareStream {
  std::function<UpdateCursor()> open;
  // The file position of each initial rule (0-based, by rule number), and
  // the run's order: what the live rules' IDs and ranks come from.
  const std::vector<std::size_t>* filePositions = nullptr;
  bool prefixOrder = true;
};
CompareTally comparePoliciesOnStream(const CompareStream& stream, const std::vector<Rule>& src,
                                     const std::vector<Rule>& des, RuleCapacity width,
                                     const CompareChoices& choices, std::ostream& err,
                                     std::string& passError);
// What each of the CLASSIFIER_POLICIES does with the stream, one step at a
// time (the list and the tuple space take theirs through their own
// functions, classifier.h).  Its classifier: the fresh build of the initial rules, taking updates
// (linear's keeps the scan order it classifies with).
Classifier buildLiveClassifier(Policy policy, const CompareStream& stream,
                               const std::vector<Rule>& src, const std::vector<Rule>& des,
                               RuleCapacity width);
// How its insertions and deletions reach its trees: splay splays, frozen
// and balanced insert without splaying, linear has no trees.
TreeInsertion insertionOf(Policy policy);
// The balanced policy's rebuild, at the first packet after updates.
void rebalanceTrees(Classifier& classifier);

// Whether every round counted what the first did (rules, visits, rotations,
// moves, probes); each starts from a fresh build, so a difference is a fault
// of the program, named on `err`.
bool roundsAgree(const CompareTally& tally, std::ostream& err);

// Packets whose rule differs from splay's, over the other policies.
std::uint64_t compareDifferences(const CompareTally& tally);

// "compare: N packets, differences from splay: frozen 0, balanced 0, ...",
// naming every policy run but splay.
void writeCompareResult(const CompareTally& tally, std::uint64_t packets, std::ostream& err);
