#include "cli/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "core/clock.h"
#include "core/fields.h"
#include "report/outputs.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "splaycls";
constexpr std::size_t HELP_COLUMN = 26;

[[noreturn]] void refuse(const std::string& option, const std::string& needs,
                         const std::string& value) {
  throw CLI::ValidationError(option + " needs " + needs + ", got '" + value + "'");
}

struct Definitions {
  RunOptions options;
  CLI::App app{
      "Classifies the packets of a trace with one splay tree per header field and\n"
      "measures the trees. Without options it reads MyFilters.txt and\n"
      "MyFilters_trace.txt and writes its reports in the working directory.",
      PROGRAM};
};

// `apply` checks and stores the value once the whole command line has been
// read; a repeated option keeps its last value.
void addValue(CLI::App& app, const std::string& name, const std::string& typeName,
              const std::string& description, std::function<void(const std::string&)> apply) {
  app.add_option_function<std::string>(name, std::move(apply), description)
      ->type_name(typeName)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A path option.  The library takes the next argument as the value even
// when it is an option ("--out --no-pause"), so a value starting with "-" is
// refused; such a name can be written "./-name".
void addPath(CLI::App& app, const std::string& name, const std::string& typeName,
             const std::string& description, std::string& target) {
  addValue(app, name, typeName, description, [&target, name](const std::string& text) {
    if (text.empty()) refuse(name, "a path", text);
    if (text.front() == '-')
      refuse(name, "a path (a name starting with '-' is written ./-name)", text);
    target = text;
  });
}

// An option with two words: the first is the default, the second sets `target` false.
void addChoice(CLI::App& app, const std::string& name, const std::string& description,
               const std::string& on, const std::string& off, bool& target) {
  addValue(app, name, on + "|" + off, description, [&, name, on, off](const std::string& text) {
    if (text != on && text != off) refuse(name, on + " or " + off, text);
    target = text == on;
  });
}

// --max-rules N (1 to the limit, decimal digits only) or fit.
void addCapacity(CLI::App& app, RunOptions& o) {
  const std::string name = "--max-rules";
  const std::string needs =
      "a whole number from 1 to " + std::to_string(MAX_RULES_LIMIT) + " or 'fit'";
  addValue(app, name, "N|fit",
           "the rule capacity of this run: the most rules\n"
           "read, the bitmap width and the rule lines of\n"
           "each repetition report (default " +
               std::to_string(DEFAULT_MAX_RULES) +
               "); fit:\n"
               "the number of rules the filter file holds",
           [&o, name, needs](const std::string& text) {
             if (text == "fit") {
               o.fitRules = true;
               return;
             }
             const bool digits = !text.empty() && text.size() <= 7 && text.front() != '0' &&
                                 text.find_first_not_of("0123456789") == std::string::npos;
             const std::size_t value = digits ? std::stoul(text) : 0;
             if (value < 1 || value > MAX_RULES_LIMIT) refuse(name, needs, text);
             o.fitRules = false;
             o.maxRules = value;
           });
}

// --compare-rounds R: 1 to the limit, decimal digits only.
std::size_t compareRounds(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 3 && text.front() != '0' &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const std::size_t value = digits ? std::stoul(text) : 0;
  if (value < 1 || value > MAX_COMPARE_ROUNDS)
    refuse("--compare-rounds", "a whole number from 1 to " + std::to_string(MAX_COMPARE_ROUNDS),
           text);
  return value;
}

// --compare-policies LIST: known names, comma-separated; splay joins them.
std::vector<Policy> comparePolicies(const std::string& text) {
  std::array<bool, POLICY_COUNT> asked{};
  asked[policyIndex(Policy::splay)] = true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma - start);
    const std::optional<Policy> policy = policyNamed(name);
    if (!policy)
      refuse("--compare-policies",
             "policy names from splay, frozen, balanced, linear, list and tss, comma-separated",
             text);
    asked[policyIndex(*policy)] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<Policy> policies;
  for (Policy policy : ALL_POLICIES) {
    if (asked[policyIndex(policy)]) policies.push_back(policy);
  }
  return policies;
}

