// The classifier: one value holding the five field trees built from the
// ordered rules, and the classification of one packet on them.
//
// What a classifier holds (Classifier):
//   - the five roots (FieldRoots, tree/tree.h), one tree per header field,
//     built by inserting rule after rule in rule-number order;
//   - the match table: every ordered rule as the closed unsigned ranges the
//     trees received (RuleBox), and the rules that take any protocol;
//   - its TreeState: the width of its bitmaps and what its trees counted;
//   - the ordered rules it was built from, and its build time and memory.
// Two classifiers share nothing: each counts its own work, at its own width.
//
// What one classification does: five lookups, src, des, sp, dp and pro in
// this order, each splaying its tree and handing back the new root through
// the classifier's `splayedNodes`; the intersection of the five rule sets the
// lookups found; and the first rule of that intersection whose five fields
// really contain the packet.  It writes nothing: the loop around it writes
// each packet's lines.
//
// What it counts where: each lookup returns its own counts, which go into
// that field's entries of the packet's one record (PacketRecord); the
// accumulator (PacketTally) reduces the five fields to the packet's values
// (the largest over the fields: a packet is charged its slowest field, not
// the sum) and adds those to the run's totals.  The build charges each rule
// the slowest of its five insertions.
//
// The tallies of the checked and compared passes (VerifyTally,
// CompareTally) are plain records here, beside PacketTally, which they are
// made of: the experiment's loops fill them and the reports read them.
//
// It depends on core/, input/ and tree/ only; the program and the benchmarks
// both link it.  Every step has a variant without clock readings, compiled
// with the rest, which the comparison and the benchmarks use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/core.h"
#include "input/input.h"
#include "tree/tree.h"

// ---- The build ----

// One rule's five fields as the match check compares them: closed unsigned
// ranges (the ports converted exactly as the trees received them).
struct RuleBox {
  std::uint32_t srcLow = 0, srcHigh = 0;
  std::uint32_t desLow = 0, desHigh = 0;
  std::uint32_t spLow = 0, spHigh = 0;
  std::uint32_t dpLow = 0, dpHigh = 0;
  std::uint32_t protocol = 0;
  bool anyProtocol = false;  // protocol mask 0
};

// ---- Rules that change while packets flow ----
//
// With an update stream a rule is known by its ID (the filter file's rules 1
// to N in file order, each insertion the next) and held at a slot, a bit
// position that is never reused: the initial rules take slots 0 to N - 1 in
// the run's order, exactly as a run without updates numbers them, and each
// insertion the next free slot.  The live rules rank by (combined prefix
// length, longest first; then ID) with the prefix order, by ID with the file
// order, and a packet's rule is the best-ranked live rule that contains it.
// Slots therefore follow the ranks while no insertion ranks before a rule
// of a lower slot (always with the file order): the plain match, which
// takes the lowest slot, is then the same.
struct LiveRules {
  std::size_t initialSlots = 0;
  bool prefixOrder = true;
  std::vector<std::uint32_t> ids{};       // by slot
  std::vector<std::uint64_t> ranks{};     // by slot: the smaller ranks first
  std::vector<std::uint32_t> slotOfId{};  // by ID - 1, for the initial rules
  RuleBitmap retired{RuleCapacity{}};     // the slots deleted
  std::size_t liveCount = 0;
  std::vector<std::uint64_t> wordBestRank{};  // by bitmap word: the best rank of its slots
  bool ranksFollowSlots = true;
  // With `keepScanOrder` (--verify): the live slots in rank order, which
  // the first-match scan reads.
  bool keepScanOrder = false;
  std::vector<std::uint32_t> byRank{};
};

// What the match needs of the ordered rules, made once before classification.
struct MatchTable {
  std::vector<RuleBox> rules;  // index k is rule number k + 1 (with updates: slot k)
  RuleBitmap anyProtocol;      // rules whose protocol mask is 0
  // anyProtocol's summary (tree/tree.h) at widths whose bitmaps have one,
  // else empty: the match then reads every word.
  std::vector<std::uint64_t> anyProtocolSummary{};
  std::optional<LiveRules> live = std::nullopt;  // with an update stream only
};

MatchTable buildMatchTable(const std::vector<Rule>& src, const std::vector<Rule>& des,
                           RuleCapacity width);

