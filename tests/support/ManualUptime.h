#pragma once

#include <cstdint>

namespace testsupport {

// Uptime the tests move by hand, installed as the system clock's uptime source.
struct ManualUptime {
  static void install(uint64_t startMs);
  static void uninstall();
  static void advanceMs(uint64_t ms);
  static void setMs(uint64_t ms);
};

}  // namespace testsupport
