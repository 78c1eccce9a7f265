// The five rule sets one match intersects, taken from the nodes a packet's
// lookups found.  Internal to classifier/: the match of the run's own order
// and the match of live rules ranked apart from their slots read them alike.
#pragma once

#include <array>
#include <cstdint>

#include "classifier/classifier.h"

namespace classifiermatch {

// As words, and with their summaries when every side has one.
struct MatchSides {
  std::array<const std::uint64_t*, 4> ranges{};
  const std::uint64_t* protocol = nullptr;  // null: no rule has the packet's protocol
  const std::uint64_t* anyProtocol = nullptr;
  std::array<const std::uint64_t*, 4> rangeSummaries{};
  const std::uint64_t* protocolSummary = nullptr;
  const std::uint64_t* anyProtocolSummary = nullptr;
  bool summarized = false;
};

// False when a range field found no node: then no rule can match.
inline bool gatherSides(const PacketRecord& record, const MatchTable& table, MatchSides& sides) {
  sides.summarized = !table.anyProtocolSummary.empty();
  for (FieldTag field : {FieldTag::src, FieldTag::des, FieldTag::sp, FieldTag::dp}) {
    const splay* node = record.found[fieldIndex(field)];
    if (node == nullptr) return false;
    sides.ranges[fieldIndex(field)] = nodeWords(node);
    sides.rangeSummaries[fieldIndex(field)] = nodeSummary(node);
    sides.summarized = sides.summarized && inStore(node);
  }
  if (const splay* protocolNode = record.found[fieldIndex(FieldTag::pro)];
      protocolNode != nullptr) {
    sides.protocol = nodeWords(protocolNode);
    sides.protocolSummary = nodeSummary(protocolNode);
    sides.summarized = sides.summarized && inStore(protocolNode);
  }
  sides.anyProtocol = table.anyProtocol.words.data();
  sides.anyProtocolSummary = table.anyProtocolSummary.data();
  return true;
}

}  // namespace classifiermatch
