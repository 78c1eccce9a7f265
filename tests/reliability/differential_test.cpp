// Differential check of the real program against a reference made here.
//
// Random filter sets with heavy overlap (a few shared networks, /0 and /32,
// ports at 0 and 65535, equal and duplicate rules, any-protocol rules, rarely
// a reversed port range) and packets on every range boundary (low - 1, low,
// high, high + 1 of every field of every rule, inside the field's domain) run
// through the executable, and every packet's part of displayFile.txt is
// compared with
//   - the match: a first-match scan over the rules ordered by their summed
//     prefix length, longest first, ties in file order;
//   - the rule list of every displayed field: the rules held by the tree node
//     the lookup ends on (the floor key of the value in a range tree, the
//     equal key in the protocol tree, which also lists every any-protocol
//     rule).  A range tree's node holds the rules whose range contains its key
//     and, copied from the next smaller key when the key was inserted as an
//     endpoint, rules that ended before it.  The model below keeps the keys in
//     an ordered map and replays that construction.
//
// CI runs fixed seeds.  By hand: SPLAYCLS_DIFF_SEED=S SPLAYCLS_DIFF_SETS=N
// runs sets S, S+1, ..., S+N-1 (one set's seed reproduces it alone).  A
// failing set is shrunk (rules and packets dropped while it still fails) and
// its two input files are printed and left in a folder whose path is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/prng.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Prng;

constexpr std::size_t RULE_CAPACITY = 485;
using RuleSet = std::bitset<RULE_CAPACITY>;

// Fields in the order of the trace: source and destination address, source
// and destination port, protocol.
constexpr std::size_t FIELDS = 5;
constexpr std::size_t PROTOCOL = 4;
constexpr std::array<std::uint32_t, FIELDS> FIELD_MAX = {0xFFFFFFFF, 0xFFFFFFFF, 65535, 65535, 255};

struct FilterRule {
  std::array<std::uint32_t, 2> address{};  // source, destination as written
  std::array<int, 2> length{};             // their prefix lengths
  std::array<std::uint32_t, 2> sourcePorts{}, destinationPorts{};
  std::uint32_t protocol = 0;
  bool anyProtocol = false;
};

struct Packet {
  std::array<std::uint32_t, FIELDS> value{};
};

struct FilterSet {
  std::vector<FilterRule> rules;  // file order
  std::vector<Packet> packets;
};

// ---------------------------------------------------------------- the reference

std::uint32_t prefixMask(int length) {
  return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
}

struct Range {
  std::uint32_t low = 0, high = 0;
};

std::array<Range, FIELDS> ruleRanges(const FilterRule& rule) {
  std::array<Range, FIELDS> ranges;
  for (std::size_t side = 0; side < 2; ++side) {
    const std::uint32_t mask = prefixMask(rule.length[side]);
    ranges[side] = {rule.address[side] & mask, rule.address[side] | ~mask};
  }
  ranges[2] = {rule.sourcePorts[0], rule.sourcePorts[1]};
  ranges[3] = {rule.destinationPorts[0], rule.destinationPorts[1]};
  ranges[PROTOCOL] = rule.anyProtocol ? Range{0, 255} : Range{rule.protocol, rule.protocol};
  return ranges;
}

std::vector<FilterRule> orderedRules(std::vector<FilterRule> rules) {
  std::stable_sort(rules.begin(), rules.end(), [](const FilterRule& a, const FilterRule& b) {
    return a.length[0] + a.length[1] > b.length[0] + b.length[1];
  });
  return rules;
}

using KeyMap = std::map<std::uint32_t, RuleSet>;

void markKeys(KeyMap& keys, Range range, std::size_t rule) {
  if (range.low > range.high) return;
  for (auto it = keys.lower_bound(range.low); it != keys.end() && it->first <= range.high; ++it) {
    it->second.set(rule);
  }
}

// The low endpoint always takes the rules of the next smaller key; the high
// endpoint only when it has keys on both sides, after the rule is marked.
void insertRangeModel(KeyMap& keys, Range range, std::size_t rule) {
  const auto low = keys.try_emplace(range.low).first;
  if (low != keys.begin()) low->second |= std::prev(low)->second;
  const auto high = keys.try_emplace(range.high).first;
  markKeys(keys, range, rule);
  if (high != keys.begin() && std::next(high) != keys.end()) {
    high->second |= std::prev(high)->second;
  }
}