// One classifier.  It owns its trees: freeing it (or its end) frees them,
// so it moves but is never copied.
struct Classifier {
  FieldRoots roots{};
  MatchTable table;
  TreeState trees;
  std::vector<Rule> src;  // the ordered rules it was built from
  std::vector<Rule> des;
  // Sum over rules of the slowest of a rule's five insertions, plus the fill
  // of the range trees' bitmaps, ms.
  double treeBuildTime = 0;
  // Bytes charged to each tree by its repetition report.
  std::array<std::int32_t, FIELD_COUNT> treeMemorySpace{};
  // How a lookup hands back its tree's new root; emptied after every lookup,
  // so it never grows past its first room.
  std::vector<splay*> splayedNodes;

  explicit Classifier(RuleCapacity width);
  Classifier(Classifier&& other) noexcept;
  Classifier& operator=(Classifier&& other) noexcept;
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;
  ~Classifier();
};

// Frees the classifier's trees (its roots are null after).
void freeTrees(Classifier& classifier);

// A classifier of `width` from the ordered rules: the match table, then the
// trees, rule after rule, in rule-number order, into the src, des, sp, dp
// and pro trees in this order, timing every single insertion and charging
// each rule the slowest of its five (treeBuildTime).  The range trees take
// their rules as insertRange would, with its shapes, bitmaps and counts, but
// fill their bitmaps once all rules are in (tree/tree.h); that fill is added
// to treeBuildTime as a whole.  The untimed build reads no clock.
//
// `progress`, when set, hears how far the build is: with `inserting` before
// the first rule, after every BUILD_PROGRESS_STRIDE rules and after the last,
// then `filling` before the fill and `filled` after it.  It is called between
// insertions, never inside a timed one, so what it does is not build time.
enum class BuildStage { inserting, filling, filled };
struct BuildStep {
  BuildStage stage = BuildStage::inserting;
  std::size_t rulesIn = 0;
  std::size_t rules = 0;
};
using BuildProgress = std::function<void(const BuildStep&)>;
constexpr std::size_t BUILD_PROGRESS_STRIDE = 64;

Classifier buildClassifier(const std::vector<Rule>& src, const std::vector<Rule>& des,
                           RuleCapacity width, const BuildProgress& progress = {});
Classifier buildClassifierUntimed(const std::vector<Rule>& src, const std::vector<Rule>& des,
                                  RuleCapacity width);

// The ranges one field's tree received, rule k + 1 at index k (the protocol
// as ranges of one value).
std::vector<RangeRule> fieldRanges(const Classifier& classifier, FieldTag field);
// "" when all five trees keep their invariants (tree.h), else the field and
// the fault.  A check that walks every node: debug builds run it after the
// build and after the trace (with CHECK_TREES), Release never.
std::string classifierFault(const Classifier& classifier);
// Stops the program with the fault on the error stream when CHECK_TREES and
// the trees do not keep their invariants.
void checkTrees(const Classifier& classifier, const char* when);

// ---- Memory before the build ----
//
// What the five trees of `rules` rules at capacity `width` are expected to
// hold, before any is built: the most nodes per rule that any set of that
// size made in the rule-count scaling bench, times one node's bytes at the
// capacity.  An estimate, not a bound: a set can make more nodes than every
// measured one (at most two endpoints a rule in each range tree).
//
// It also stands for a comparison, whose policies are built one at a time
// once the run's trees are freed: the largest, a tree policy, builds the
// same trees afresh (balanced relinks their own nodes), and the rule list
// and the tuple space hold no bitmaps.
std::uint64_t estimatedTreeBytes(std::size_t rules, RuleCapacity width);

// ---- The first match ----

// Whether the rule's five fields all contain the packet: the one containment
// test of the program.  Inline: the first-match scans call it once per
// candidate rule.
inline bool ruleContains(const RuleBox& rule, const packetHeader& packet) {
  const auto within = [](std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return low <= value && value <= high;
  };
  return within(packet.srcIp, rule.srcLow, rule.srcHigh) &&
         within(packet.desIp, rule.desLow, rule.desHigh) &&
         within(packet.sp, rule.spLow, rule.spHigh) && within(packet.dp, rule.dpLow, rule.dpHigh) &&
         (rule.anyProtocol || packet.protocol == rule.protocol);
}