void defineOptions(Definitions& d) {
  CLI::App& app = d.app;
  RunOptions& o = d.options;
  // Unknown arguments are collected and the first one is reported by name.
  app.allow_extras();
  // A flag takes no value: "--verify=no" is refused, not read as "off".
  app.option_defaults()->disable_flag_override();
  app.get_formatter()->column_width(HELP_COLUMN);
  app.set_help_flag("-h,--help", "show this text and exit");
  app.set_version_flag("--version", versionText(),
                       "show the version and default rule capacity and exit");
  addPath(app, "-C", "DIR",
          "run as if started in DIR; the other relative\n"
          "paths are taken from there",
          o.workDir);
  addPath(app, "--filters", "FILE", "the filter set (default MyFilters.txt)", o.filtersPath);
  addPath(app, "--trace", "FILE", "the packet trace (default MyFilters_trace.txt)", o.tracePath);
  addPath(app, "--updates", "FILE",
          "read packets and rule updates from FILE instead\n"
          "of a trace: a packet, '+ ' and a filter line, or\n"
          "'- ID' a line",
          o.updatesPath);
  addPath(app, "--out", "DIR",
          "write every output file into DIR, created if\n"
          "missing (default: the working directory)",
          o.outDir);
  addPath(app, "--summary-json", "FILE",
          "write every figure of the run and its metadata\n"
          "to FILE as one JSON document (its folder is\n"
          "created if missing)",
          o.summaryJsonPath);
  addChoice(app, "--display",
            "full (default) or none: none leaves\n"
            "displayFile.txt empty",
            "full", "none", o.display);
  addChoice(app, "--console",
            "full (default) or summary: summary leaves out\n"
            "the per-packet lines and the per-node lines of\n"
            "the repetition reports",
            "full", "summary", o.consoleDetail);
  addCapacity(app, o);
  app.add_flag_callback(
      "--no-pause", [&o] { o.pause = false; }, "write the closing prompt, do not wait for a key");
  app.add_flag("--progress", o.progress,
               "show progress on standard error: a live line on\n"
               "a terminal, a plain line every few seconds\n"
               "otherwise");
  app.add_flag("--verify", o.verify,
               "check every packet's rule against a first-match\n"
               "scan of the rules; a mismatch makes the exit\n"
               "status 1");
  app.add_flag("--compare", o.compare,
               "after the run, classify the trace again with\n"
               "each policy alone, from its own fresh build: the\n"
               "splaying, frozen and balanced trees, a linear\n"
               "scan, a self-adjusting rule list and tuple space\n"
               "search; compare their visits and times; a\n"
               "difference in a packet's rule makes the exit\n"
               "status 1");
  addValue(app, "--compare-rounds", "R",
           "with --compare: R rounds (1 to " + std::to_string(MAX_COMPARE_ROUNDS) + ", default " +
               std::to_string(DEFAULT_COMPARE_ROUNDS) +
               "),\n"
               "each policy alone in every round, the order\n"
               "rotated by one place a round",
           [&o](const std::string& text) { o.compareRounds = compareRounds(text); });
  addValue(app, "--compare-policies", "LIST",
           "with --compare: the policies to run, comma-\n"
           "separated, from splay, frozen, balanced, linear,\n"
           "list and tss (default all; splay always runs)",
           [&o](const std::string& text) { o.comparePolicies = comparePolicies(text); });
  addPath(app, "--packets-csv", "FILE",
          "write one CSV line per packet: its rule, visits\n"
          "per field, rotations and time",
          o.packetsCsvPath);
  addChoice(app, "--rule-order",
            "prefix (default): longer combined prefixes first;\n"
            "file: the filter file's order",
            "prefix", "file", o.prefixOrder);
  app.footer("A set of more than " + std::to_string(DEFAULT_MAX_RULES) +
             " rules runs with --max-rules fit, as ClassBench's sets of\n"
             "1K to 100K rules do; at 10K rules and more the display takes 100 KB and\n"
             "more a packet, so a batch run leaves it out:\n"
             "  splaycls --filters acl1_100K/MyFilters.txt --trace acl1_100K/MyFilters_trace.txt\n"
             "           --max-rules fit --display none --console summary --out runs/acl1_100K\n"
             "Options take their value as the next argument or after '=' (--out=run1).\n"
             "Exit status: 0 done, 1 an input or output file failed or --verify or\n"
             "--compare found a mismatch, 2 bad options.\n"
             "The manual is README.md and the pages of docs/ in the source tree; every\n"
             "option, exit status and input error is in docs/running.md.");
}

// The library names the option before a colon ("--out: 1 required DIR
// missing"), and a flag given a value by its name without dashes
// ("verify was given a disallowed flag override").
std::string mismatchMessage(const std::string& what) {
  const std::string flagValue = " was given a disallowed flag override";
  if (const auto at = what.find(flagValue); at != std::string::npos)
    return "option '--" + what.substr(0, at) + "' takes no value";
  const auto colon = what.find(':');
  if (colon == std::string::npos) return what;
  return "option '" + what.substr(0, colon) + "' needs a value";
}

std::string unexpectedMessage(const std::string& arg) {
  if (arg.rfind('-', 0) != 0) return "unexpected argument '" + arg + "'";
  return "unknown option '" + arg.substr(0, arg.find('=')) + "'";
}

// "--trace=" with nothing after the '=': the library would take the next
// argument as the value.  Returns the message for the first one.
std::string emptyValue(const CLI::App& app, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (!arg.starts_with("--") || !arg.ends_with('=')) continue;
    const std::string name = arg.substr(0, arg.size() - 1);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option != nullptr && !option->get_type_name().empty())
      return "option '" + name + "' needs a value";
  }
  return "";
}

// Options that cannot go together, or "".
std::string excludedOptions(const CLI::App& app) {
  if (app.count("--updates") == 0) return "";
  if (app.count("--trace") != 0)
    return "options '--trace' and '--updates' exclude each other: the update stream holds the "
           "packets";
  return "";
}

