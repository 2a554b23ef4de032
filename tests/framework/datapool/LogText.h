#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace testpool {

// The messages of captured log output as the code wrote them: every preamble removed, also the
// one a long line gets after it spilled, split at the line ends; empty lines are dropped.
inline std::vector<std::string> messages(const std::string& text) {
  static const std::regex preamble("\x1b\\[[0-9]+m[A-Z]+\x1b\\[0m \\| [0-9:.]{12} \\| ");
  std::string stripped = std::regex_replace(text, preamble, "");
  std::vector<std::string> lines;
  std::istringstream split(stripped);
  std::string line;
  while (std::getline(split, line)) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace testpool
