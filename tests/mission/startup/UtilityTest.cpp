/*
 * Checks two startup helpers on the host: the warning printed for a failed system call, captured
 * from stdout, and the clock check, which reads a fake real-time clock set afresh for each case.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/core/timemanager/SystemClock.h"
#include "mission/startup/utility.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FakeRealtimeClock.h"

TEST(StartupUtility, ReportSystemCallErrorNamesCodeAndText) {
  testsupport::CaptureStdout capture;
  reportSystemCallError(2, "SdCardManager::mount");
  std::string expected = std::string("SdCardManager::mount: System call failed with code 2: ") +
                         strerror(2) + "\n";
  std::string out = capture.text();
  EXPECT_NE(out.find("\x1b[35mWARNING"), std::string::npos);
  // Only the tail is compared, because the coloured WARNING prefix comes before the message; the
  // closing newline is part of the match.
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected);
}

TEST(StartupUtility, ClockInTheYear2000CountsAsNeverSet) {
  testsupport::FakeRealtimeClock clock;
  const struct {
    time_t seconds;
    bool sane;
  } cases[] = {
      {946684799, true},    // 1999-12-31 23:59:59
      {946684800, false},   // 2000-01-01 00:00:00
      {978307199, false},   // 2000-12-31 23:59:59
      {978307200, true},    // 2001-01-01
      {1767225600, true},   // 2026-01-01
  };
  // The first four cases sit one second either side of both ends of the year.
  for (const auto& c : cases) {
    clock.now = {c.seconds, 0};
    EXPECT_EQ(checkClockSanity(), c.sane) << c.seconds;
  }
}
