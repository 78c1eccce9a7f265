// Fixtures of the input tests: rule and trace texts, the fields of a parsed
// rule pair as one comparable value, and a scoped change of working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "input/input.h"

namespace inputtest {

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// One filter line as the rule generator writes it: tab separated, with a
// trailing tab and the ports as "low : high".
inline std::string ruleLine(const std::string& src, const std::string& des,
                            const std::string& sp = "0 : 65535", const std::string& dp = "80 : 80",
                            const std::string& protocol = "0x06/0xFF") {
  return src + "\t" + des + "\t" + sp + "\t" + dp + "\t" + protocol + "\t0x0000/0x0000\t\n";
}

// `count` distinct valid rules, one per line.
inline std::string manyRules(std::size_t count) {
  std::string text;
  for (std::size_t k = 0; k < count; ++k) {
    std::string source = "@";
    for (std::size_t octet : {10 + k / 65536, k / 256 % 256, k % 256}) {
      source.append(std::to_string(octet)).append(".");
    }
    text += ruleLine(source + "0/24", "192.168.0.0/16");
  }
  return text;
}

// Every field the reader fills, source side then destination side.
using RuleFields = std::tuple<std::string, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, std::string, std::int32_t, std::int32_t, std::int32_t>;

inline RuleFields fieldsOf(const Rule& s, const Rule& d) {
  return {s.prefixBits,   s.prefixLen,  s.spLow,     s.spHigh, s.protocol,
          s.protocolMask, d.prefixBits, d.prefixLen, d.dpLow,  d.dpHigh};
}

inline std::vector<RuleFields> fieldsOf(const std::vector<Rule>& src,
                                        const std::vector<Rule>& des) {
  std::vector<RuleFields> all;
  for (std::size_t k = 0; k < src.size() && k < des.size(); ++k) {
    all.push_back(fieldsOf(src[k], des[k]));
  }
  return all;
}

// Makes `dir` the working directory for the lifetime of the object.
struct WorkingDirectory {
  std::filesystem::path saved = std::filesystem::current_path();
  explicit WorkingDirectory(const std::filesystem::path& dir) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
};

}  // namespace inputtest
