// splaycls-gen: writes a filter set and a packet trace for splaycls.
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "tools/gen/options.h"
#include "tools/gen/out_file.h"
#include "tools/gen/random.h"
#include "tools/gen/rules.h"
#include "tools/gen/trace.h"

namespace {

constexpr int EXIT_WRITE_FAILED = 1;
constexpr int EXIT_BAD_OPTIONS = 2;

// Separate streams keep the rules of a seed fixed whatever the trace options.
constexpr std::uint64_t RULE_STREAM = 1;
constexpr std::uint64_t TRACE_STREAM = 2;

bool writeRules(const std::vector<gen::GenRule>& rules, const std::string& path) {
  gen::OutFile out = gen::openOut(path);
  if (out.failed) return false;
  for (const gen::GenRule& rule : rules) {
    gen::appendRuleLine(rule, out.buffer);
    gen::flushIfFull(out);
  }
  return gen::closeOut(out);
}

bool writeTraceFile(const std::vector<gen::GenRule>& rules, const gen::GenOptions& options,
                    const std::string& path) {
  gen::OutFile out = gen::openOut(path);
  if (out.failed) return false;
  gen::Rng rng = gen::makeRng(options.seed, TRACE_STREAM);
  gen::writeTrace(rules, options, rng, out);
  return gen::closeOut(out);
}

int generate(const gen::GenOptions& options) {
  namespace fs = std::filesystem;
  // The rules are made first, so that a set too large for the memory leaves
  // no directory behind.
  gen::Rng rng = gen::makeRng(options.seed, RULE_STREAM);
  const std::vector<gen::GenRule> rules = gen::makeRules(options.rules, rng);
  std::error_code ec;
  fs::create_directories(options.outDir, ec);
  if (ec) {
    std::cerr << "splaycls-gen: cannot create directory '" << options.outDir
              << "': " << ec.message() << "\n";
    return EXIT_WRITE_FAILED;
  }
  const std::string rulePath = (fs::path(options.outDir) / "MyFilters.txt").string();
  const std::string tracePath = (fs::path(options.outDir) / "MyFilters_trace.txt").string();

  if (!writeRules(rules, rulePath)) {
    std::cerr << "splaycls-gen: cannot write '" << rulePath << "'\n";
    return EXIT_WRITE_FAILED;
  }
  if (!writeTraceFile(rules, options, tracePath)) {
    std::cerr << "splaycls-gen: cannot write '" << tracePath << "'\n";
    return EXIT_WRITE_FAILED;
  }
  std::cout << "wrote " << options.rules << " rules to " << rulePath << " and " << options.packets
            << " packets (locality " << gen::localityName(options.locality) << ", miss "
            << options.miss << ", seed " << options.seed << ") to " << tracePath << "\n";
  if (options.rules > gen::DEFAULT_BUILD_CAPACITY)
    std::cout << "a set of more than " << gen::DEFAULT_BUILD_CAPACITY
              << " rules runs with splaycls --max-rules " << options.rules
              << " (or more) or --max-rules fit\n";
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
    return generate(parsed.options);
  } catch (const std::bad_alloc&) {
    std::cerr << "splaycls-gen: out of memory for " << parsed.options.rules << " rules\n";
    return EXIT_WRITE_FAILED;
  }
}
