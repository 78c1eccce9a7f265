// splaycls-updates: the updates of one stream against their floors and the
// balanced rebuild.
//
//   splaycls-updates --filters FILE --updates FILE [--rule-order prefix|file]
//                    [--rebuilds N]
//
// It runs the stream as `splaycls --updates FILE --max-rules fit` does (the
// rules ordered, the classifier built, its packets classified by the core's
// clock-free variant, its updates applied in stream order) and times each
// update with the run's own clock pair (UpdateWork::ns).  Beside every update,
// outside its time, it measures the floor of writing the update's bits once:
// its rule's bit in every node whose key lies in its range, in each of the
// five trees, one store each (set for an insertion, cleared for a deletion;
// the bits hold those values already, so the stores change nothing):
//   - warm: right after the update, which has just touched those lines;
//   - cold: the same stores after every line they write was flushed from the
//     caches (x86 only; elsewhere the warm floor again), as for an update
//     that finds none of its nodes in the cache.
// Both end with a fence, so that they wait for the stores to complete, and
// both include one clock pair, as the update's own time does.
// And the balanced policy's cost of an update: a rebuild of the live rules
// (the build, then a balanced copy of each tree), timed `--rebuilds` times
// at even places of the stream.
// Prints "key value" lines, with the machine's 1-minute load at the start and
// the end.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SPLAYCLS_CAN_FLUSH 1
#else
#define SPLAYCLS_CAN_FLUSH 0
#endif

#include "classifier/classifier.h"
#include "input/input.h"

namespace {

// The word of `slot` in every node whose key lies in its range, five trees.
std::vector<std::uint64_t*> wordsInRange(const Classifier& c, const Rule& src, const Rule& des,
                                         std::size_t slot) {
  std::vector<std::uint64_t*> words;
  for (FieldTag field : ALL_FIELDS) {
    const std::size_t f = fieldIndex(field);
    const RangeRule range = ruleRange(field, src, des);
    walkPreOrder(
        c.roots[f],
        [&](splay* node, std::int32_t) {
          if (range.low <= node->key && node->key <= range.high)
            words.push_back(nodeWords(node) + slot / BITMAP_WORD_BITS);
        },
        [&](const splay* node) { return range.low < node->key; },
        [&](const splay* node) { return node->key < range.high; });
  }
  return words;
}

// One store a word: the bit set (an insertion's) or cleared (a deletion's).
std::uint64_t storeFloorNs(const std::vector<std::uint64_t*>& words, std::size_t slot, bool set,
                           bool flushFirst) {
#if SPLAYCLS_CAN_FLUSH
  if (flushFirst) {
    for (std::uint64_t* word : words) _mm_clflush(word);
    _mm_mfence();
  }
#else
  static_cast<void>(flushFirst);
#endif
  const std::uint64_t bit = std::uint64_t{1} << (slot % BITMAP_WORD_BITS);
  const ClockReading start = readClock();
  if (set) {
    for (std::uint64_t* word : words) *word |= bit;
  } else {
    for (std::uint64_t* word : words) *word &= ~bit;
  }
  // A store retires into the store buffer before its line arrives: the
  // fence makes the floor wait for the stores themselves.
#if SPLAYCLS_CAN_FLUSH
  _mm_mfence();
#endif
  return durationNs(start, readClock());
}

// The live rules in rank order, as a rebuild would number them.
void liveRulesRanked(const Classifier& c, std::vector<Rule>& src, std::vector<Rule>& des) {
  const LiveRules& live = *c.table.live;
  std::vector<std::uint32_t> slots;
  for (std::size_t k = 0; k < c.src.size(); ++k) {
    if (!live.retired.test(k)) slots.push_back(static_cast<std::uint32_t>(k));
  }
  std::sort(slots.begin(), slots.end(),
            [&](std::uint32_t a, std::uint32_t b) { return live.ranks[a] < live.ranks[b]; });
  src.clear();
  des.clear();
  for (const std::uint32_t k : slots) {
    src.push_back(c.src[k]);
    des.push_back(c.des[k]);
  }
}

// The balanced policy's rebuild of the live rules, ns.
std::uint64_t rebuildNs(const Classifier& c) {
  std::vector<Rule> src, des;
  liveRulesRanked(c, src, des);
  const ClockReading start = readClock();
  Classifier rebuilt = buildClassifierUntimed(src, des, c.trees.width);
  for (splay*& root : rebuilt.roots) {
    splay* const balanced = balancedCopy(root, c.trees.width.words);
    freeTree(root);
    root = balanced;
  }
  return durationNs(start, readClock());
}

struct KindFigures {
  DurationHistogram splay, warm, cold;
  std::uint64_t count = 0;
  std::uint64_t words = 0;  // the floor's stores
};

void printKind(const char* kind, const KindFigures& f) {
  const Tails splay = tailsOf(f.splay), warm = tailsOf(f.warm), cold = tailsOf(f.cold);
  const double stores = f.count == 0 ? 0 : static_cast<double>(f.words) / f.count;
  std::printf("%s_count %llu\n%s_stores_mean %.1f\n", kind,
              static_cast<unsigned long long>(f.count), kind, stores);
  std::printf("%s_ns_p50 %.0f\n%s_ns_p99 %.0f\n%s_ns_mean %.0f\n", kind, splay.p50, kind, splay.p99,
              kind, splay.mean);
  std::printf("%s_warm_floor_ns_p50 %.0f\n%s_warm_floor_ns_p99 %.0f\n", kind, warm.p50, kind,
              warm.p99);
  std::printf("%s_cold_floor_ns_p50 %.0f\n%s_cold_floor_ns_p99 %.0f\n", kind, cold.p50, kind,
              cold.p99);
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%s_p50_x_warm_floor %.2f\n%s_p50_x_cold_floor %.2f\n", kind,
              ratio(splay.p50, warm.p50), kind, ratio(splay.p50, cold.p50));
}