struct Reference {
  std::vector<std::array<Range, FIELDS>> ranges;  // ordered rules
  std::array<KeyMap, FIELDS> keys;                // every tree key with its node's rules
  RuleSet anyProtocol;
};

Reference makeReference(const std::vector<FilterRule>& fileOrder) {
  Reference ref;
  const std::vector<FilterRule> rules = orderedRules(fileOrder);
  for (std::size_t k = 0; k < rules.size(); ++k) {
    const std::array<Range, FIELDS> ranges = ruleRanges(rules[k]);
    ref.ranges.push_back(ranges);
    for (std::size_t f = 0; f < PROTOCOL; ++f) insertRangeModel(ref.keys[f], ranges[f], k);
    ref.keys[PROTOCOL][rules[k].protocol].set(k);
    if (rules[k].anyProtocol) ref.anyProtocol.set(k);
  }
  return ref;
}

std::optional<RuleSet> fieldRules(const Reference& ref, std::size_t field, std::uint32_t value) {
  const KeyMap& keys = ref.keys[field];
  if (field == PROTOCOL) {
    const auto equal = keys.find(value);
    if (equal == keys.end()) return std::nullopt;
    return equal->second | ref.anyProtocol;
  }
  auto above = keys.upper_bound(value);
  if (above == keys.begin()) return std::nullopt;
  return std::prev(above)->second;
}

std::optional<std::size_t> firstMatch(const Reference& ref, const Packet& packet) {
  for (std::size_t k = 0; k < ref.ranges.size(); ++k) {
    bool all = true;
    for (std::size_t f = 0; f < FIELDS && all; ++f) {
      all = ref.ranges[k][f].low <= packet.value[f] && packet.value[f] <= ref.ranges[k][f].high;
    }
    if (all) return k;
  }
  return std::nullopt;
}

std::string ruleList(const RuleSet& rules) {
  std::string list;
  for (std::size_t k = 0; k < RULE_CAPACITY; ++k) {
    if (!rules.test(k)) continue;
    list += 'R';
    list += std::to_string(k);
    list += ",,,";
  }
  return list;
}

// What the display must hold for one packet, numbered from 1: a heading and
// a rule list per displayed field (the destination port is never displayed),
// then the match line.
using PacketLines = std::vector<std::string>;

PacketLines expectedLines(const Reference& ref, const Packet& packet, std::size_t number) {
  static const std::array<const char*, FIELDS> LABELS = {"sourceip=>", "destip=>", "srcport=>",
                                                         nullptr, "protocol=>"};
  const std::string prefix = "Packet " + std::to_string(number) + ": ";
  PacketLines lines;
  for (std::size_t f = 0; f < FIELDS; ++f) {
    const std::optional<RuleSet> rules = fieldRules(ref, f, packet.value[f]);
    if (LABELS[f] == nullptr || !rules) continue;
    lines.push_back(prefix + LABELS[f] + std::to_string(packet.value[f]));
    lines.push_back(ruleList(*rules));
  }
  const std::optional<std::size_t> match = firstMatch(ref, packet);
  lines.push_back("finallPacket " + std::to_string(number) + ": " +
                  (match ? "R" + std::to_string(*match) : "not maching"));
  return lines;
}

// The display split per packet: each heading with the rule list below it,
// then the match line, which closes the packet.  Blank and asterisk lines
// between them are left out.
std::vector<PacketLines> displayedLines(const std::string& display) {
  std::istringstream in(display);
  std::vector<PacketLines> packets(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Packet ", 0) == 0) {
      packets.back().push_back(line);
      std::string list;
      std::getline(in, list);
      packets.back().push_back(list);
      std::getline(in, line);  // the row of asterisks
    } else if (line.rfind("finallPacket ", 0) == 0) {
      packets.back().push_back(line);
      packets.emplace_back();
    }
  }
  if (packets.back().empty()) packets.pop_back();
  return packets;
}

