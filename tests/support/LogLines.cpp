/*
 * Turns captured, coloured log output into plain text that a test can compare. split() cuts the
 * text into lines and handles a preamble at the start of each, while the looser pattern removes
 * preambles at any position.
 */
#include "tests/support/LogLines.h"

#include <regex>

namespace testsupport {

namespace {

const std::regex PREAMBLE(R"(^\x1b\[\d+m([A-Z]+)\x1b\[0m \| \d{2}:\d{2}:\d{2}\.\d{3} \| )");
const std::regex ANY_PREAMBLE("\x1B\\[[0-9;]*m[A-Z]+\x1B\\[0m \\| [0-9:.]+ \\| ");

std::vector<std::string> split(const std::string& text, bool withLevel) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final newline adds no empty entry, but an empty line within the text is kept.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch match;
    if (std::regex_search(line, match, PREAMBLE)) {
      std::string message = match.suffix().str();
      // Group 1 is the stream name, so an ERROR line with the message "x" becomes "ERROR: x" or
      // just "x".
      line = withLevel ? match[1].str() + ": " + message : message;
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> logMessages(const std::string& text) { return split(text, false); }

std::vector<std::string> logMessagesWithLevel(const std::string& text) { return split(text, true); }

std::vector<std::string> logLines(const std::string& text) {
  std::vector<std::string> lines = logMessagesWithLevel(text);
  for (std::string& line : lines) {
    // A leading preamble has already become the level prefix, so this takes out those further in.
    line = std::regex_replace(line, ANY_PREAMBLE, "");
  }
  return lines;
}

std::string withoutPreambles(const std::string& text) {
  return std::regex_replace(text, ANY_PREAMBLE, "");
}

}  // namespace testsupport
