#pragma once

#include <string>

#include "hal/linux/FixedPaths.h"
#include "platform/HostSettings.h"
#include "tests/support/BoardRunRoot.h"

// The simulated board's run root (its cards, tools and status files), board paths resolved
// below it as on the host. One per test process.
struct PayloadRunRoot {
  PayloadRunRoot() { FixedPaths::setResolver(platform::resolvePath); }
  ~PayloadRunRoot() { FixedPaths::setResolver(nullptr); }
  PayloadRunRoot(const PayloadRunRoot&) = delete;
  PayloadRunRoot& operator=(const PayloadRunRoot&) = delete;
  std::string path(const std::string& boardPath) const { return board.path(boardPath); }
  testsupport::BoardRunRoot board;
};