// ---------------------------------------------------------------- the files

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::string protocolToken(const FilterRule& rule) {
  if (rule.anyProtocol) return "0x00/0x00";
  static const char* HEX = "0123456789abcdef";
  return std::string("0x") + HEX[rule.protocol >> 4] + HEX[rule.protocol & 15] + "/0xFF";
}

std::string filterText(const std::vector<FilterRule>& rules) {
  std::ostringstream out;
  for (const FilterRule& r : rules) {
    out << '@' << dotted(r.address[0]) << '/' << r.length[0] << '\t' << dotted(r.address[1]) << '/'
        << r.length[1] << '\t' << r.sourcePorts[0] << " : " << r.sourcePorts[1] << '\t'
        << r.destinationPorts[0] << " : " << r.destinationPorts[1] << '\t' << protocolToken(r)
        << "\t0x0000/0x0000\t\n";
  }
  return out.str();
}

std::string traceText(const std::vector<Packet>& packets) {
  std::string text;
  for (const Packet& p : packets) {
    for (std::uint32_t v : p.value) text += std::to_string(v) + '\t';
    text += "0\t0\n";
  }
  return text;
}

// ---------------------------------------------------------------- one check

struct Outcome {
  std::size_t disagreements = 0;  // packets whose display differs, or 1 for a failed run
  std::size_t firstPacket = 0;    // index of the first packet that differs
  std::string firstDifference;
};

std::string joinLines(const PacketLines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "    " + line.substr(0, 200) + "\n";
  return text;
}

void notePacket(Outcome& outcome, std::size_t j, const PacketLines& got, const PacketLines& want) {
  if (got == want) return;
  if (outcome.disagreements++ == 0) {
    outcome.firstPacket = j;
    outcome.firstDifference = "packet " + std::to_string(j + 1) + ": the display holds\n" +
                              joinLines(got) + "  and should hold\n" + joinLines(want);
  }
}

Outcome compareDisplay(const FilterSet& set, const std::string& display) {
  const Reference ref = makeReference(set.rules);
  const std::vector<PacketLines> got = displayedLines(display);
  Outcome outcome;
  for (std::size_t j = 0; j < set.packets.size(); ++j) {
    const PacketLines none;
    notePacket(outcome, j, j < got.size() ? got[j] : none,
               expectedLines(ref, set.packets[j], j + 1));
  }
  if (got.size() > set.packets.size()) {
    if (outcome.disagreements++ == 0) {
      outcome.firstPacket = set.packets.size();
      outcome.firstDifference = "more packets displayed than given";
    }
  }
  return outcome;
}

// `arguments` of the program: the run's capacity, when not the default.
Outcome runAndCompare(const FilterSet& set, const fs::path& dir, const std::string& arguments) {
  testsupport::writeFile(dir / "MyFilters.txt", filterText(set.rules));
  testsupport::writeFile(dir / "MyFilters_trace.txt", traceText(set.packets));
  const testsupport::RunResult run = testsupport::runIn(dir, SPLAYCLS_EXE, 60, arguments);
  if (run.exitStatus != 0) {
    return Outcome{1, set.packets.size(),
                   "the run ended with status " + std::to_string(run.exitStatus) + ": " + run.err};
  }
  return compareDisplay(set, testsupport::readFile(dir / "displayFile.txt"));
}

// ---------------------------------------------------------------- generation

// The values a set draws from, few enough that rules overlap heavily.
struct ValuePools {
  std::vector<std::uint32_t> addresses;
  std::vector<std::uint32_t> ports;
  std::vector<std::uint32_t> protocols;
};

template <typename T>
const T& anyOf(Prng& rng, const std::vector<T>& pool) {
  return pool[rng.below(static_cast<std::uint32_t>(pool.size()))];
}

