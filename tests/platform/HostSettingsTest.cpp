/*
 * Checks how absolute paths are placed under the root taken from RUZA_ROOT, and that they stay
 * unchanged without it. The variable has to be set or cleared before the first platform call.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/HostSettings.h"

// Settings are read once per process; each test case runs in its own process.
TEST(HostSettings, FixedPathsLiveUnderTheRunRoot) {
  setenv("RUZA_ROOT", "/tmp/run-x//", 1);
  EXPECT_EQ(platform::resolvePath("/tmp/ruza-running"), "/tmp/run-x/tmp/ruza-running");
  EXPECT_EQ(platform::resolvePath("relative/file"), "relative/file");
  char small[8];
  // The joined path has 23 characters and needs 24 bytes with its terminator, so 8 bytes are
  // refused and 64 are enough.
  EXPECT_FALSE(platform::resolvePath("/dev/spi-main", small, sizeof(small)));
  char big[64];
  ASSERT_TRUE(platform::resolvePath("/dev/spi-main", big, sizeof(big)));
  EXPECT_STREQ(big, "/tmp/run-x/dev/spi-main");
  EXPECT_STREQ(platform::settings().tcpBindAddress, "127.0.0.1");
}

TEST(HostSettings, WithoutRootPathsStandAsTheyAre) {
  unsetenv("RUZA_ROOT");
  EXPECT_EQ(platform::resolvePath("/tmp/ruza-running"), "/tmp/ruza-running");
}
