// The independent token reading of the fuzz targets: white-space separated
// tokens as the C locale's isspace() sees them.
#pragma once

#include <cctype>
#include <string>
#include <vector>

inline std::vector<std::string> tokensOf(const std::string& text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}