// The comparison's own options mean nothing without it: refused rather
// than ignored, so that a run never passes for one it was not.
std::string comparisonOptionAlone(const CLI::App& app, const RunOptions& options) {
  if (options.compare) return "";
  for (const char* name : {"--compare-rounds", "--compare-policies"}) {
    if (app.count(name) != 0) return std::string("option '") + name + "' needs --compare";
  }
  return "";
}

int refuseCommandLine(std::ostream& err, const std::string& message) {
  err << PROGRAM << ": " << message << "\n"
      << usageLine() << "\nRun '" << PROGRAM << " --help' for the options.\n";
  return EXIT_BAD_OPTIONS;
}

// Why the input cannot be read, or "" when it can.  Asked without opening
// it: opening a named pipe would wait for its writer.
std::string unreadable(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::strerror(EISDIR);
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

// Outputs that can never be what they must be, and outputs named as
// inputs, reports or each other.
std::optional<int> checkOutputs(const RunOptions& options, std::ostream& err) {
  const OutputPlan plan = planOutputs(outputNames(options));
  if (const auto why = unfitOutput(plan)) return refuseCommandLine(err, *why);
  if (const auto clash = clashOfNames(plan)) return refuseCommandLine(err, *clash);
  return std::nullopt;
}

std::optional<int> checkInputs(const RunOptions& options, std::ostream& err) {
  const char* const source = options.updatesPath.empty() ? "trace" : "update stream";
  for (const auto& [what, path] :
       {std::pair{"filter file", &options.filtersPath}, {source, &packetSource(options)}}) {
    if (const std::string why = unreadable(*path); !why.empty()) {
      err << PROGRAM << ": cannot read the " << what << " '" << *path << "': " << why << "\n";
      return EXIT_BAD_INPUT;
    }
  }
  return std::nullopt;
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err) {
  Definitions d;
  defineOptions(d);
  CommandLine line;
  std::string error = emptyValue(d.app, argc, argv);
  try {
    if (error.empty()) d.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << helpText();
    line.exitStatus = 0;
    return line;
  } catch (const CLI::CallForVersion&) {
    out << versionText() << "\n";
    line.exitStatus = 0;
    return line;
  } catch (const CLI::ArgumentMismatch& e) {
    error = mismatchMessage(e.what());
  } catch (const CLI::ParseError& e) {
    error = e.what();
  }
  if (error.empty() && !d.app.remaining().empty())
    error = unexpectedMessage(d.app.remaining().front());
  if (error.empty()) error = excludedOptions(d.app);
  if (error.empty()) error = comparisonOptionAlone(d.app, d.options);
  if (!error.empty()) {
    line.exitStatus = refuseCommandLine(err, error);
    return line;
  }
  line.options = d.options;
  return line;
}

std::optional<int> prepareRun(RunOptions& options, std::ostream& err) {
  if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0)
    return refuseCommandLine(err, "-C '" + options.workDir + "': " + std::strerror(errno));
  if (const auto status = checkOutputs(options, err)) return status;
  if (const auto status = checkInputs(options, err)) return status;
  // The run reads its inputs and writes the summary after it has entered --out.
  if (!options.outDir.empty()) {
    options.filtersPath = fs::absolute(options.filtersPath).string();
    options.tracePath = fs::absolute(options.tracePath).string();
    if (!options.updatesPath.empty())
      options.updatesPath = fs::absolute(options.updatesPath).string();
    options.outDir = fs::absolute(options.outDir).string();
  }
  if (!options.summaryJsonPath.empty())
    options.summaryJsonPath = fs::absolute(options.summaryJsonPath).string();
  if (!options.packetsCsvPath.empty())
    options.packetsCsvPath = fs::absolute(options.packetsCsvPath).string();
  return std::nullopt;
}

std::string helpText() {
  Definitions d;
  defineOptions(d);
  return d.app.help();
}

std::string usageLine() {
  Definitions d;
  defineOptions(d);
  std::string usage = std::string("usage: ") + PROGRAM;
  for (const CLI::Option* option : d.app.get_options()) {
    const std::string type = option->get_type_name();
    usage += " [" + option->get_name() + (type.empty() ? "" : " " + type) + "]";
  }
  return usage;
}

std::string versionText() {
  std::string text = std::string(PROGRAM) + " " + SPLAYCLS_VERSION;
  if (!std::string(SPLAYCLS_GIT_DESCRIBE).empty())
    text += std::string(" (git ") + SPLAYCLS_GIT_DESCRIBE + ")";
  return text + "\nbuild type " + SPLAYCLS_BUILD_TYPE + ", default rule capacity " +
         std::to_string(DEFAULT_MAX_RULES) + " (--max-rules N or fit sets it per run)\nclock " +
         clockText();
}

std::string clockText() {
  if (runClock.source == ClockSource::steadyClock) return clockSourceName(runClock.source);
  char rate[64];
  std::snprintf(rate, sizeof rate, ", %.3f MHz (%s)", runClock.ticksPerMs / 1e3,
                clockRateName(runClock.rate));
  return std::string(clockSourceName(runClock.source)) + rate;
}