// Position of the first rule of the table that contains the packet, found by
// testing them all in order, or NO_RULE when none does: the structure-free
// reference that --verify and the benchmarks compare the trees with.
std::size_t scanFirstMatch(const MatchTable& table, const packetHeader& packet);

// --verify's tally: every packet's rule checked against the scan.
struct VerifyTally {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
};

// ---- One classification ----

// Everything one packet's classification found and counted, kept once: the
// loop writes its lines from it and the accumulator adds it to the totals.
struct PacketRecord {
  std::size_t index = 0;       // 0-based; the display numbers it index + 1
  std::size_t rule = NO_RULE;  // position of its rule, NO_RULE for none
  // Each field's node, null when its lookup found none.  A field's rule set
  // is its node's bitmap (none without a node), joined by the any-protocol
  // rules for the protocol field.
  std::array<const splay*, FIELD_COUNT> found{};
  // Each field's share of the packet's node visits, summing to `visits`
  // (the packet's line in memaccessperpacket.txt).
  std::array<std::uint64_t, FIELD_COUNT> fieldVisits{};
  std::uint64_t visits = 0;
  std::uint64_t rotations = 0;  // of its five lookups
  // Per field, the lookup's memAccess and splayAccess (tree/tree.h).
  std::array<std::uint64_t, FIELD_COUNT> fieldAccess{};
  std::array<std::uint64_t, FIELD_COUNT> fieldSplayAccess{};
  // Per field, ms: the whole lookup call, its search alone and its splay alone.
  std::array<double, FIELD_COUNT> lookupTime{};
  std::array<double, FIELD_COUNT> searchTime{};
  std::array<double, FIELD_COUNT> splayTime{};
  double intersectionTime = 0;  // ms, the intersection and the match
  // Its whole classification (five lookups with their splaying, the
  // intersection and the match) from one clock reading pair, ns.
  std::uint64_t ns = 0;
  ClockReading firstReading{};  // the first lookup's opening reading, where it starts
};

// The packet's value of one field.
std::uint32_t packetValue(const packetHeader& packet, FieldTag field);

// The five lookups, each timed as a whole call, with their splaying and the
// new roots, into `record`.
void lookUpFields(Classifier& classifier, const packetHeader& packet, PacketRecord& record);
// The same five lookups without a clock reading.
void lookUpFieldsUntimed(Classifier& classifier, const packetHeader& packet, PacketRecord& record);
// Position of the packet's rule among the five rule sets of `record`, or
// NO_RULE when none.  With summaries on all five sides it intersects the
// summaries first and reads only the words they leave, in rule order, so
// it finds the same first rule while reading a small part of the bitmaps.
std::size_t matchRule(const PacketRecord& record, const MatchTable& table,
                      const packetHeader& packet);
// The rule set one field's lookup found, as the display shows it: the node's
// own bitmap, or for the protocol field that joined by the any-protocol
// rules in `joined`, which then holds it.
RuleSpan fieldRules(FieldTag field, const splay* found, const MatchTable& table,
                    RuleBitmap& joined);

// The clock-free core: the five lookups and the match, no clock read; what
// the comparison's splaying policy and the benchmarks time from outside.
PacketRecord classifyUntimed(Classifier& classifier, const packetHeader& packet);

// ---- Updates ----

// What one update did, over the five trees: one clock pair around it (the
// trees and the match table), and what it counted.  visits, rotations and
// nodesAdded are the counts the trees keep (memAccess, rotationCount and
// nodeCount for an insertion, which is the build's insertion of one rule;
// for a deletion the nodes its walks stepped on); bitsWritten the bits it
// changed.  None of them goes to the classifier's own counts, which keep
// counting the build and the lookups alone.
struct UpdateWork {
  std::uint64_t ns = 0;
  std::uint64_t visits = 0;
  std::uint64_t rotations = 0;
  std::uint64_t nodesAdded = 0;
  std::uint64_t bitsWritten = 0;
};

// The range one field's tree takes for a rule: its addresses, its ports as
// the unsigned keys the trees hold, or its protocol as a range of one value.
RangeRule ruleRange(FieldTag field, const Rule& src, const Rule& des);

