#include "tools/gen/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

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
  // "-0" is the share 0, and is echoed so.
  return value == 0.0 ? 0.0 : value;
}

std::optional<Locality> parseLocality(const std::string& text) {
  if (text == "none") return Locality::none;
  if (text == "low") return Locality::low;
  if (text == "high") return Locality::high;
  if (text == "steady") return Locality::steady;
  return std::nullopt;
}

// A Zipf exponent: a finite decimal number of 0 or more, without a sign.
std::optional<double> parseExponent(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() == '-' || ec != std::errc() || ptr != end) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A file name to write in --out: no directory part, and not "." or "..".
bool isPlainName(const std::string& text) {
  return !text.empty() && text.find('/') == std::string::npos && text != "." && text != "..";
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
  std::set<std::string> given;  // the options on the command line
  CLI::App app{
      "Writes a filter set (MyFilters.txt) and a packet trace (MyFilters_trace.txt)\n"
      "or an update stream (MyFilters_updates.txt).",
      PROGRAM};
};

// `apply` converts and checks the value once the whole command line has been
// read; a repeated option keeps its last value.
void addOption(CommandLine& line, const std::string& name, const std::string& typeName,
               const std::string& description, std::function<void(const std::string&)> apply) {
  line.app
      .add_option_function<std::string>(
          name,
          [&line, name, apply = std::move(apply)](const std::string& text) {
            line.given.insert(name);
            apply(text);
          },
          description)
      ->type_name(typeName)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::string fileNameOrRefuse(const std::string& option, const std::string& text) {
  if (text.empty()) throw CLI::ValidationError(option + " needs a file name");
  return text;
}

// A length of 0 or more, whose default follows the rules until it is given.
void addLengthOption(CommandLine& line, const std::string& name, const std::string& typeName,
                     const std::string& description, std::uint64_t& length, bool& given) {
  addOption(line, name, typeName, description, [name, &length, &given](const std::string& text) {
    length = countOrRefuse(name, text, 0, UINT64_MAX, "a whole number of 0 or more");
    given = true;
  });
}

void addShareOption(CommandLine& line, const std::string& name, const std::string& typeName,
                    const std::string& description, double& share) {
  addOption(line, name, typeName, description, [name, &share](const std::string& text) {
    const auto value = parseShare(text);
    if (!value) refuse(name, "a number from 0 to 1", text);
    share = *value;
  });
}

void defineUpdateOptions(CommandLine& line) {
  GenOptions& options = line.options;
  line.app.add_flag_callback(
      "--updates",
      [&line] {
        line.given.insert("--updates");
        line.options.updates = true;
      },
      "write an update stream (MyFilters_updates.txt) instead of a\n"
      "trace: the filter file holds an initial share of the rules,\n"
      "and each line of the stream inserts a rule that is not live,\n"
      "deletes a live one or is a packet drawn from the live rules;\n"
      "an insertion with every rule live is a deletion instead, and\n"
      "a deletion with no rule live an insertion; while no live rule\n"
      "can hold a header, packets are drawn at random");
  addOption(line, "--initial", "F",
            "with --updates: share of the rules in the filter file, above\n"
            "0 to 1 (default 0.5), at least one rule",
            [&options](const std::string& text) {
              const auto share = parseShare(text);
              if (!share || *share == 0.0) refuse("--initial", "a number above 0 to 1", text);
              options.initial = *share;
            });
  addLengthOption(line, "--ops", "N", "with --updates: lines of the stream (default 10 per rule)",
                  options.ops, options.opsGiven);
  addShareOption(line, "--update-share", "U",
                 "with --updates: share of the lines that are updates, 0 to\n"
                 "1 (default 0.5); the others are packets",
                 options.updateShare);
  addShareOption(line, "--insert-share", "I",
                 "with --updates: share of the updates that are insertions,\n"
                 "0 to 1 (default 0.5); the others are deletions",
                 options.insertShare);
}

void defineOptions(CommandLine& line) {
  CLI::App& app = line.app;
  GenOptions& options = line.options;
  // Unknown arguments are collected and reported one at a time, in their own order.
  app.allow_extras();
  app.get_formatter()->column_width(HELP_COLUMN);
  app.set_help_flag("-h,--help", "show this text and exit");
  app.set_version_flag("--version", versionText(), "show the version and exit");
  addOption(line, "--rules", "N",
            "number of rules, 1 or more (default 485); a set of more than\n"
            "485 rules runs with splaycls --max-rules N (N at least the\n"
            "rule count) or --max-rules fit",
            [&options](const std::string& text) {
              options.rules =
                  countOrRefuse("--rules", text, 1, MAX_RULE_COUNT,
                                "a whole number from 1 to " + std::to_string(MAX_RULE_COUNT));
            });
  addLengthOption(line, "--packets", "M",
                  "number of packets (default 10 per rule: 4850 for 485 rules)", options.packets,
                  options.packetsGiven);
  addOption(line, "--seed", "S",
            "random seed, 0 to 2^64-1 (default 1); a seed always gives\n"
            "the same files",
            [&options](const std::string& text) {
              options.seed = countOrRefuse("--seed", text, 0, UINT64_MAX,
                                           "a whole number from 0 to 18446744073709551615");
            });
  addOption(line, "--locality", "L",
            "none, low, high or steady (default low): each header is\n"
            "repeated a Pareto-distributed number of times (steady: a\n"
            "geometric number, 8 on average); none repeats once",
            [&options](const std::string& text) {
              const auto locality = parseLocality(text);
              if (!locality) refuse("--locality", "none, low, high or steady", text);
              options.locality = *locality;
            });
  addShareOption(line, "--miss", "P",
                 "share of headers drawn uniformly at random, 0 to 1\n"
                 "(default 0); most of them match no rule",
                 options.miss);
  addOption(line, "--flows", "K",
            "working set: K distinct headers drawn from the rules, 1 to\n"
            "10000000 (default with --zipf: one per rule); every packet\n"
            "is one of them",
            [&options](const std::string& text) {
              options.flows =
                  countOrRefuse("--flows", text, 1, MAX_FLOWS,
                                "a whole number from 1 to " + std::to_string(MAX_FLOWS));
            });
  addOption(line, "--zipf", "S",
            "popularity of the flows: a Zipf law of exponent S, 0 or\n"
            "more (default 0, all flows alike); --flows and --zipf imply\n"
            "--locality none unless it is given",
            [&options](const std::string& text) {
              const auto exponent = parseExponent(text);
              if (!exponent) refuse("--zipf", "a number of 0 or more", text);
              options.zipf = *exponent;
            });
  addOption(line, "--rules-from", "FILE",
            "draw the trace from the rules of this filter file instead\n"
            "of making rules; only the trace is written (with --updates,\n"
            "the stream and the initial rules)",
            [&options](const std::string& text) {
              options.rulesFrom = fileNameOrRefuse("--rules-from", text);
            });
  addOption(line, "--from-pcap", "FILE",
            "write the IPv4 headers of this capture as the trace; no\n"
            "filter file, and no option of the rules or the trace",
            [&options](const std::string& text) {
              options.fromPcap = fileNameOrRefuse("--from-pcap", text);
            });
  defineUpdateOptions(line);
  addOption(line, "--name", "NAME",
            "write NAME and NAME_trace (default MyFilters.txt and\n"
            "MyFilters_trace.txt); NAME_updates with --updates",
            [&options](const std::string& text) {
              if (!isPlainName(text)) refuse("--name", "a file name without '/'", text);
              options.filterName = text;
              options.traceName = text + TRACE_SUFFIX;
              options.updatesName = text + UPDATES_SUFFIX;
            });
  addOption(line, "--out", "DIR", "directory for the files, created if missing (default .)",
            [&options](const std::string& text) {
              if (text.empty()) throw CLI::ValidationError("--out needs a directory name");
              options.outDir = text;
            });
  app.footer(
      "Options take their value as the next argument or after '=' (--rules=100).\n"
      "Exit status: 0 done, 1 an input could not be read or an output not written,\n"
      "2 bad options.");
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

std::string updatesCombinationError(const std::set<std::string>& given) {
  const auto has = [&given](const char* option) { return given.count(option) != 0; };
  if (!has("--updates")) {
    for (const char* option : {"--initial", "--ops", "--update-share", "--insert-share"}) {
      if (has(option)) return std::string(option) + " applies only with --updates";
    }
    return "";
  }
  if (has("--packets"))
    return "--packets does not apply with --updates: the stream has --ops lines";
  // A working set is drawn once, from rules that the stream then deletes.
  for (const char* option : {"--flows", "--zipf"}) {
    if (has(option))
      return std::string(option) +
             " does not apply with --updates: the packets are drawn from the rules live "
             "at their line";
  }
  return "";
}

// The options that make no sense together; the first clash, in a fixed order.
std::string combinationError(const std::set<std::string>& given) {
  const auto has = [&given](const char* option) { return given.count(option) != 0; };
  if (has("--from-pcap")) {
    for (const char* option :
         {"--rules", "--rules-from", "--packets", "--seed", "--locality", "--miss", "--flows",
          "--zipf", "--updates", "--initial", "--ops", "--update-share", "--insert-share"}) {
      if (has(option))
        return std::string("--from-pcap writes the capture's own packets; ") + option +
               " does not apply";
    }
  }
  if (has("--rules") && has("--rules-from"))
    return "--rules does not apply with --rules-from: the rules come from the file";
  return updatesCombinationError(given);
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
  if (parsed.error.empty()) parsed.error = combinationError(line.given);
  parsed.options = line.options;
  GenOptions& options = parsed.options;
  if (!options.packetsGiven) options.packets = options.rules * DEFAULT_PACKETS_PER_RULE;
  if (!options.opsGiven) options.ops = options.rules * DEFAULT_PACKETS_PER_RULE;
  options.workingSet = line.given.count("--flows") != 0 || line.given.count("--zipf") != 0;
  if (options.workingSet && line.given.count("--locality") == 0) options.locality = Locality::none;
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
    case Locality::steady:
      return "steady";
  }
  return "?";
}

}  // namespace gen
