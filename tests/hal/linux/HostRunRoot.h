#pragma once

#include <cstdlib>

#include "hal/linux/FixedPaths.h"
#include "platform/HostSettings.h"
#include "tests/support/RuzaProcess.h"

// A run directory of its own for the test process, with board paths resolved below it as the
// host start-up does. Settings are read once per process: one per test case.
struct HostRunRoot {
  HostRunRoot() {
    setenv("RUZA_ROOT", dir.path().c_str(), 1);
    FixedPaths::setResolver(platform::resolvePath);
  }
  ~HostRunRoot() { FixedPaths::setResolver(nullptr); }
  std::string path(const std::string& boardPath) const { return dir.path() + boardPath; }

  testsupport::RunDirectory dir;
};
