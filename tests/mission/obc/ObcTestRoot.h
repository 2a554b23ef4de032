#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "hal/linux/FixedPaths.h"
#include "platform/HostSettings.h"
#include "tests/support/BoardRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

// A run root with the simulated board, board paths resolved below it as on the host; output
// of the case captured. One per test process (settings are read once).
struct ObcTestRoot {
  ObcTestRoot() { FixedPaths::setResolver(platform::resolvePath); }
  ~ObcTestRoot() {
    FixedPaths::setResolver(nullptr);
    // The failure messages of the case were captured with the rest: show them.
    capture.stop();
    if (::testing::Test::HasFailure()) std::cout << capture.text() << std::flush;
  }

  std::string path(const std::string& boardPath) const { return board.path(boardPath); }
  std::vector<std::string> log() { return testsupport::logMessagesWithLevel(capture.text()); }
  // Occurrences of a text in the raw output (lines longer than the log buffer come in pieces).
  size_t mentions(const std::string& text) {
    std::string raw = capture.text();
    size_t n = 0;
    for (size_t at = raw.find(text); at != std::string::npos; at = raw.find(text, at + 1)) n++;
    return n;
  }
  size_t count(const std::string& line) {
    size_t n = 0;
    for (const std::string& l : log()) n += l == line ? 1 : 0;
    return n;
  }

  testsupport::BoardRunRoot board;
  testsupport::CaptureStdout capture;
};

// Waits until the predicate holds; false at the deadline.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}
