// The classifier: the five field trees built from the ordered rules, and the
// classification of one packet on them.
//
// What a classifier holds:
//   - the five roots (FieldRoots, tree/tree.h), one tree per header field,
//     built by inserting rule after rule in rule-number order;
//   - the match table: every ordered rule as the closed unsigned ranges the
//     trees received (RuleBox), and the rules that take any protocol.
//
// What one classification does (classifyCore): five lookups, src, des, sp, dp
// and pro in this order, each splaying its tree and handing back the new
// root; the intersection of the five rule sets the lookups found; and the
// first rule of that intersection whose five fields really contain the
// packet.  It writes nothing: the loop around it writes each packet's lines.
//
// What it counts where: the tree operations raise the lookup counters of
// runCounters (core/counters.h); after each lookup handOffLookup moves them
// into that field's slots of the packet counters, and after each packet the
// loop's accountPacket* calls reduce the five fields to the packet's values
// (the largest over the fields: a packet is charged its slowest field, not
// the sum) and add those to the run totals.  The build charges each rule the
// slowest of its five insertions.
//
// It depends on core/, input/ and tree/ only; the program and the benchmarks
// both link it.  The benchmarks build it a second time without clock
// readings, so what it times is exactly what they time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core.h"
#include "input/input.h"
#include "tree/tree.h"

// ---- The build ----

// Inserts rule after rule, in rule-number order, into the src, des, sp, dp and
// pro trees in this order, timing every single insertion and charging each
// rule the slowest of its five (treeBuildTime).  The range trees take their
// rules as insertRange would, with its shapes, bitmaps and counts, but fill
// their bitmaps once all rules are in (tree/tree.h); that fill is added to
// treeBuildTime as a whole.  Returns the five roots.
FieldRoots buildTrees(const std::vector<Rule>& src, const std::vector<Rule>& des);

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

// What the loop needs of the ordered rules, made once before classification.
struct MatchTable {
  std::vector<RuleBox> rules;  // index k is rule number k + 1
  RuleBitmap anyProtocol;      // rules whose protocol mask is 0
};

MatchTable buildMatchTable(const std::vector<Rule>& src, const std::vector<Rule>& des);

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

// ---- One classification ----

// The classification loop's own per-field times of the packet in progress.
struct PacketFieldTimes {
  std::array<double, FIELD_COUNT> lookup{};  // whole lookup call, splay included
  std::array<double, FIELD_COUNT> search{};  // the lookup's search alone
  ClockReading firstReading{};  // the first lookup's opening reading, where a packet's time starts
};

// What the five lookups of one packet found: each field's node, null when its
// lookup found none.  A field's rule set is its node's bitmap (none without a
// node), joined by the any-protocol rules for the protocol field.
// `visits` is each field's share of the packet's node visits (the five sum
// to the packet's line in memaccessperpacket.txt).
struct FieldLookups {
  std::array<const splay*, FIELD_COUNT> found{};
  std::array<std::uint64_t, FIELD_COUNT> visits{};
};

// The packet's value of one field.
std::uint32_t packetValue(const packetHeader& packet, FieldTag field);

// The five lookups, each timed as a whole call, with their splaying, the new
// roots and the hand-off of each lookup's counts.
FieldLookups lookUpFields(const packetHeader& packet, FieldRoots& roots, PacketFieldTimes& times);
// The same five lookups without a clock reading, for a caller that times the
// whole packet; they leave the lookup counters as they are.
FieldLookups lookUpFieldsUntimed(const packetHeader& packet, FieldRoots& roots);
// Position of the packet's rule among the five rule sets, or NO_RULE when none.
std::size_t matchRule(const FieldLookups& lookups, const MatchTable& table,
                      const packetHeader& packet);
// The rule set one field's lookup found, as the display shows it: the node's
// own bitmap, or for the protocol field that joined by the any-protocol
// rules in `joined`, which then holds it.
RuleSpan fieldRules(FieldTag field, const splay* found, const MatchTable& table,
                    RuleBitmap& joined);

