// splaycls-scale: the tree build and the classification of one set, each
// against the floor of its bitmaps, in one binary with one allocator.
//
//   splaycls-scale --filters FILE --trace FILE [--max-rules N|fit]
//
// It loads and orders the rules as a run does, at the capacity asked for
// (default: fit), and times with std::chrono::steady_clock:
//   - build: the program's own build of the classifier (its clock-free
//     variant, buildClassifierUntimed);
//   - build floor: one fresh allocation of nodes x ceil(N / 64) x 8 bytes,
//     the bitmaps the build made, and a first write of every byte (malloc
//     and memset);
//   - classify: every packet of the trace through the program's core (the
//     five lookups with their splaying, the intersection and the first
//     containing rule), as a run classifies them;
//   - classify floor: for every packet, in the same order, the AND of the
//     bitmaps of the five nodes its lookups found (the protocol's joined by
//     the any-protocol rules), over the whole width;
//   - descent floor: for every packet, five binary searches for its values
//     in sorted arrays of each tree's keys, the floor of any five descents;
//   - match: the program's match alone (matchRule) on the five nodes each
//     packet's lookups found, the intersection with its early stop (with
//     summaries above 1,024 rules, reading only the words they leave);
//   - summary floor: the AND of those five nodes' summaries alone, the
//     least any aggregated intersection reads (0 without summaries).
// The classification is the core's clock-free variant, as in splaycls-bench.
// Prints "key value" lines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "classifier/classifier.h"
#include "input/input.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One fresh allocation of `bytes`, every byte written once; the result is
// read so that neither can be left out.
double allocationFloor(std::size_t bytes) {
  const Clock::time_point start = Clock::now();
  auto* memory = static_cast<unsigned char*>(std::malloc(bytes));
  if (memory == nullptr) throw std::bad_alloc();
  // Not zero: an allocation followed by zeroes may become calloc, which
  // writes nothing.
  std::memset(memory, 0xA5, bytes);
  const double seconds = secondsSince(start);
  volatile unsigned char last = memory[bytes - 1];
  static_cast<void>(last);
  std::free(memory);
  return seconds;
}

// The five nodes every packet's lookups found, in trace order.
using FoundNodes = std::vector<std::array<const splay*, FIELD_COUNT>>;

double classifyAll(const std::vector<packetHeader>& trace, Classifier& classifier,
                   FoundNodes& found, std::uint64_t& matched) {
  found.reserve(trace.size());
  const Clock::time_point start = Clock::now();
  for (const packetHeader& packet : trace) {
    const PacketRecord record = classifyUntimed(classifier, packet);
    if (record.rule != NO_RULE) ++matched;
    found.push_back(record.found);
  }
  return secondsSince(start);
}

// Every tree's keys in increasing order.
std::array<std::vector<std::uint32_t>, FIELD_COUNT> sortedKeys(const Classifier& classifier) {
  std::array<std::vector<std::uint32_t>, FIELD_COUNT> keys;
  for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
    walkInOrder(classifier.roots[f], [&](const splay* node) { keys[f].push_back(node->key); });
  }
  return keys;
}

double descentFloor(const std::vector<packetHeader>& trace,
                    const std::array<std::vector<std::uint32_t>, FIELD_COUNT>& keys,
                    std::uint64_t& sink) {
  const Clock::time_point start = Clock::now();
  for (const packetHeader& packet : trace) {
    for (FieldTag field : ALL_FIELDS) {
      const std::vector<std::uint32_t>& sorted = keys[fieldIndex(field)];
      sink += static_cast<std::uint64_t>(
          std::upper_bound(sorted.begin(), sorted.end(), packetValue(packet, field)) -
          sorted.begin());
    }
  }
  return secondsSince(start);
}

double matchAlone(const std::vector<packetHeader>& trace, const FoundNodes& found,
                  const MatchTable& table, std::uint64_t& sink) {
  PacketRecord record;
  const Clock::time_point start = Clock::now();
  for (std::size_t p = 0; p < trace.size(); ++p) {
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) record.found[f] = const_cast<splay*>(found[p][f]);
    sink += matchRule(record, table, trace[p]);
  }
  return secondsSince(start);
}

double summaryFloor(const FoundNodes& found, const MatchTable& table, std::uint64_t& sink) {
  const std::size_t words = table.anyProtocolSummary.size();
  if (words == 0) return 0;
  const std::vector<std::uint64_t> none(words, 0);
  const std::uint64_t* const any = table.anyProtocolSummary.data();
  const auto summaryOf = [&none](const splay* node) {
    return node != nullptr ? nodeSummary(node) : none.data();
  };
  const Clock::time_point start = Clock::now();
  for (const auto& nodes : found) {
    const std::uint64_t* const src = summaryOf(nodes[0]);
    const std::uint64_t* const des = summaryOf(nodes[1]);
    const std::uint64_t* const sp = summaryOf(nodes[2]);
    const std::uint64_t* const dp = summaryOf(nodes[3]);
    const std::uint64_t* const pro = summaryOf(nodes[4]);
    std::uint64_t all = 0;
    for (std::size_t w = 0; w < words; ++w)
      all ^= (any[w] | pro[w]) & src[w] & des[w] & sp[w] & dp[w];
    sink += all;
  }
  return secondsSince(start);
}

