// splaycls-gen: writes a filter set and a packet trace for splaycls, a trace
// for a filter set of its own, the trace of a capture, or a filter set and an
// update stream.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/gen/capture.h"
#include "tools/gen/options.h"
#include "tools/gen/out_file.h"
#include "tools/gen/random.h"
#include "tools/gen/rule_file.h"
#include "tools/gen/rules.h"
#include "tools/gen/trace.h"
#include "tools/gen/updates.h"

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_FILE_PROBLEM = 1;
constexpr int EXIT_BAD_OPTIONS = 2;

// Separate streams keep the rules of a seed fixed whatever the trace options,
// and the working set fixed whatever its popularity and the packet count.
constexpr std::uint64_t RULE_STREAM = 1;
constexpr std::uint64_t TRACE_STREAM = 2;
constexpr std::uint64_t FLOW_STREAM = 3;
// The initial rules stay the same whatever the stream's options.
constexpr std::uint64_t INITIAL_STREAM = 4;
constexpr std::uint64_t UPDATE_STREAM = 5;

int fail(const std::string& message) {
  std::cerr << "splaycls-gen: " << message << "\n";
  return EXIT_FILE_PROBLEM;
}

// Each writer leaves its file complete under its part name, or returns why not.
std::string writeRules(const std::vector<gen::GenRule>& rules, gen::OutFile& out) {
  if (out.failed) return gen::closeOut(out);
  for (const gen::GenRule& rule : rules) {
    gen::appendRuleLine(rule, out.buffer);
    gen::flushIfFull(out);
  }
  return gen::closeOut(out);
}

std::string writeTraceFile(const gen::TraceSource& source, const gen::GenOptions& options,
                           gen::OutFile& out) {
  if (out.failed) return gen::closeOut(out);
  gen::Rng rng = gen::makeRng(options.seed, TRACE_STREAM);
  gen::writeTrace(source, options, rng, out);
  return gen::closeOut(out);
}

// Renames the complete files into place, or removes every part when one of
// them failed, so that the earlier files stay as they were.
std::string finishOutputs(std::string problem, const std::vector<gen::OutFile>& outs) {
  for (const gen::OutFile& out : outs) {
    if (problem.empty()) problem = gen::commitOut(out);
  }
  for (const gen::OutFile& out : outs) gen::discardOut(out);
  return problem;
}

// Creates --out; an empty string when it is there, else why not.
std::string makeOutDir(const gen::GenOptions& options) {
  std::error_code ec;
  fs::create_directories(options.outDir, ec);
  if (!ec) return "";
  return "cannot create directory '" + options.outDir + "': " + ec.message();
}

std::string outPath(const gen::GenOptions& options, const std::string& name) {
  return (fs::path(options.outDir) / name).string();
}

// A run never writes over what it reads.
bool isSameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Neither the output nor the name it is written under first may be the input.
std::string overInputProblem(const std::string& output, const std::string& input) {
  for (const std::string& written : {output, output + gen::PART_SUFFIX}) {
    if (!input.empty() && isSameFile(written, input))
      return "'" + written + "' is the input file; it is not written over";
  }
  return "";
}

std::string traceOptionsText(const gen::GenOptions& options, std::uint64_t flows) {
  std::ostringstream text;
  text << "(";
  if (options.workingSet) text << "flows " << flows << ", zipf " << options.zipf << ", ";
  text << "locality " << gen::localityName(options.locality) << ", miss " << options.miss
       << ", seed " << options.seed << ")";
  return text.str();
}