// Makes the classifier take updates: `filePositions` is the order the rules
// were numbered in (element k the file position, 0-based, of rule k + 1;
// orderRules() returns it), so that the initial rule at slot k has ID
// filePositions[k] + 1.
void startLiveRules(Classifier& classifier, const std::vector<std::size_t>& filePositions,
                    bool prefixOrder, bool keepScanOrder);
// How an insertion reaches the trees: the build's splaying insertion; a
// plain search-tree insertion that keeps the shape, with the same bits
// (tree/tree.h); or not at all, for a classifier that only scans its table.
enum class TreeInsertion { splaying, fixed, none };
// Inserts one more rule at the next slot (past the width: std::out_of_range);
// the scan order is timed with it as with deleteRule below.
UpdateWork insertRule(Classifier& classifier, const Rule& src, const Rule& des,
                      TreeInsertion how = TreeInsertion::splaying);
// Deletes the live rule `id`; nothing when no live rule has it.  With
// TreeInsertion::none (a table alone, which keeps its scan order) the trees
// are not touched and the update's time is that of its ranked scan order;
// otherwise that order (kept for --verify) is not timed.
std::optional<UpdateWork> deleteRule(Classifier& classifier, std::uint32_t id,
                                     TreeInsertion how = TreeInsertion::splaying);
// The ID of the rule at `slot`: slot + 1 without updates.
std::uint32_t ruleIdOf(const MatchTable& table, std::size_t slot);
// The slot of the live rule `id`, or NO_RULE.
std::size_t liveSlotOf(const MatchTable& table, std::uint32_t id);
// The slot of the best-ranked live rule among the five rule sets of
// `record` that contains the packet, or NO_RULE: matchRule while the ranks
// follow the slots, else a word at a time skipping the words whose best
// rank cannot beat the match so far (and, where every side has a summary,
// the words the summaries leave out).
std::size_t matchLiveRule(const PacketRecord& record, const MatchTable& table,
                          const packetHeader& packet);
// The first-match scan of the live rules in rank order (keepScanOrder), the
// reference of --verify under updates; scanFirstMatch without updates.
std::size_t scanLiveFirstMatch(const MatchTable& table, const packetHeader& packet);
// The clock-free core with updates: the five lookups and matchLiveRule.
PacketRecord classifyLiveUntimed(Classifier& classifier, const packetHeader& packet);

// The figures of one kind of update.
struct SumMax {
  std::uint64_t sum = 0;
  std::uint64_t max = 0;
};
struct UpdateFigures {
  std::uint64_t count = 0;
  DurationHistogram ns;
  SumMax visits, rotations, nodesAdded, bitsWritten;
};
void addUpdate(UpdateFigures& figures, const UpdateWork& work);

// What a stream's updates did: its insertions and deletions, its packets and
// the rules live at its end.
struct UpdateTally {
  UpdateFigures insert;
  UpdateFigures remove;
  std::uint64_t packets = 0;
  std::size_t liveRules = 0;
};

// ---- Accounting ----

// The tails of the per-packet figures: recorded only when a run asks for them.
struct PacketTails {
  CountDistribution visits;
  std::array<CountDistribution, FIELD_COUNT> fieldVisits;
  DurationHistogram ns;
};

// The one accumulator of per-packet records: the run statistics (sums,
// minima, maxima), the matches, the visits and, when asked for, the tails.
struct PacketTally {
  RunTotals totals;
  std::uint64_t matched = 0;
  std::uint64_t notMatched = 0;
  std::uint64_t visitsSum = 0;  // node visits of the five lookups, over all packets
  std::uint64_t visitsMin = 0;  // of one packet; 0 without packets
  std::uint64_t visitsMax = 0;
  std::uint64_t rotations = 0;
  std::optional<PacketTails> tails;
};

// An accumulator that records the tails, or does not.
PacketTally startTally(bool withTails);

// Adds one packet: its splay time is the slowest splay of the five fields,
// its search time the slowest whole lookup, its classification time the
// slowest search plus the intersection; its accesses the most node visits
// and the most splay accesses of one field.
void addPacket(PacketTally& tally, const PacketRecord& record);

// Charges a rule the slowest of its five insertions.
void chargeRuleInsertions(Classifier& classifier,
                          const std::array<double, FIELD_COUNT>& insertionTimes);

