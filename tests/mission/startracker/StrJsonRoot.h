#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

// A run root whose board paths resolve below it, with the case's output captured.
struct StrJsonRoot {
  static constexpr const char* CONFIG = "/mnt/sd0/startracker/ground-config.json";

  StrJsonRoot() {
    std::filesystem::create_directories(run.path("/mnt/sd0/startracker"));
    std::filesystem::create_directories(run.path("/mnt/sd1"));
  }
  ~StrJsonRoot() {
    capture.stop();
    if (::testing::Test::HasFailure()) std::cout << capture.text() << std::flush;
  }

  std::string path(const std::string& boardPath) const { return run.path(boardPath); }
  void write(const std::string& boardPath, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(boardPath)).parent_path());
    std::ofstream(path(boardPath), std::ios::binary | std::ios::trunc) << text;
  }
  // The messages printed (all on the warning stream): a line longer than the stream's buffer
  // carries its preamble at its end, so the level is left out.
  std::vector<std::string> log() {
    std::vector<std::string> lines = testsupport::logLines(capture.text());
    for (std::string& line : lines) {
      if (line.starts_with("WARNING: ")) line.erase(0, 9);
    }
    return lines;
  }

  HostRunRoot run;
  testsupport::CaptureStdout capture;
};
