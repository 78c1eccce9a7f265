// Comparing a run's text with the expected text: durations masked, and the
// first differing line shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Labels of the time of the tree build (console and "timeFile.txt").
inline const std::vector<std::string_view> BUILD_TIME_LABELS = {
    "total time creat tree(preprosse) : ",
    "avg time creat tree(preprosse) : ",
};

// Labels of the times measured while packets are classified.
inline const std::vector<std::string_view> PACKET_TIME_LABELS = {
    "\timesearchtotall:",
    "sum time  tree allsplay: ",
    "average time  tree allsplay: ",
    "min time  tree splay: ",
    "max time  tree splay: ",
    "total time cllasifiy : ",
    "Average time cllasifiy: ",
    "max time cllasiy: ",
    "min time classifay: ",
    "total time cllasifiy+splay : ",
    "Average time cllasifiy+ splay: ",
};

// Every time label, for runs that classify packets.
inline std::vector<std::string_view> allTimeLabels() {
  std::vector<std::string_view> labels = BUILD_TIME_LABELS;
  labels.insert(labels.end(), PACKET_TIME_LABELS.begin(), PACKET_TIME_LABELS.end());
  return labels;
}

// Replaces the number written after each label by "<time>".
inline std::string maskTimes(std::string text, const std::vector<std::string_view>& labels) {
  constexpr std::string_view kNumberChars = "0123456789.e+-";
  for (std::string_view label : labels) {
    for (std::size_t at = text.find(label); at != std::string::npos;
         at = text.find(label, at + label.size())) {
      const std::size_t start = at + label.size();
      std::size_t end = start;
      while (end < text.size() && kNumberChars.find(text[end]) != std::string_view::npos) ++end;
      if (end > start) text.replace(start, end - start, "<time>");
    }
  }
  return text;
}

// "" when equal, else the first differing line of both texts.
inline std::string firstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  std::size_t line = 1;
  std::size_t lineStart = 0;
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) {
    if (expected[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
    ++i;
  }
  auto lineOf = [lineStart](const std::string& text) {
    const std::size_t end = text.find('\n', lineStart);
    return text.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
  };
  return "first difference in line " + std::to_string(line) + " (byte " + std::to_string(i) +
         ")\n  expected: \"" + lineOf(expected) + "\"\n  actual:   \"" + lineOf(actual) +
         "\"\n  sizes: expected " + std::to_string(expected.size()) + ", actual " +
         std::to_string(actual.size());
}

}  // namespace testsupport
