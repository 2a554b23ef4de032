#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The messages of captured log output: one entry per line, with the coloured preamble
// ("<colour>NAME\033[0m | hh:mm:ss.mmm | ") and the line end removed. Lines without a
// preamble are kept as they are.
std::vector<std::string> logMessages(const std::string& text);

// Same, but each entry is prefixed with the stream name and ": " ("ERROR: ...").
std::vector<std::string> logMessagesWithLevel(const std::string& text);

// As logMessagesWithLevel, for lines longer than the stream's buffer too: such a line is written
// in pieces, each with its own preamble; the pieces are joined again.
std::vector<std::string> logLines(const std::string& text);

// The text with every preamble taken out, also those in the middle of a line that spilled.
std::string withoutPreambles(const std::string& text);

}  // namespace testsupport