ValuePools makePools(Prng& rng) {
  ValuePools pools;
  const std::uint32_t networks = rng.between(1, 3);
  for (std::uint32_t n = 0; n < networks; ++n) {
    const std::uint32_t base =
        rng.chance(15) ? (rng.chance(50) ? 0 : 0xFFFFFFFF) : static_cast<std::uint32_t>(rng.next());
    pools.addresses.push_back(base);
    for (int host = 0; host < 3; ++host) pools.addresses.push_back(base ^ rng.below(1u << 10));
    pools.addresses.push_back(base ^ rng.below(1u << 20));
  }
  pools.ports = {0, 1, 65534, 65535, 80, 1023, 1024};
  for (int i = 0; i < 3; ++i) pools.ports.push_back(rng.below(65536));
  pools.protocols = {6, 17, 1, 0, 255, rng.below(256)};
  return pools;
}

int prefixLength(Prng& rng) {
  const std::uint32_t pick = rng.below(100);
  if (pick < 15) return 0;
  if (pick < 45) return 32;
  if (pick < 75) return static_cast<int>(8 * rng.between(1, 3));
  return static_cast<int>(rng.between(1, 31));
}

void makeAddress(Prng& rng, const ValuePools& pools, FilterRule& rule, std::size_t side) {
  rule.length[side] = prefixLength(rng);
  rule.address[side] = anyOf(rng, pools.addresses);
  // Bits after the prefix are written out now and then; the reader drops them.
  if (rng.chance(70)) rule.address[side] &= prefixMask(rule.length[side]);
}

std::array<std::uint32_t, 2> makePorts(Prng& rng, const ValuePools& pools) {
  const std::uint32_t pick = rng.below(100);
  const std::uint32_t a = anyOf(rng, pools.ports), b = anyOf(rng, pools.ports);
  if (pick < 30) return {0, 65535};
  if (pick < 55) return {a, a};
  if (pick < 70) return rng.chance(50) ? std::array<std::uint32_t, 2>{0, a} : std::array{a, 65535u};
  if (pick < 90) return {std::min(a, b), std::max(a, b)};
  if (pick < 98) return {a, rng.between(a, 65535)};
  // Reversed: a rule that matches no port.
  return a == b ? std::array<std::uint32_t, 2>{1, 0} : std::array{std::max(a, b), std::min(a, b)};
}

void makeProtocol(Prng& rng, const ValuePools& pools, FilterRule& rule) {
  rule.anyProtocol = rng.chance(25);
  rule.protocol = rule.anyProtocol ? 0 : anyOf(rng, pools.protocols);
}

// One field of an earlier rule redrawn, the rest equal.
void redrawOneField(Prng& rng, const ValuePools& pools, FilterRule& rule) {
  switch (rng.below(5)) {
    case 0:
    case 1:
      makeAddress(rng, pools, rule, rng.below(2));
      break;
    case 2:
      rule.sourcePorts = makePorts(rng, pools);
      break;
    case 3:
      rule.destinationPorts = makePorts(rng, pools);
      break;
    default:
      makeProtocol(rng, pools, rule);
      break;
  }
}

FilterRule makeRule(Prng& rng, const ValuePools& pools, const std::vector<FilterRule>& earlier) {
  if (!earlier.empty() && rng.chance(16)) {
    FilterRule copy = anyOf(rng, earlier);
    if (rng.chance(50)) redrawOneField(rng, pools, copy);
    return copy;
  }
  FilterRule rule;
  makeAddress(rng, pools, rule, 0);
  makeAddress(rng, pools, rule, 1);
  rule.sourcePorts = makePorts(rng, pools);
  rule.destinationPorts = makePorts(rng, pools);
  makeProtocol(rng, pools, rule);
  return rule;
}

// Mostly small sets, where a few keys meet at every boundary, and now and then
// a large one up to the full 485 rules.
std::size_t ruleCount(Prng& rng) {
  const std::uint32_t pick = rng.below(200);
  if (pick < 140) return rng.between(1, 8);
  if (pick < 194) return rng.between(9, 64);
  if (pick < 197) return rng.between(65, 484);
  return RULE_CAPACITY;
}

