#include "tools/gen/options.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace gen {

namespace {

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

// Applies one option with its value; returns an error message or "".
std::string applyOption(const std::string& name, const std::string& value, GenOptions& options,
                        bool& packetsGiven) {
  if (name == "--rules") {
    const auto n = parseCount(value);
    if (!n || *n == 0 || *n > MAX_RULE_COUNT)
      return "--rules needs a whole number from 1 to " + std::to_string(MAX_RULE_COUNT) +
             ", got '" + value + "'";
    options.rules = *n;
  } else if (name == "--packets") {
    const auto n = parseCount(value);
    if (!n) return "--packets needs a whole number of 0 or more, got '" + value + "'";
    options.packets = *n;
    packetsGiven = true;
  } else if (name == "--seed") {
    const auto n = parseCount(value);
    if (!n)
      return "--seed needs a whole number from 0 to 18446744073709551615, got '" + value + "'";
    options.seed = *n;
  } else if (name == "--locality") {
    const auto locality = parseLocality(value);
    if (!locality) return "--locality needs none, low or high, got '" + value + "'";
    options.locality = *locality;
  } else if (name == "--miss") {
    const auto share = parseShare(value);
    if (!share) return "--miss needs a number from 0 to 1, got '" + value + "'";
    options.miss = *share;
  } else if (name == "--out") {
    if (value.empty()) return "--out needs a directory name";
    options.outDir = value;
  } else {
    return "unknown option '" + name + "'";
  }
  return "";
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  bool packetsGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    if (arg.rfind("--", 0) != 0) {
      parsed.error = "unexpected argument '" + arg + "'";
      return parsed;
    }
    std::string name = arg;
    std::string value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      parsed.error = "option '" + arg + "' needs a value";
      return parsed;
    }
    parsed.error = applyOption(name, value, parsed.options, packetsGiven);
    if (!parsed.error.empty()) return parsed;
  }
  if (!packetsGiven) parsed.options.packets = parsed.options.rules * DEFAULT_PACKETS_PER_RULE;
  return parsed;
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

std::string usageText() {
  return "Usage: splaycls-gen [options]\n"
         "Writes a filter set (MyFilters.txt) and a packet trace (MyFilters_trace.txt).\n"
         "\n"
         "  --rules N        number of rules (default 485)\n"
         "  --packets M      number of packets (default 10 per rule: 4850 for 485 rules)\n"
         "  --seed S         random seed, 0 to 2^64-1 (default 1); a seed always gives\n"
         "                   the same files\n"
         "  --locality L     none, low or high (default low): each header is repeated a\n"
         "                   Pareto-distributed number of times; none repeats once\n"
         "  --miss P         share of headers drawn uniformly at random, 0 to 1 (default 0);\n"
         "                   most of them match no rule\n"
         "  --out DIR        directory for the two files, created if missing (default .)\n"
         "  --help           show this text\n"
         "\n"
         "Options take their value as the next argument or after '=' (--rules=100).\n"
         "Exit status: 0 done, 1 the files could not be written, 2 bad options.\n";
}

}  // namespace gen
