#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "mission/startracker/ArcsecJsonParamBase.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/SdCardManager.h"
#include "platform/HostSettings.h"
#include "tests/support/BoardRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

// A run root with the simulated board, card 0 mounted and card 1 not, board paths resolved
// below it; the case's output captured from then on. One per test process.
struct StrJsonRoot {
  static constexpr const char* CONFIG = "/mnt/sd0/startracker/ground-config.json";

  // Makes the card state known before the capture starts, so the case sees its own lines only.
  struct MountedCard {
    explicit MountedCard(const testsupport::BoardRunRoot& board) {
      FixedPaths::setResolver(platform::resolvePath);
      SdCardManager::singleton();
      testsupport::BoardRunRoot::run("q7hw sd info all > " + board.path("/tmp/sd_status.txt"));
      std::filesystem::create_directories(board.path("/mnt/sd0/startracker"));
    }
    ~MountedCard() { FixedPaths::setResolver(nullptr); }
  };

  ~StrJsonRoot() {
    capture.stop();
    if (::testing::Test::HasFailure()) std::cout << capture.text() << std::flush;
  }

  std::string path(const std::string& boardPath) const { return board.path(boardPath); }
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

  testsupport::BoardRunRoot board;
  MountedCard card{board};
  testsupport::CaptureStdout capture;
};

// One object of each of the fourteen set classes, in the order of the class table.
inline std::vector<std::unique_ptr<ArcsecJsonParamBase>> everySet() {
  std::vector<std::unique_ptr<ArcsecJsonParamBase>> sets;
  sets.push_back(std::make_unique<LogLevel>());
  sets.push_back(std::make_unique<Limits>());
  sets.push_back(std::make_unique<Mounting>());
  sets.push_back(std::make_unique<Camera>());
  sets.push_back(std::make_unique<ImageProcessor>());
  sets.push_back(std::make_unique<Centroiding>());
  sets.push_back(std::make_unique<Lisa>());
  sets.push_back(std::make_unique<Matching>());
  sets.push_back(std::make_unique<Tracking>());
  sets.push_back(std::make_unique<Validation>());
  sets.push_back(std::make_unique<Algo>());
  sets.push_back(std::make_unique<Subscription>());
  sets.push_back(std::make_unique<LogSubscription>());
  sets.push_back(std::make_unique<DebugCamera>());
  return sets;
}

// A file holding every set, each of its keys with the value text given.
inline std::string everySetFile(const std::string& value) {
  const arcsecjson::ParamSet* sets[] = {&arcsecjson::LOG_LEVEL,
                                        &arcsecjson::LIMITS,
                                        &arcsecjson::MOUNTING,
                                        &arcsecjson::CAMERA,
                                        &arcsecjson::IMAGE_PROCESSOR,
                                        &arcsecjson::CENTROIDING,
                                        &arcsecjson::LISA,
                                        &arcsecjson::MATCHING,
                                        &arcsecjson::TRACKING,
                                        &arcsecjson::VALIDATION,
                                        &arcsecjson::ALGO,
                                        &arcsecjson::SUBSCRIPTION,
                                        &arcsecjson::LOG_SUBSCRIPTION,
                                        &arcsecjson::DEBUG_CAMERA};
  std::string text = R"({"properties":[)";
  for (const arcsecjson::ParamSet* set : sets) {
    if (set != sets[0]) text += ",";
    text += std::string(R"({"name":")") + set->name + R"(","fields":[)";
    for (const arcsecjson::Field& field : set->fields) {
      if (&field != set->fields.data()) text += ",";
      text += std::string(R"({"name":")") + field.key + R"(","value":")" + value + "\"}";
    }
    text += "]}";
  }
  return text + "]}";
}