// After the build and its reports: what they counted is not carried further
// (nodes created and the build's time and memory stay).
void clearBuildCounters(Classifier& classifier);

// ---- Comparison policies ----
//
// Ways to classify the same packets with the same ordered rules, so that a
// comparison can set them side by side:
//   splay     the run's own design: the five lookups splay their trees;
//   frozen    the trees as the build left them, looked up without splaying;
//   balanced  the same keys and bitmaps in perfectly balanced trees, looked
//             up without splaying;
//   linear    the first-match scan of the ordered rules, no tree at all;
//   list      the self-adjusting rule list (below);
//   tss       tuple space search (below).
// All six find the same rule for every packet.  The first four classify with
// a classifier of their own (PolicyClassifier), which only `splay` changes
// (as the run's lookups do, clock readings aside); what they count goes into
// the packet's record.  `list` and `tss` classify with structures of their
// own, made from the same ordered rules.
enum class Policy : std::size_t {
  splay = 0,
  frozen = 1,
  balanced = 2,
  linear = 3,
  list = 4,
  tss = 5
};
inline constexpr std::size_t POLICY_COUNT = 6;
inline constexpr std::array<Policy, POLICY_COUNT> ALL_POLICIES = {
    Policy::splay, Policy::frozen, Policy::balanced, Policy::linear, Policy::list, Policy::tss};
// The policies that classify with a Classifier.
inline constexpr std::array<Policy, 4> CLASSIFIER_POLICIES = {Policy::splay, Policy::frozen,
                                                              Policy::balanced, Policy::linear};
constexpr std::size_t policyIndex(Policy policy) {
  return static_cast<std::size_t>(policy);
}
// "splay", "frozen", "balanced", "linear", "list", "tss".
const char* policyName(Policy policy);
// One packet of a tree policy or of linear under an update stream: the
// splaying lookups, the fixed trees' lookups, or linear's scan of the live
// rules in rank order (visits: the rules it examined); the match by rank.
PacketRecord classifyLive(Policy policy, Classifier& classifier, const packetHeader& packet);
// The policy of that name, or none.
std::optional<Policy> policyNamed(std::string_view name);
// Whether the policy looks packets up in five field trees.
constexpr bool usesTrees(Policy policy) {
  return policy == Policy::splay || policy == Policy::frozen || policy == Policy::balanced;
}

// One packet through one of the CLASSIFIER_POLICIES, with the policy's own
// classifier (its trees replaced as the splaying lookups splay; unused by the
// linear scan but for its match table).  The tree policies count node visits
// as memaccessperpacket.txt does, per field; the linear scan counts the rules
// it examined, and no fields.
using PolicyClassifier = PacketRecord (*)(const packetHeader& packet, Classifier& classifier);
PolicyClassifier policyClassifier(Policy policy);

// The classifier one of the CLASSIFIER_POLICIES classifies with, from a
// fresh build of the ordered rules at `width` (for balanced, the build's own
// nodes relinked into balanced trees: it never holds two sets of trees); only
// a match table for the linear scan.
Classifier buildPolicyClassifier(Policy policy, const std::vector<Rule>& src,
                                 const std::vector<Rule>& des, RuleCapacity width);

// One round's figures of one policy: what must be the same in every round
// (each starts from a fresh build) and the times, which are not.
struct RoundFigures {
  std::uint64_t differences = 0;
  std::uint64_t visits = 0;     // summed over the packets
  std::uint64_t rotations = 0;  // splay only
  std::uint64_t moves = 0;      // list only
  std::uint64_t probes = 0;     // tss only
  std::uint64_t examined = 0;   // tss only: candidates checked
  Tails ns;                     // of one clock pair around each packet
  double buildMs = 0;           // the fresh build (and balancing), one clock pair
};

// What one policy counted over a comparison's packets.
struct PolicyFigures {
  std::uint64_t differences = 0;  // packets whose rule differs from splay's
  // Its packets in the first round, with their tails: visits per packet
  // (rules examined for linear and list, probes plus rules examined for tss),
  // per field (tree policies only), and one clock pair around each packet;
  // rotations for splay only.
  PacketTally packets = startTally(true);
  // Per packet, of the first round: places moved (list), hash probes and
  // candidates checked (tss).
  CountDistribution moves;
  CountDistribution probes;
  CountDistribution examined;
  std::vector<RoundFigures> rounds;  // in round order
  // Under an update stream: what its updates did, in the first round.
  std::optional<UpdateTally> updates = std::nullopt;
};