double intersectionFloor(const FoundNodes& found, const MatchTable& table, std::uint64_t& sink) {
  const std::size_t words = table.anyProtocol.words.size();
  const std::vector<std::uint64_t> none(words, 0);
  const std::uint64_t* const any = table.anyProtocol.words.data();
  const auto wordsOf = [&none](const splay* node) {
    return node != nullptr ? nodeWords(node) : none.data();
  };
  const Clock::time_point start = Clock::now();
  for (const auto& nodes : found) {
    const std::uint64_t* const src = wordsOf(nodes[0]);
    const std::uint64_t* const des = wordsOf(nodes[1]);
    const std::uint64_t* const sp = wordsOf(nodes[2]);
    const std::uint64_t* const dp = wordsOf(nodes[3]);
    const std::uint64_t* const pro = wordsOf(nodes[4]);
    std::uint64_t all = 0;
    for (std::size_t w = 0; w < words; ++w)
      all ^= (any[w] | pro[w]) & src[w] & des[w] & sp[w] & dp[w];
    sink += all;
  }
  return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The tree build and the classification of one set against their floors",
               "splaycls-scale"};
  std::string filters, trace, maxRules = "fit";
  app.add_option("--filters", filters, "the filter set")->required();
  app.add_option("--trace", trace, "the packet trace")->required();
  app.add_option("--max-rules", maxRules, "the rule capacity, or fit (default)");
  CLI11_PARSE(app, argc, argv);

  try {
    const std::size_t accepted = maxRules == "fit" ? MAX_RULES_LIMIT : std::stoul(maxRules);
    if (const auto error = readRuleFile(filters, srcRules, desRules, accepted)) {
      std::cerr << error->message << "\n";
      return 1;
    }
    std::vector<packetHeader> packetsRead;
    if (const auto error = readTraceFile(trace, packetsRead)) {
      std::cerr << error->message << "\n";
      return 1;
    }
    const RuleCapacity width =
        capacityFor(maxRules == "fit" ? std::max<std::size_t>(srcRules.size(), 1) : accepted);
    orderRules();

    Clock::time_point start = Clock::now();
    Classifier classifier = buildClassifierUntimed(srcRules, desRules, width);
    const double build = secondsSince(start);
    const std::uint64_t nodes = classifier.trees.counts.nodeCount;
    const std::size_t bitmapBytes = nodes * width.words * sizeof(std::uint64_t);
    const double buildFloor = allocationFloor(bitmapBytes);
    clearBuildCounters(classifier);

    FoundNodes found;
    std::uint64_t matched = 0, sink = 0;
    const double classify = classifyAll(packetsRead, classifier, found, matched);
    const double classifyFloor = intersectionFloor(found, classifier.table, sink);
    const double descents = descentFloor(packetsRead, sortedKeys(classifier), sink);
    const double match = matchAlone(packetsRead, found, classifier.table, sink);
    const double summaries = summaryFloor(found, classifier.table, sink);
    freeTrees(classifier);

    const double perPacket =
        packetsRead.empty() ? 0 : 1e9 / static_cast<double>(packetsRead.size());
    std::printf("rules %zu\ncapacity %zu\nwords %zu\npackets %zu\nmatched %llu\nnodes %llu\n",
                srcRules.size(), width.rules, width.words, packetsRead.size(),
                static_cast<unsigned long long>(matched), static_cast<unsigned long long>(nodes));
    std::printf("bitmap_bytes %zu\nbuild_s %.6f\nbuild_floor_s %.6f\nbuild_x_floor %.2f\n",
                bitmapBytes, build, buildFloor, build / buildFloor);
    std::printf("classify_s %.6f\nclassify_floor_s %.6f\nclassify_x_floor %.2f\n", classify,
                classifyFloor, classify / classifyFloor);
    std::printf("classify_ns_per_packet %.1f\nclassify_floor_ns_per_packet %.1f\nsink %llu\n",
                classify * perPacket, classifyFloor * perPacket,
                static_cast<unsigned long long>(sink % 10));
    std::printf(
        "descent_floor_ns_per_packet %.1f\nmatch_ns_per_packet %.1f\n"
        "summary_floor_ns_per_packet %.1f\n",
        descents * perPacket, match * perPacket, summaries * perPacket);
  } catch (const std::bad_alloc&) {
    std::cerr << OUT_OF_MEMORY_MESSAGE << "\n";
    return 1;
  }
  return 0;
}