void reportTrace(const gen::GenOptions& options, const std::vector<gen::GenRule>& rules,
                 const gen::WorkingSet& set, const std::string& rulePath,
                 const std::string& tracePath) {
  const std::uint64_t flows = set.flows.size();
  if (options.rulesFrom.empty())
    std::cout << "wrote " << rules.size() << " rules to " << rulePath << " and ";
  else
    std::cout << "read " << rules.size() << " rules from " << options.rulesFrom << "; wrote ";
  std::cout << options.packets << " packets " << traceOptionsText(options, flows) << " to "
            << tracePath << "\n";
  if (set.distinct < flows)
    std::cout << "only " << set.distinct << " of the " << flows
              << " flows are distinct headers: the rules have too few corners\n";
  if (options.rulesFrom.empty() && rules.size() > gen::DEFAULT_BUILD_CAPACITY)
    std::cout << "a set of more than " << gen::DEFAULT_BUILD_CAPACITY
              << " rules runs with splaycls --max-rules " << rules.size()
              << " (or more) or --max-rules fit\n";
}

std::string writeStreamFile(const std::vector<gen::GenRule>& rules,
                            const std::vector<std::uint32_t>& initial,
                            const gen::GenOptions& options, gen::OutFile& out,
                            gen::StreamTally& tally) {
  if (out.failed) return gen::closeOut(out);
  gen::Rng rng = gen::makeRng(options.seed, UPDATE_STREAM);
  tally = gen::writeUpdateStream(rules, initial, options, rng, out);
  return gen::closeOut(out);
}

void reportUpdates(const gen::GenOptions& options, std::size_t ruleCount, std::size_t initialCount,
                   const gen::StreamTally& tally, const std::string& rulePath,
                   const std::string& updatesPath) {
  if (options.rulesFrom.empty())
    std::cout << "wrote " << initialCount << " of " << ruleCount << " rules to " << rulePath;
  else
    std::cout << "read " << ruleCount << " rules from " << options.rulesFrom << "; wrote "
              << initialCount << " of them to " << rulePath;
  std::cout << " and " << options.ops << " lines to " << updatesPath << ": " << tally.packets
            << " packets " << traceOptionsText(options, 0) << ", " << tally.inserts
            << " insertions, " << tally.deletes << " deletions; " << tally.liveAtEnd
            << " rules live at the end\n";
  if (tally.switched != 0)
    std::cout << tally.switched
              << " updates were written as the other kind: an insertion with every rule live "
                 "is a deletion, a deletion with none live an insertion\n";
  if (initialCount > gen::DEFAULT_BUILD_CAPACITY)
    std::cout << "a set of more than " << gen::DEFAULT_BUILD_CAPACITY
              << " rules runs with splaycls --max-rules " << initialCount
              << " (or more) or --max-rules fit\n";
}

// The initial share of the rules as the filter file, and the stream beside it.
int generateUpdates(const gen::GenOptions& options, const std::vector<gen::GenRule>& rules) {
  gen::Rng pick = gen::makeRng(options.seed, INITIAL_STREAM);
  const std::vector<std::uint32_t> initial =
      gen::chooseInitial(rules.size(), options.initial, pick);
  std::vector<gen::GenRule> initialRules;
  initialRules.reserve(initial.size());
  for (const std::uint32_t k : initial) initialRules.push_back(rules[k]);

  if (const std::string problem = makeOutDir(options); !problem.empty()) return fail(problem);
  const std::string rulePath = outPath(options, options.filterName);
  const std::string updatesPath = outPath(options, options.updatesName);
  for (const std::string& path : {rulePath, updatesPath}) {
    if (const std::string problem = overInputProblem(path, options.rulesFrom); !problem.empty())
      return fail(problem);
  }
  std::vector<gen::OutFile> outs;
  outs.push_back(gen::openOut(rulePath));
  std::string problem = writeRules(initialRules, outs.back());
  outs.push_back(gen::openOut(updatesPath));
  gen::StreamTally tally;
  if (problem.empty()) problem = writeStreamFile(rules, initial, options, outs.back(), tally);
  if (problem = finishOutputs(problem, outs); !problem.empty()) return fail(problem);
  reportUpdates(options, rules.size(), initial.size(), tally, rulePath, updatesPath);
  return 0;
}

