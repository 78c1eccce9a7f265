// The JSON summary of a run (--summary-json): every figure the run prints and
// the run's metadata in one document.  docs/output.md lists every key and
// docs/summary.schema.json describes the document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "classifier/classifier.h"
#include "core/fields.h"
#include "report/report.h"
#include "report/run_facts.h"
#include "report/run_options.h"

// Version of the document's layout; raised when a key changes meaning or goes.
inline constexpr int SUMMARY_FORMAT_VERSION = 2;

struct TreeFigures {
  RepeatStats repeat;
  std::int32_t heightAfterBuild = 0;
  std::int32_t heightAfterSearch = 0;
  std::int32_t memory = 0;  // bytes charged by the repetition report
};

struct RunSummary {
  RunOptions options;
  RunStart start;
  std::string outputDirectory;  // absolute
  InputFacts filters;
  InputFacts trace;
  std::size_t rules = 0;
  std::size_t maxRules = 0;         // the run's rule capacity
  std::size_t nodeBytes = 0;        // one node as allocated, its bitmap included
  std::optional<StoreBytes> store;  // the wide bitmaps' store, when the run has one
  std::size_t packets = 0;
  PacketTally tally;
  std::optional<VerifyTally> verify;    // with --verify only
  std::optional<CompareTally> compare;  // with --compare only
  std::optional<UpdateTally> updates;   // with --updates only
  double clockPairNs = 0;
  std::array<TreeFigures, FIELD_COUNT> trees{};
  SummaryFigures figures;
};

// Writes the document to `path` with writeWholeDocument() (report/outputs.h);
// returns "" or why it could not be written.
std::string writeSummaryJson(const RunSummary& summary, const std::string& path);
