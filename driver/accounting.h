// Per-lookup hand-off and per-packet accounting of the run counters.
//
// After every lookup its counts move into the slots of its field; after every
// packet the per-field values are reduced to the packet's values (the largest
// over the five fields: a packet is charged its slowest field, not the sum)
// and those enter the run statistics of runCounters.
#pragma once

#include <array>
#include <cstdint>

#include "driver/run_counters.h"

// The classification loop's own per-field times of the packet in progress.
struct PacketFieldTimes {
  std::array<double, FIELD_COUNT> lookup{};  // whole lookup call, splay included
  std::array<double, FIELD_COUNT> search{};  // the lookup's search alone
};

struct PacketTimes {
  double splay = 0;     // slowest splay of the five fields
  double search = 0;    // slowest whole lookup
  double classify = 0;  // slowest search plus the intersection
};

struct PacketAccesses {
  std::int32_t classify = 0;  // most node visits of one field
  std::int32_t splay = 0;     // most splay accesses of one field
};

// Start of the run body: the values a run clears before it loads the rules.
void clearRunBodyCounters();
// After the build and its reports: what they counted is not carried further.
void clearBuildCounters();
// Right before the trace is loaded: packetCount and the classification statistics.
void startClassificationStatistics();

// Charges a rule the slowest of its five insertions.
void chargeRuleInsertions(const std::array<double, FIELD_COUNT>& insertionTimes);

// Moves the counts of the lookup just made into the slots of `field`.
void handOffLookup(FieldTag field, PacketFieldTimes& times);

// The time statistics of one packet; clears the five splay-time slots.
PacketTimes accountPacketTimes(const PacketFieldTimes& times, double intersectionTime);
// The access statistics of one packet.
PacketAccesses accountPacketAccesses();
// End of a packet: the counters that run across its five lookups.
void clearPacketCounters();
