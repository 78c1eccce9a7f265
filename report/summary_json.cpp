#include "report/summary_json.h"

#include <nlohmann/json.hpp>

#include "report/outputs.h"

namespace {

using nlohmann::ordered_json;

constexpr std::array<const char*, FIELD_COUNT> TREE_KEYS = {"src", "des", "sp", "dp", "pro"};

// The exact mean beside the summary's truncated average.
ordered_json accessJson(const AccessFigures& f, std::size_t packets) {
  const double mean =
      packets == 0 ? 0.0 : static_cast<double>(f.sum) / static_cast<double>(packets);
  return {{"sum", f.sum}, {"average", f.average}, {"mean", mean}, {"min", f.min}, {"max", f.max}};
}

ordered_json tailsJson(const Tails& t) {
  return {{"mean", t.mean}, {"p50", t.p50},     {"p90", t.p90},
          {"p99", t.p99},   {"p99_9", t.p99_9}, {"max", t.max}};
}

// A count's order statistics are whole numbers.
ordered_json countTailsJson(const CountDistribution& d) {
  const Tails t = tailsOf(d);
  const auto whole = [](double v) { return static_cast<std::uint64_t>(v); };
  return {{"mean", t.mean},      {"p50", whole(t.p50)},     {"p90", whole(t.p90)},
          {"p99", whole(t.p99)}, {"p99_9", whole(t.p99_9)}, {"max", whole(t.max)}};
}

ordered_json timeJson(const TimeFigures& f) {
  return {{"sum", f.sum}, {"average", f.average}, {"min", f.min}, {"max", f.max}};
}

ordered_json inputJson(const InputFacts& f) {
  return {{"path", f.path}, {"bytes", f.bytes}, {"sha256", f.sha256}};
}

ordered_json programJson() {
  return {{"name", "splaycls"},
          {"version", SPLAYCLS_VERSION},
          {"git_describe", SPLAYCLS_GIT_DESCRIBE},
          {"build_type", SPLAYCLS_BUILD_TYPE},
          {"max_rules", DEFAULT_MAX_RULES}};
}

ordered_json loadJson(const std::optional<double>& load) {
  return load ? ordered_json(*load) : ordered_json(nullptr);
}

ordered_json runJson(const RunSummary& s) {
  const RunOptions& o = s.options;
  return {{"host", hostName()},
          {"cpu_model", cpuModel()},
          {"online_cpus", onlineCpus()},
          {"start_utc", utcText(s.start.utc)},
          {"wall_seconds", wallSecondsSince(s.start)},
          {"cpu_seconds", cpuSeconds()},
          {"peak_rss_kib", peakRssKib()},
          {"load", {{"start", loadJson(s.start.load)}, {"end", loadJson(loadAverage())}}},
          {"output_directory", s.outputDirectory},
          {"clock",
           {{"source", clockSourceName(runClock.source)},
            {"ticks_per_ms", runClock.ticksPerMs},
            {"rate", clockRateName(runClock.rate)}}},
          {"max_rules", s.maxRules},
          {"options",
           {{"display", o.display ? "full" : "none"},
            {"console", o.consoleDetail ? "full" : "summary"},
            {"pause", o.pause},
            {"progress", o.progress},
            {"verify", o.verify},
            {"compare", o.compare},
            {"packets_csv",
             o.packetsCsvPath.empty() ? ordered_json(nullptr) : ordered_json(o.packetsCsvPath)},
            {"rule_order", o.prefixOrder ? "prefix" : "file"},

            {"max_rules", o.fitRules ? ordered_json("fit") : ordered_json(o.maxRules)}}}};
}

// What the trees hold, as allocated, beside the reports' charge of 80 bytes a node.
ordered_json memoryJson(const RunSummary& s) {
  const std::uint64_t treeBytes = s.figures.nodes * s.nodeBytes;
  const double perRule =
      s.rules == 0 ? 0.0 : static_cast<double>(treeBytes) / static_cast<double>(s.rules);
  ordered_json memory = {{"node_bytes", s.nodeBytes},
                         {"bitmap_bytes_per_node", s.nodeBytes - sizeof(splay)},
                         {"tree_bytes", treeBytes},
                         {"bytes_per_rule", perRule},
                         {"charged_bytes_per_node", NODE_MEMORY_COST}};
  // Only a run whose bitmaps live apart has a store to describe; the others
  // keep the section as it always was.
  if (s.store) {
    memory["bitmap_store_bytes"] = s.store->bitmaps;
    memory["bitmap_summary_bytes"] = s.store->summaries;
    memory["store_mapped_bytes"] = s.store->mapped;
  }
  return memory;
}

ordered_json treeJson(const TreeFigures& t) {
  const RepeatStats& r = t.repeat;
  return {{"nodes", r.nodes},
          {"memory_bytes", t.memory},
          {"height_after_build", t.heightAfterBuild},
          {"height_after_search", t.heightAfterSearch},
          {"repeat_min", r.min},
          {"repeat_min_percent", r.minPercent},
          {"repeat_average", r.average},
          {"repeat_average_percent", r.averagePercent},
          {"repeat_max", r.max},
          {"repeat_max_percent", r.maxPercent}};
}

ordered_json visitsJson(const PacketTally& t, std::size_t packets) {
  const double average =
      packets == 0 ? 0.0 : static_cast<double>(t.visitsSum) / static_cast<double>(packets);
  const Tails tails = t.tails ? tailsOf(t.tails->visits) : Tails{};
  const auto whole = [](double v) { return static_cast<std::uint64_t>(v); };
  return {{"sum", t.visitsSum},          {"average", average},      {"min", t.visitsMin},
          {"p50", whole(tails.p50)},     {"p90", whole(tails.p90)}, {"p99", whole(tails.p99)},
          {"p99_9", whole(tails.p99_9)}, {"max", t.visitsMax}};
}

ordered_json timesJson(const SummaryFigures& f) {
  return {{"build", {{"sum", f.buildTimeSum}, {"average", f.buildTimeAverage}}},
          {"search_sum", f.searchTimeSum},
          {"splay", timeJson(f.splayTime)},
          {"classify", timeJson(f.classifyTime)},
          {"total", {{"sum", f.totalTimeSum}, {"average", f.totalTimeAverage}}}};
}

// An update figure's mean over the updates of its kind, and its largest.
ordered_json meanMaxJson(const SumMax& f, std::uint64_t count) {
  const double mean = count == 0 ? 0.0 : static_cast<double>(f.sum) / static_cast<double>(count);
  return {{"mean", mean}, {"max", f.max}};
}

ordered_json updateKindJson(const UpdateFigures& f) {
  return {{"ns", tailsJson(tailsOf(f.ns))},
          {"visits", meanMaxJson(f.visits, f.count)},
          {"rotations", meanMaxJson(f.rotations, f.count)},
          {"nodes_added", meanMaxJson(f.nodesAdded, f.count)},
          {"bits_written", meanMaxJson(f.bitsWritten, f.count)}};
}

// Updates per second of the updates' own time, from their clock pairs.
double updatesPerSecond(const UpdateTally& u) {
  const std::uint64_t ns = u.insert.ns.sum + u.remove.ns.sum;
  if (ns == 0) return 0;
  return static_cast<double>(u.insert.count + u.remove.count) * 1e9 / static_cast<double>(ns);
}

ordered_json updatesJson(const UpdateTally& u) {
  return {{"inserts", u.insert.count},
          {"deletes", u.remove.count},
          {"packets", u.packets},
          {"insert", updateKindJson(u.insert)},
          {"delete", updateKindJson(u.remove)},
          {"per_second", updatesPerSecond(u)},
          {"live_rules", u.liveRules}};
}

ordered_json policyJson(Policy policy, const PolicyFigures& f) {
  const PacketTails& tails = *f.packets.tails;
  ordered_json doc = {{"differences", f.differences},
                      {"visits", countTailsJson(tails.visits)},
                      {"ns_per_packet", tailsJson(medianTails(f.rounds))}};
  if (usesTrees(policy)) {
    for (FieldTag field : ALL_FIELDS) {
      doc["visits_by_field"][TREE_KEYS[fieldIndex(field)]] =
          countTailsJson(tails.fieldVisits[fieldIndex(field)]);
    }
  }
  doc["build_ms"] = medianBuildMs(f.rounds);
  if (policy == Policy::splay) doc["rotations"] = f.packets.rotations;
  if (policy == Policy::list) doc["moves"] = countTailsJson(f.moves);
  if (policy == Policy::tss) {
    doc["probes"] = countTailsJson(f.probes);
    doc["rules_examined"] = countTailsJson(f.examined);
  }
  if (f.updates) doc["updates"] = updatesJson(*f.updates);
  doc["rounds"] = ordered_json::array();
  for (const RoundFigures& round : f.rounds) doc["rounds"].push_back(tailsJson(round.ns));
  return doc;
}

ordered_json compareJson(const std::optional<CompareTally>& compare) {
  if (!compare) return nullptr;
  ordered_json doc = ordered_json::object();
  for (Policy policy : compare->compared) {
    doc[policyName(policy)] = policyJson(policy, compare->policies[policyIndex(policy)]);
  }
  doc["rounds"] = compare->order.size();
  doc["order"] = ordered_json::array();
  for (const std::vector<Policy>& round : compare->order) {
    ordered_json names = ordered_json::array();
    for (Policy policy : round) names.push_back(policyName(policy));
    doc["order"].push_back(names);
  }
  return doc;
}

ordered_json summaryJson(const RunSummary& s) {
  ordered_json doc;
  doc["format_version"] = SUMMARY_FORMAT_VERSION;
  doc["complete"] = true;
  doc["program"] = programJson();
  doc["run"] = runJson(s);
  doc["inputs"] = {{"filters", inputJson(s.filters)}, {"trace", inputJson(s.trace)}};
  doc["rules"] = s.rules;
  doc["packets"] = s.packets;
  doc["matched"] = s.tally.matched;
  doc["not_matched"] = s.tally.notMatched;
  doc["verify"] = s.verify ? ordered_json{{"packets_checked", s.verify->checked},
                                          {"mismatches", s.verify->mismatches}}
                           : ordered_json(nullptr);
  doc["visits"] = visitsJson(s.tally, s.packets);
  doc["packet_ns"] = tailsJson(s.tally.tails ? tailsOf(s.tally.tails->ns) : Tails{});
  doc["clock_pair_ns"] = s.clockPairNs;
  doc["compare"] = compareJson(s.compare);
  // Only a run over an update stream has the section and the option: the
  // documents of the runs over a trace stay as they were.
  if (s.updates) {
    doc["run"]["options"]["updates"] = s.trace.path;  // the input the packets came from
    doc["updates"] = updatesJson(*s.updates);
  }
  doc["nodes"] = s.figures.nodes;
  doc["memory_bytes"] = s.figures.memoryTotal;
  doc["memory"] = memoryJson(s);
  doc["rotations"] = s.figures.rotations;
  for (FieldTag field : ALL_FIELDS) {
    doc["trees"][TREE_KEYS[fieldIndex(field)]] = treeJson(s.trees[fieldIndex(field)]);
  }
  doc["access"] = {{"classify", accessJson(s.figures.classifyAccess, s.packets)},
                   {"splay", accessJson(s.figures.splayAccess, s.packets)},
                   {"total", accessJson(s.figures.totalAccess, s.packets)}};
  doc["times_ms"] = timesJson(s.figures);
  return doc;
}

}  // namespace

std::string writeSummaryJson(const RunSummary& summary, const std::string& path) {
  // Host names and paths are bytes, not always UTF-8: a byte that is not
  // valid UTF-8 is written as U+FFFD rather than failing the document.
  return writeWholeDocument(
      path,
      summaryJson(summary).dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n");
}