inline std::size_t classifyCore(const packetHeader& packet, const MatchTable& table,
                                FieldRoots& roots, PacketFieldTimes& times) {
  return matchRule(lookUpFields(packet, roots, times), table, packet);
}

// ---- Comparison policies ----
//
// Ways to classify the same packets with the same ordered rules, each behind
// one signature so that a comparison loops over them:
//   splay     the run's own design: the five lookups splay their trees;
//   frozen    the trees as the build left them, looked up without splaying;
//   balanced  the same keys and bitmaps in perfectly balanced trees, looked
//             up without splaying;
//   linear    the first-match scan of the ordered rules, no tree at all.
// All four find the same rule for every packet.  Only `splay` raises the run
// counters (as the run's lookups do, clock readings aside); the others count
// into their outcome alone.
enum class Policy : std::size_t { splay = 0, frozen = 1, balanced = 2, linear = 3 };
inline constexpr std::size_t POLICY_COUNT = 4;
inline constexpr std::array<Policy, POLICY_COUNT> ALL_POLICIES = {Policy::splay, Policy::frozen,
                                                                  Policy::balanced, Policy::linear};
constexpr std::size_t policyIndex(Policy policy) {
  return static_cast<std::size_t>(policy);
}
// "splay", "frozen", "balanced", "linear".
const char* policyName(Policy policy);

// What one policy found and counted for one packet.  The tree policies count
// node visits as memaccessperpacket.txt does, per field; the linear scan
// counts the rules it examined, and no fields.
struct PolicyOutcome {
  std::size_t rule = NO_RULE;
  std::array<std::uint64_t, FIELD_COUNT> fieldVisits{};
  std::uint64_t visits = 0;
  std::uint64_t rotations = 0;  // splay only
};

// One packet through one policy; `roots` are the policy's trees (replaced as
// the splaying lookups splay; unused by the linear scan).
using PolicyClassifier = PolicyOutcome (*)(const packetHeader& packet, const MatchTable& table,
                                           FieldRoots& roots);
PolicyClassifier policyClassifier(Policy policy);

// The trees a policy classifies with, from a fresh build of the ordered
// rules (the balanced ones copied from it, the build then freed); none for
// the linear scan.  The build raises the run counters as the run's own does.
FieldRoots buildPolicyTrees(Policy policy, const std::vector<Rule>& src,
                            const std::vector<Rule>& des);

// ---- Accounting ----

// After the build and its reports: what they counted is not carried further.
void clearBuildCounters();

// Charges a rule the slowest of its five insertions.
void chargeRuleInsertions(const std::array<double, FIELD_COUNT>& insertionTimes);

// Moves the counts of the lookup just made into the slots of `field`.
void handOffLookup(FieldTag field, PacketFieldTimes& times);

// Adds one packet's times to the run statistics: its splay time is the
// slowest splay of the five fields, its search time the slowest whole lookup,
// its classification time the slowest search plus the intersection.
void accountPacketTimes(const PacketFieldTimes& times, double intersectionTime);
// Adds one packet's accesses to the run statistics: the most node visits and
// the most splay accesses of one field.
void accountPacketAccesses();
// End of a packet: the lookup and packet counters start again from zero.
void clearPacketCounters();

// ---- Baselines beside the trees ----

#include <unordered_map>  // the tuple tables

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
  // Keyed by the masked source address << 32 | the masked destination address.
  std::unordered_map<std::uint64_t, TupleKeyRules> keys;
  std::vector<std::uint32_t> rules;  // each key's rules, in rule-number order
};

struct TupleSpace {
  std::vector<TupleTable> tuples;  // by best rule, best first
  std::vector<RuleBox> boxes;      // index k is rule number k + 1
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
TupleSpaceOutcome classifyTupleSpace(const TupleSpace& space, const packetHeader& packet,
                                     TuplePruning pruning = TuplePruning::byBestRule);
