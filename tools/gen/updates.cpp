#include "tools/gen/updates.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tools/gen/trace.h"

namespace gen {

namespace {

constexpr std::uint32_t NO_RULE = UINT32_MAX;
constexpr std::uint64_t NO_ID = 0;

// Rule indices with constant-time addition, removal and uniform draw.
struct Pool {
  std::vector<std::uint32_t> items;
  std::vector<std::uint32_t> place;  // per rule: its index in items plus one, 0 when absent
};

Pool makePool(std::size_t ruleCount) {
  Pool pool;
  pool.place.assign(ruleCount, 0);
  return pool;
}

void addTo(Pool& pool, std::uint32_t rule) {
  pool.items.push_back(rule);
  pool.place[rule] = static_cast<std::uint32_t>(pool.items.size());
}

void removeFrom(Pool& pool, std::uint32_t rule) {
  const std::uint32_t at = pool.place[rule];
  if (at == 0) return;
  const std::uint32_t last = pool.items.back();
  pool.items[at - 1] = last;
  pool.place[last] = at;
  pool.items.pop_back();
  pool.place[rule] = 0;
}

std::uint32_t drawFrom(const Pool& pool, Rng& rng) {
  return pool.items[below(rng, pool.items.size())];
}

struct Stream {
  const std::vector<GenRule>& rules;
  std::vector<bool> drawable = {};  // the port ranges are not reversed
  Pool live = {};
  Pool liveDrawable = {};                // the live rules a header can be drawn from
  Pool idle = {};                        // the rules not live
  std::vector<std::uint64_t> idOf = {};  // per rule, its ID while live
  std::uint64_t nextId = 1;
  // The run of packets in progress: its header, the rule it came from and
  // how many packets of it are still to come.
  Header header = {};
  std::uint32_t headerRule = NO_RULE;
  std::uint64_t headerId = NO_ID;
  std::uint64_t runLeft = 0;
};

Stream makeStream(const std::vector<GenRule>& rules, const std::vector<std::uint32_t>& initial) {
  Stream s{rules};
  s.drawable.assign(rules.size(), false);
  s.live = makePool(rules.size());
  s.liveDrawable = makePool(rules.size());
  s.idle = makePool(rules.size());
  s.idOf.assign(rules.size(), NO_ID);
  for (const std::uint32_t k : drawableRules(rules)) s.drawable[k] = true;
  std::vector<bool> isInitial(rules.size(), false);
  for (const std::uint32_t k : initial) isInitial[k] = true;
  for (std::uint32_t k = 0; k < rules.size(); ++k) {
    if (!isInitial[k]) addTo(s.idle, k);
  }
  for (const std::uint32_t k : initial) {
    addTo(s.live, k);
    if (s.drawable[k]) addTo(s.liveDrawable, k);
    s.idOf[k] = s.nextId++;
  }
  return s;
}

void appendNumber(std::uint64_t n, std::string& out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

void insertRule(Stream& s, Rng& rng, std::string& out) {
  const std::uint32_t rule = drawFrom(s.idle, rng);
  removeFrom(s.idle, rule);
  addTo(s.live, rule);
  if (s.drawable[rule]) addTo(s.liveDrawable, rule);
  s.idOf[rule] = s.nextId++;
  out += "+ ";
  appendRuleLine(s.rules[rule], out);
}

void deleteRule(Stream& s, Rng& rng, std::string& out) {
  const std::uint32_t rule = drawFrom(s.live, rng);
  removeFrom(s.live, rule);
  removeFrom(s.liveDrawable, rule);
  addTo(s.idle, rule);
  // The rest of a run would carry a header that no live rule may hold.
  if (rule == s.headerRule) s.runLeft = 0;
  out += "- ";
  appendNumber(s.idOf[rule], out);
  out += '\n';
}

void startRun(Stream& s, const GenOptions& options, std::uint64_t linesLeft, Rng& rng) {
  const bool uniform = options.miss > 0.0 && unitReal(rng) < options.miss;
  if (uniform || s.liveDrawable.items.empty()) {
    s.header = uniformHeader(rng);
    s.headerRule = NO_RULE;
    s.headerId = NO_ID;
  } else {
    s.headerRule = drawFrom(s.liveDrawable, rng);
    s.header = cornerOf(s.rules[s.headerRule], rng);
    s.headerId = s.idOf[s.headerRule];
  }
  s.runLeft = runLength(options.locality, linesLeft, rng);
}

void writePacket(Stream& s, const GenOptions& options, std::uint64_t linesLeft, Rng& rng,
                 std::string& out) {
  if (s.runLeft == 0) startRun(s, options, linesLeft, rng);
  --s.runLeft;
  appendPacket(s.header, s.headerId, out);
}

}  // namespace

std::vector<std::uint32_t> chooseInitial(std::size_t ruleCount, double share, Rng& rng) {
  const auto wanted =
      static_cast<std::size_t>(std::llround(share * static_cast<double>(ruleCount)));
  const std::size_t count = std::clamp<std::size_t>(wanted, 1, ruleCount);
  std::vector<std::uint32_t> order(ruleCount);
  for (std::uint32_t k = 0; k < ruleCount; ++k) order[k] = k;
  for (std::size_t k = 0; k < count; ++k) std::swap(order[k], order[k + below(rng, ruleCount - k)]);
  order.resize(count);
  std::sort(order.begin(), order.end());
  return order;
}

StreamTally writeUpdateStream(const std::vector<GenRule>& rules,
                              const std::vector<std::uint32_t>& initial, const GenOptions& options,
                              Rng& rng, OutFile& out) {
  Stream s = makeStream(rules, initial);
  StreamTally tally;
  for (std::uint64_t line = 0; line < options.ops; ++line) {
    const bool update = unitReal(rng) < options.updateShare;
    if (!update) {
      writePacket(s, options, options.ops - line, rng, out.buffer);
      ++tally.packets;
    } else {
      bool insert = unitReal(rng) < options.insertShare;
      if ((insert && s.idle.items.empty()) || (!insert && s.live.items.empty())) {
        insert = !insert;
        ++tally.switched;
      }
      if (insert) {
        insertRule(s, rng, out.buffer);
        ++tally.inserts;
      } else {
        deleteRule(s, rng, out.buffer);
        ++tally.deletes;
      }
    }
    flushIfFull(out);
  }
  tally.liveAtEnd = s.live.items.size();
  return tally;
}

}  // namespace gen