struct CompareTally {
  std::array<PolicyFigures, POLICY_COUNT> policies;
  std::vector<Policy> compared;            // the policies run, in ALL_POLICIES order
  std::vector<std::vector<Policy>> order;  // each round's order of passes
};

// The median of each of the six figures over the rounds (the mean of the two
// middle ones for an even count).
Tails medianTails(const std::vector<RoundFigures>& rounds);
double medianBuildMs(const std::vector<RoundFigures>& rounds);

// ---- Baselines beside the trees ----

//
// Two published classifiers over the same ordered rules, each built from them
// and classifying one packet at a time, so that a comparison can set the trees
// against them.  Rule positions are those of the run's order (0-based, rule
// number k + 1 at position k); NO_RULE for a packet that matches nothing.
// Both find what scanFirstMatch finds, and neither makes a bitmap, so neither
// depends on the run's rule capacity.

// One rule's box, as buildMatchTable makes it.
RuleBox ruleBoxOf(const Rule& src, const Rule& des);

// Whether two rules' boxes share a packet: every field's ranges intersect, an
// any-protocol rule meets every protocol, and a rule with a reversed port
// range holds nothing and so overlaps nothing.
bool boxesOverlap(const RuleBox& a, const RuleBox& b);

// -- The self-adjusting rule list --
//
// The rules in one list, the run's order at the start.  Invariant: when two
// rules overlap, the better-numbered one is ahead, so the first rule of the
// list that contains a packet is its best-numbered containing rule.  After a
// match of rule x the list moves x recursively forward: x goes directly
// behind the nearest rule ahead of it that overlaps it with a better number
// (to the front when there is none), then that rule does the same, and so on
// until a rule reaches the front.  Nothing moves on a miss.
//
// Cost: the one dependency fact stored is, per rule, whether any
// better-numbered rule overlaps it at all, found on the rule's first move by
// testing every better-numbered rule (at most k overlap tests for rule k + 1,
// once per rule of the run).  A rule that nothing holds back goes to the front
// at once.  Otherwise each step of the chain scans back from the moving rule
// to the rule it must stay behind, and the next step starts there, so the
// scans of one chain test each place ahead of the match at most once.  A
// packet that matches at place p costs p + 1 containment tests, at most p
// overlap tests and at most p places moved (one block copy a step): the
// order of the scan itself.  Memory: two boxes, a position and a byte a rule.
struct RuleListEntry {
  RuleBox box;
  std::uint32_t rule = 0;  // position in the run's order
};

struct RuleList {
  std::vector<RuleListEntry> entries;  // front first: the scan reads the boxes in list order
  std::vector<RuleBox> boxes;          // index k is rule number k + 1
  // Per rule: whether a better-numbered rule overlaps it, once known.
  static constexpr std::uint8_t UNKNOWN = 0, FREE = 1, HELD = 2;
  std::vector<std::uint8_t> heldBack;
  // Under an update stream, each rule's rank by slot (the smaller first),
  // which then stands for its number in the invariant; empty without one.
  std::vector<std::uint64_t> ranks{};
};

// What one packet did to the list.
struct RuleListOutcome {
  std::size_t rule = NO_RULE;
  std::uint64_t examined = 0;  // rules whose box the scan tested, the match included
  std::uint64_t moves = 0;     // places moved, summed over the chain of moves
};

RuleList buildRuleList(const std::vector<Rule>& src, const std::vector<Rule>& des);
// Classifies the packet and rearranges the list after a match.
RuleListOutcome classifyRuleList(RuleList& list, const packetHeader& packet);

// Under an update stream (ranks set): an insertion of the rule at the next
// slot with `rank` keeps the invariant.  The rule goes directly behind the
// last rule it must stay behind (the last better-ranked rule that overlaps
// it; the front without one); then every rule ahead of that place that must
// stay behind it, or behind one of the rules so moved, moves, keeping its
// order, to directly behind it.  Placing it alone is not enough: a rule it
// must precede can be ahead of the place, moved there past rules it does
// not overlap.  Returns the overlap tests it made.  A deletion takes the
// rule's entry out; the order of the rest keeps the invariant.
std::uint64_t insertIntoRuleList(RuleList& list, const RuleBox& box, std::uint64_t rank);
// Takes the entry of `rule` out; the places it scanned to find it.
std::uint64_t deleteFromRuleList(RuleList& list, std::uint32_t rule);