int generate(gen::GenOptions options) {
  std::vector<gen::GenRule> rules;
  // The rules are made or read first, so that a set too large for the memory
  // or a bad filter file leaves no directory behind.
  if (options.rulesFrom.empty()) {
    gen::Rng rng = gen::makeRng(options.seed, RULE_STREAM);
    rules = gen::makeRules(options.rules, rng);
  } else {
    gen::RuleFile file = gen::readRuleFile(options.rulesFrom);
    if (!file.error.empty()) return fail(file.error);
    rules = std::move(file.rules);
    if (!options.packetsGiven) options.packets = rules.size() * gen::DEFAULT_PACKETS_PER_RULE;
    if (!options.opsGiven) options.ops = rules.size() * gen::DEFAULT_PACKETS_PER_RULE;
  }
  gen::TraceSource source{rules, gen::drawableRules(rules)};
  if (source.drawable.empty())
    return fail(options.rulesFrom + ": no rule can hold a header: every port range is reversed");
  if (options.updates) return generateUpdates(options, rules);
  gen::WorkingSet set;
  if (options.workingSet) {
    const std::uint64_t flows =
        options.flows != 0 ? options.flows : std::min<std::uint64_t>(rules.size(), gen::MAX_FLOWS);
    gen::Rng rng = gen::makeRng(options.seed, FLOW_STREAM);
    set = gen::makeWorkingSet(source, flows, options.zipf, rng);
    source.workingSet = &set;
  }

  if (const std::string problem = makeOutDir(options); !problem.empty()) return fail(problem);
  const std::string rulePath = outPath(options, options.filterName);
  const std::string tracePath = outPath(options, options.traceName);
  if (const std::string problem = overInputProblem(tracePath, options.rulesFrom); !problem.empty())
    return fail(problem);
  std::vector<gen::OutFile> outs;
  std::string problem;
  if (options.rulesFrom.empty()) {
    outs.push_back(gen::openOut(rulePath));
    problem = writeRules(rules, outs.back());
  }
  outs.push_back(gen::openOut(tracePath));
  if (problem.empty()) problem = writeTraceFile(source, options, outs.back());
  if (problem = finishOutputs(problem, outs); !problem.empty()) return fail(problem);
  reportTrace(options, rules, set, rulePath, tracePath);
  return 0;
}

// The trace is renamed into place once the whole capture has been read, so a
// capture that fails part-way leaves an earlier trace of that name as it was.
std::string writeCaptureTrace(gen::Capture& capture, const std::string& tracePath,
                              gen::CaptureTally& tally) {
  gen::OutFile out = gen::openOut(tracePath);
  std::string problem = out.failed ? "" : gen::copyCapture(capture, out, tally);
  if (const std::string closing = gen::closeOut(out); problem.empty()) problem = closing;
  return finishOutputs(problem, {out});
}

int convertCapture(const gen::GenOptions& options) {
  gen::Capture capture;
  if (const std::string problem = gen::openCapture(options.fromPcap, capture); !problem.empty())
    return fail(problem);
  const std::string tracePath = outPath(options, options.traceName);
  std::string problem = makeOutDir(options);
  if (problem.empty()) problem = overInputProblem(tracePath, options.fromPcap);
  gen::CaptureTally tally;
  if (problem.empty()) problem = writeCaptureTrace(capture, tracePath, tally);
  gen::closeCapture(capture);
  if (!problem.empty()) return fail(problem);
  std::cerr << "splaycls-gen: " << options.fromPcap << ": " << gen::tallyText(tally) << "\n";
  std::cout << "wrote " << tally.written << " packets from " << options.fromPcap << " to "
            << tracePath << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const gen::ParsedOptions parsed = gen::parseOptions(args);
  if (!parsed.error.empty()) {
    std::cerr << "splaycls-gen: " << parsed.error << "\n"
              << gen::usageLine() << "\nRun 'splaycls-gen --help' for the options.\n";
    return EXIT_BAD_OPTIONS;
  }
  if (parsed.help) {
    std::cout << gen::helpText();
    return 0;
  }
  if (parsed.version) {
    std::cout << gen::versionText() << "\n";
    return 0;
  }
  try {
    if (!parsed.options.fromPcap.empty()) return convertCapture(parsed.options);
    return generate(parsed.options);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}