// low - 1, low, high and high + 1, each kept where it lies in the field's domain.
std::vector<std::uint32_t> boundaries(Range range, std::uint32_t max) {
  std::vector<std::uint32_t> values;
  if (range.low > 0) values.push_back(range.low - 1);
  values.push_back(range.low);
  values.push_back(range.high);
  if (range.high < max) values.push_back(range.high + 1);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// A value of the field inside the rule when it can be, else one of its bounds.
std::uint32_t valueWithin(Prng& rng, Range range) {
  switch (rng.below(3)) {
    case 0:
      return range.low;
    case 1:
      return range.high;
    default:
      return range.low <= range.high ? rng.between(range.low, range.high) : range.low;
  }
}

// The other fields of a boundary packet: mostly inside the same rule, so that
// the boundary decides the match, sometimes on another rule's boundary.
Packet boundaryPacket(Prng& rng, const std::vector<std::array<Range, FIELDS>>& ranges,
                      std::size_t rule, std::size_t field, std::uint32_t value) {
  Packet packet;
  for (std::size_t f = 0; f < FIELDS; ++f) {
    const Range other = ranges[rng.below(static_cast<std::uint32_t>(ranges.size()))][f];
    packet.value[f] = rng.chance(75) ? valueWithin(rng, ranges[rule][f])
                                     : anyOf(rng, boundaries(other, FIELD_MAX[f]));
  }
  packet.value[field] = value;
  return packet;
}

std::vector<Packet> makePackets(Prng& rng, const std::vector<FilterRule>& rules) {
  std::vector<std::array<Range, FIELDS>> ranges;
  for (const FilterRule& rule : rules) ranges.push_back(ruleRanges(rule));
  std::vector<Packet> packets;
  for (std::size_t k = 0; k < rules.size(); ++k) {
    for (std::size_t f = 0; f < FIELDS; ++f) {
      for (std::uint32_t value : boundaries(ranges[k][f], FIELD_MAX[f])) {
        packets.push_back(boundaryPacket(rng, ranges, k, f, value));
      }
    }
  }
  // Shuffled, with a few packets repeated at once, as a trace repeats headers.
  for (std::size_t j = packets.size(); j > 1; --j) {
    std::swap(packets[j - 1], packets[rng.below(static_cast<std::uint32_t>(j))]);
  }
  std::vector<Packet> trace;
  for (const Packet& packet : packets) {
    trace.push_back(packet);
    if (rng.chance(3)) trace.push_back(packet);
  }
  return trace;
}

FilterSet makeSet(std::uint64_t seed) {
  Prng rng{seed};
  const ValuePools pools = makePools(rng);
  FilterSet set;
  const std::size_t count = ruleCount(rng);
  while (set.rules.size() < count) set.rules.push_back(makeRule(rng, pools, set.rules));
  set.packets = makePackets(rng, set.rules);
  return set;
}

// ---------------------------------------------------------------- shrinking

template <typename T>
std::vector<T> without(const std::vector<T>& items, std::size_t from, std::size_t count) {
  std::vector<T> kept(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(from));
  kept.insert(kept.end(), items.begin() + static_cast<std::ptrdiff_t>(from + count), items.end());
  return kept;
}

// Drops runs of items, halving the run length down to single items, wherever
// the set still fails without them.
template <typename T>
void dropWhileFailing(FilterSet& set, std::vector<T> FilterSet::*items, const fs::path& dir,
                      const std::string& arguments) {
  for (std::size_t run = std::max<std::size_t>((set.*items).size() / 2, 1); run > 0; run /= 2) {
    for (std::size_t from = 0; from < (set.*items).size() && (set.*items).size() > 1;) {
      FilterSet trial = set;
      trial.*items = without(set.*items, from, std::min(run, (set.*items).size() - from));
      if (runAndCompare(trial, dir, arguments).disagreements > 0) {
        set = std::move(trial);
      } else {
        from += run;
      }
    }
  }
}

FilterSet shrink(FilterSet set, const fs::path& dir, const std::string& arguments) {
  // Later packets never change an earlier packet's display.
  const std::size_t firstPacket = runAndCompare(set, dir, arguments).firstPacket;
  if (firstPacket < set.packets.size()) set.packets.resize(firstPacket + 1);
  dropWhileFailing(set, &FilterSet::packets, dir, arguments);
  dropWhileFailing(set, &FilterSet::rules, dir, arguments);
  dropWhileFailing(set, &FilterSet::packets, dir, arguments);
  return set;
}

// A file's text for the failure message, unless it is too long to read there.
std::string shownFile(const std::string& name, const std::string& text) {
  constexpr std::size_t SHOWN_BYTES = 8192;
  if (text.size() > SHOWN_BYTES) return "--- " + name + ": too long to show here\n";
  return "--- " + name + "\n" + text;
}

std::string reportShrunk(std::uint64_t seed, const FilterSet& set, const fs::path& dir,
                         const std::string& arguments) {
  const Outcome outcome = runAndCompare(set, dir, arguments);
  const fs::path kept =
      fs::temp_directory_path() / ("splaycls-differential-seed-" + std::to_string(seed));
  fs::create_directories(kept);
  const std::string filters = filterText(set.rules);
  const std::string trace = traceText(set.packets);
  testsupport::writeFile(kept / "MyFilters.txt", filters);
  testsupport::writeFile(kept / "MyFilters_trace.txt", trace);
  return "set seed " + std::to_string(seed) + " run with '" + arguments +
         "' (SPLAYCLS_DIFF_SEED=" + std::to_string(seed) +
         " SPLAYCLS_DIFF_SETS=1 repeats it), shrunk to " + std::to_string(set.rules.size()) +
         " rules and " + std::to_string(set.packets.size()) + " packets, left in " + kept.string() +
         "\n" + shownFile("MyFilters.txt", filters) + shownFile("MyFilters_trace.txt", trace) +
         "--- " + outcome.firstDifference;
}

// ---------------------------------------------------------------- the sets

struct SetResult {
  std::size_t rules = 0, packets = 0, disagreements = 0;
};

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Runs sets first, first + 1, ... on all cores, each worker in its own folder.
std::vector<SetResult> runSets(std::uint64_t first, std::size_t count,
                               const std::string& arguments) {
  std::vector<SetResult> results(count);
  std::atomic<std::size_t> next{0};
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::unique_ptr<testsupport::ScratchDir>> dirs;
  for (std::size_t w = 0; w < workers; ++w) {
    dirs.push_back(std::make_unique<testsupport::ScratchDir>("differential"));
  }
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (std::size_t i = next++; i < count; i = next++) {
        const FilterSet set = makeSet(first + i);
        results[i] = {set.rules.size(), set.packets.size(),
                      runAndCompare(set, dirs[w]->path, arguments).disagreements};
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

void checkSets(std::uint64_t first, std::size_t count, const std::string& arguments) {
  const std::vector<SetResult> results = runSets(first, count, arguments);
  SetResult total;
  std::size_t failedSets = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    total.rules += results[i].rules;
    total.packets += results[i].packets;
    total.disagreements += results[i].disagreements;
    if (results[i].disagreements == 0 || failedSets++ > 0) continue;
    testsupport::ScratchDir dir("differential-shrink");
    const FilterSet shrunk = shrink(makeSet(first + i), dir.path, arguments);
    ADD_FAILURE() << reportShrunk(first + i, shrunk, dir.path, arguments);
  }
  std::cout << "differential" << (arguments.empty() ? "" : " (" + arguments + ")") << ": sets "
            << first << " to " << first + count - 1 << ": " << count << " sets, " << total.rules
            << " rules, " << total.packets << " packets, " << total.disagreements
            << " disagreeing packets in " << failedSets << " sets\n";
  EXPECT_EQ(total.disagreements, 0u);
}

TEST(Differential, RandomSetsAgreeWithFirstMatchAndTheirTreeNodes) {
  const std::uint64_t first = environmentNumber("SPLAYCLS_DIFF_SEED", 1);
  const std::size_t count = environmentNumber("SPLAYCLS_DIFF_SETS", 2000);
  checkSets(first, count, "");
}

// The same sets in runs of a much wider capacity: the rule lists and matches
// do not depend on the width of the bitmaps.
TEST(Differential, RandomSetsAgreeAtCapacityTenThousand) {
  const std::uint64_t first = environmentNumber("SPLAYCLS_DIFF_SEED", 1);
  const std::size_t count = environmentNumber("SPLAYCLS_DIFF_SETS", 2000);
  checkSets(first, count, "--max-rules 10000");
}

}  // namespace