// The 1-minute load average, -1 where the system gives none.
double loadNow() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The updates of one stream against their floors and the balanced rebuild",
               "splaycls-updates"};
  std::string filters, updates, order = "prefix";
  std::size_t rebuilds = 5;
  app.add_option("--filters", filters, "the filter set: the rules live at the start")->required();
  app.add_option("--updates", updates, "the update stream")->required();
  app.add_option("--rule-order", order, "prefix (default) or file")
      ->check(CLI::IsMember({"prefix", "file"}));
  app.add_option("--rebuilds", rebuilds, "balanced rebuilds timed (default 5)");
  CLI11_PARSE(app, argc, argv);
  selectClock();
  const double loadStart = loadNow();

  try {
    if (const auto error = readRuleFile(filters, srcRules, desRules, MAX_RULES_LIMIT)) {
      std::cerr << error->message << "\n";
      return 1;
    }
    UpdateInput stream;
    UpdateBlock held;
    if (const auto error = readUpdates(updates, srcRules.size(), MAX_RULES_LIMIT, stream, held)) {
      std::cerr << error->message << "\n";
      return 1;
    }
    const bool prefix = order == "prefix";
    std::vector<std::size_t> numbering(srcRules.size());
    std::iota(numbering.begin(), numbering.end(), std::size_t{0});
    if (prefix) numbering = orderRules();
    const RuleCapacity width =
        capacityFor(std::max<std::size_t>(srcRules.size() + stream.totals.insertions, 1));
    Classifier c = buildClassifierUntimed(srcRules, desRules, width);
    clearBuildCounters(c);
    startLiveRules(c, numbering, prefix, false);

    KindFigures inserts, deletes;
    DurationHistogram rebuild;
    const std::uint64_t updateTotal = stream.totals.insertions + stream.totals.deletions;
    const std::uint64_t rebuildEvery =
        rebuilds == 0 ? 0 : std::max<std::uint64_t>(updateTotal / rebuilds, 1);
    std::uint64_t updatesDone = 0, matched = 0;
    UpdateCursor cursor = openUpdateCursor(stream, held);
    for (UpdateSpan span = nextUpdates(cursor); !span.lines.empty(); span = nextUpdates(cursor)) {
      for (const UpdateLine& line : span.lines) {
        if (line.kind == UpdateKind::packet) {
          if (classifyLiveUntimed(c, span.block->packets[line.index]).rule != NO_RULE) ++matched;
          continue;
        }
        const bool insertion = line.kind == UpdateKind::insertion;
        KindFigures& figures = insertion ? inserts : deletes;
        const std::size_t slot = insertion ? c.src.size() : liveSlotOf(c.table, line.id);
        UpdateWork work;
        if (insertion) {
          work = insertRule(c, span.block->src[line.index], span.block->des[line.index]);
        } else {
          const auto removed = deleteRule(c, line.id);
          if (!removed) continue;
          work = *removed;
        }
        const std::vector<std::uint64_t*> words = wordsInRange(c, c.src[slot], c.des[slot], slot);
        addDuration(figures.splay, work.ns);
        addDuration(figures.warm, storeFloorNs(words, slot, insertion, false));
        addDuration(figures.cold, storeFloorNs(words, slot, insertion, SPLAYCLS_CAN_FLUSH != 0));
        ++figures.count;
        figures.words += words.size();
        if (rebuildEvery != 0 && ++updatesDone % rebuildEvery == 0 && rebuild.total < rebuilds) {
          addDuration(rebuild, rebuildNs(c));
        }
      }
    }
    if (!cursor.error.empty()) {
      std::cerr << cursor.error << "\n";
      return 1;
    }
    const std::uint64_t ns = inserts.splay.sum + deletes.splay.sum;
    std::printf("rules %zu\nslots %zu\norder %s\npackets %llu\nmatched %llu\nlive_rules %zu\n",
                numbering.size(), width.rules, order.c_str(),
                static_cast<unsigned long long>(stream.totals.packets),
                static_cast<unsigned long long>(matched), c.table.live->liveCount);
    printKind("insert", inserts);
    printKind("delete", deletes);
    const Tails rebuilt = tailsOf(rebuild);
    std::printf("rebuild_count %llu\nrebuild_ms_p50 %.3f\nrebuild_ms_max %.3f\n",
                static_cast<unsigned long long>(rebuild.total), rebuilt.p50 / 1e6,
                rebuilt.max / 1e6);
    std::printf("updates_per_second %.0f\n",
                ns == 0 ? 0.0 : static_cast<double>(inserts.count + deletes.count) * 1e9 / ns);
    std::printf("load_start %.2f\nload_end %.2f\n", loadStart, loadNow());
  } catch (const std::bad_alloc&) {
    std::cerr << OUT_OF_MEMORY_MESSAGE << "\n";
    return 1;
  }
  return 0;
}
