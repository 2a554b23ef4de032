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

}  // namespace testsupport