// -- Tuple space search --
//
// The rules grouped by their tuple, (source prefix length, destination prefix
// length).  Each tuple holds one hash table keyed by the two addresses masked
// to its lengths; an entry is the rules of that key in rule-number order,
// whose ports and protocol are checked per candidate.  The tuples are searched
// in the order of their best rule, and the search stops once the best match so
// far is better than the next tuple's best rule: nothing after it can win.
// Memory: one table entry per distinct key of a tuple and one rule position
// per rule, beside one box per rule.
struct TupleKeyRules {
  std::uint32_t first = 0;  // into TupleTable::rules
  std::uint32_t count = 0;
};

struct TupleTable {
  std::uint32_t srcMask = 0;  // the tuple's prefix lengths as masks
  std::uint32_t desMask = 0;
  std::uint32_t bestRule = 0;  // the best-numbered rule of the tuple
  // Under an update stream: the best rank it has held, and its prefix
  // lengths' index (source length * 33 + destination length).
  std::uint64_t bestRank = 0;
  std::size_t lengths = 0;
  // Keyed by the masked source address << 32 | the masked destination address.
  std::unordered_map<std::uint64_t, TupleKeyRules> keys;
  std::vector<std::uint32_t> rules;  // each key's rules, in rule-number order
};

struct TupleSpace {
  std::vector<TupleTable> tuples;  // by best rule, best first
  std::vector<RuleBox> boxes;      // index k is rule number k + 1
  // Under an update stream: each rule's rank by slot (the smaller first),
  // which then stands for its number (each tuple's bestRule is then the
  // best rank it has held, a bound that deletions leave as it is), and
  // each tuple's place by its (source, destination) prefix lengths.
  std::vector<std::uint64_t> ranks{};
  std::vector<std::size_t> tupleOfLengths{};
};

// Whether the search stops at a tuple whose best rule cannot beat the match so
// far (the usual search), or probes every tuple (a reference for that pruning).
enum class TuplePruning { byBestRule, none };

// What one packet's search did.
struct TupleSpaceOutcome {
  std::size_t rule = NO_RULE;
  std::uint64_t probes = 0;    // hash table lookups, one per tuple searched
  std::uint64_t examined = 0;  // candidates whose ports and protocol were checked
};

TupleSpace buildTupleSpace(const std::vector<Rule>& src, const std::vector<Rule>& des);

// Makes the tuple space take updates, with the initial rules' ranks (which
// follow their numbers, as they do at the start of a stream).  An insertion
// of the rule at the next slot goes into the table of its tuple (made when
// it has none, placed by its best rank): a key's rules stay in rank order,
// a key whose rules must grow takes a fresh run at the end of the tuple's
// rule array.  A deletion takes the rule out of its key's run.  Each returns
// the hash table entries and rules it stepped on.
void startLiveTupleSpace(TupleSpace& space, const std::vector<Rule>& src,
                         const std::vector<Rule>& des, std::vector<std::uint64_t> ranks);
std::uint64_t insertIntoTupleSpace(TupleSpace& space, const Rule& src, const Rule& des,
                                   std::uint64_t rank);
std::uint64_t deleteFromTupleSpace(TupleSpace& space, const Rule& src, const Rule& des,
                                   std::uint32_t rule);
TupleSpaceOutcome classifyTupleSpace(const TupleSpace& space, const packetHeader& packet,
                                     TuplePruning pruning = TuplePruning::byBestRule);

// ---- Any policy's structure ----

// What one policy classifies with: a classifier for the CLASSIFIER_POLICIES,
// the rule list for list, the tuple space for tss.
using PolicyStructure = std::variant<Classifier, RuleList, TupleSpace>;

// A fresh one for `policy`, from the ordered rules (the classifiers at
// `width`, the baselines need no bitmap).
PolicyStructure buildPolicyStructure(Policy policy, const std::vector<Rule>& src,
                                     const std::vector<Rule>& des, RuleCapacity width);
