#include "tools/gen/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>

namespace gen {

namespace {

constexpr const char* PROGRAM = "splaycls-gen";
constexpr std::size_t HELP_COLUMN = 19;

// The value parsers are strict on purpose: decimal digits only, so "-5" is not
// read as a huge count and "010" is ten, not eight.
std::optional<std::uint64_t> parseCount(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parseShare(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  if (!std::isfinite(value) || value < 0.0 || value > 1.0) return std::nullopt;
  return value;
}

std::optional<Locality> parseLocality(const std::string& text) {
  if (text == "none") return Locality::none;
  if (text == "low") return Locality::low;
  if (text == "high") return Locality::high;
  return std::nullopt;
}

[[noreturn]] void refuse(const std::string& option, const std::string& needs,
                         const std::string& value) {
  throw CLI::ValidationError(option + " needs " + needs + ", got '" + value + "'");
}

std::uint64_t countOrRefuse(const std::string& option, const std::string& text, std::uint64_t least,
                            std::uint64_t most, const std::string& needs) {
  const auto n = parseCount(text);
  if (!n || *n < least || *n > most) refuse(option, needs, text);
  return *n;
}

struct CommandLine {
  GenOptions options;
  bool packetsGiven = false;
  CLI::App app{"Writes a filter set (MyFilters.txt) and a packet trace (MyFilters_trace.txt).",
               PROGRAM};
};

// `apply` converts and checks the value once the whole command line has been
// read; a repeated option keeps its last value.
void addOption(CLI::App& app, const std::string& name, const std::string& typeName,
               const std::string& description, std::function<void(const std::string&)> apply) {
  app.add_option_function<std::string>(name, std::move(apply), description)
      ->type_name(typeName)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void defineOptions(CommandLine& line) {
  CLI::App& app = line.app;
  GenOptions& options = line.options;
  // Unknown arguments are collected and reported one at a time, in their own order.
  app.allow_extras();
  app.get_formatter()->column_width(HELP_COLUMN);
  app.set_help_flag("-h,--help", "show this text and exit");
  app.set_version_flag("--version", versionText(), "show the version and exit");
  addOption(app, "--rules", "N",
            "number of rules, 1 or more (default 485); a set of more than\n"
            "485 rules runs with splaycls --max-rules N (N at least the\n"
            "rule count) or --max-rules fit",
            [&options](const std::string& text) {
              options.rules =
                  countOrRefuse("--rules", text, 1, MAX_RULE_COUNT,
                                "a whole number from 1 to " + std::to_string(MAX_RULE_COUNT));
            });
  addOption(app, "--packets", "M", "number of packets (default 10 per rule: 4850 for 485 rules)",
            [&line](const std::string& text) {
              line.options.packets =
                  countOrRefuse("--packets", text, 0, UINT64_MAX, "a whole number of 0 or more");
              line.packetsGiven = true;
            });
  addOption(app, "--seed", "S",
            "random seed, 0 to 2^64-1 (default 1); a seed always gives\n"
            "the same files",
            [&options](const std::string& text) {
              options.seed = countOrRefuse("--seed", text, 0, UINT64_MAX,
                                           "a whole number from 0 to 18446744073709551615");
            });
  addOption(app, "--locality", "L",
            "none, low or high (default low): each header is repeated\n"
            "a Pareto-distributed number of times; none repeats once",
            [&options](const std::string& text) {
              const auto locality = parseLocality(text);
              if (!locality) refuse("--locality", "none, low or high", text);
              options.locality = *locality;
            });
  addOption(app, "--miss", "P",
            "share of headers drawn uniformly at random, 0 to 1\n"
            "(default 0); most of them match no rule",
            [&options](const std::string& text) {
              const auto share = parseShare(text);
              if (!share) refuse("--miss", "a number from 0 to 1", text);
              options.miss = *share;
            });
  addOption(app, "--out", "DIR", "directory for the two files, created if missing (default .)",
            [&options](const std::string& text) {
              if (text.empty()) throw CLI::ValidationError("--out needs a directory name");
              options.outDir = text;
            });
  app.footer(
      "Options take their value as the next argument or after '=' (--rules=100).\n"
      "Exit status: 0 done, 1 the files could not be written, 2 bad options.");
}

// The library names the option before a colon: "--rules: 1 required N missing".
std::string missingValueMessage(const std::string& what) {
  const auto colon = what.find(':');
  if (colon == std::string::npos) return what;
  return "option '" + what.substr(0, colon) + "' needs a value";
}

std::string unexpectedMessage(const std::string& arg) {
  if (arg.rfind('-', 0) != 0) return "unexpected argument '" + arg + "'";
  return "unknown option '" + arg.substr(0, arg.find('=')) + "'";
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  CommandLine line;
  defineOptions(line);
  ParsedOptions parsed;
  // The library takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    line.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.help = true;
  } catch (const CLI::CallForVersion&) {
    parsed.version = true;
  } catch (const CLI::ArgumentMismatch& e) {
    parsed.error = missingValueMessage(e.what());
  } catch (const CLI::ParseError& e) {
    parsed.error = e.what();
  }
  if (parsed.error.empty() && !line.app.remaining().empty())
    parsed.error = unexpectedMessage(line.app.remaining().front());
  parsed.options = line.options;
  if (!line.packetsGiven) parsed.options.packets = parsed.options.rules * DEFAULT_PACKETS_PER_RULE;
  return parsed;
}

std::string helpText() {
  CommandLine line;
  defineOptions(line);
  return line.app.help();
}

std::string usageLine() {
  CommandLine line;
  defineOptions(line);
  std::string usage = CLI::Formatter().make_usage(&line.app, PROGRAM);
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  return usage;
}

std::string versionText() {
  std::string text = std::string(PROGRAM) + " " + SPLAYCLS_VERSION;
  if (std::string(SPLAYCLS_GIT_DESCRIBE).empty()) return text;
  return text + " (git " + SPLAYCLS_GIT_DESCRIBE + ")";
}

const char* localityName(Locality locality) {
  switch (locality) {
    case Locality::none:
      return "none";
    case Locality::low:
      return "low";
    case Locality::high:
      return "high";
  }
  return "?";
}

}  // namespace gen
