/*
 * Checks uptime reading, countdowns and calendar conversion without waiting or touching the
 * machine's clock. Uptime comes from an installable source, which the tests point at fakeUptimeMs
 * and move by assignment; passing nullptr goes back to the real one. Wall-clock reads and writes
 * go through a seam whose fake keeps its time in a static variable. Both are process-wide, so a
 * test that installs a source without the FakeUptime fixture has to remove it itself.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "framework/core/timemanager/SystemClock.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "tests/support/FakeRealtimeClock.h"

namespace {

uint32_t fakeUptimeMs = 0;
// Splits the milliseconds into the two fields: 5999 becomes 5 s and 999000 us.
bool fakeUptime(timeval& tv) {
  tv.tv_sec = fakeUptimeMs / 1000;
  tv.tv_usec = static_cast<suseconds_t>((fakeUptimeMs % 1000) * 1000);
  return true;
}
// Fails without writing to its argument, which lets a test see what the caller does with the old
// value.
bool brokenUptime(timeval&) { return false; }

using testsupport::FakeRealtimeClock;

// Fails in the manner of a system call that lacks permission: errno set and -1 returned.
int refusedWrite(const timespec*) {
  errno = EPERM;
  return -1;
}
const RealtimeClockSeam refusingSeam{FakeRealtimeClock::read, refusedWrite};

class FakeUptime : public ::testing::Test {
 protected:
  void SetUp() override { SystemClock::setUptimeSource(fakeUptime); }
  void TearDown() override { SystemClock::setUptimeSource(nullptr); }
};

class FakeRealtime : public ::testing::Test {
 protected:
  FakeRealtimeClock clock;
  // The time belongs to the class, not to the clock object, so a test sets it before depending on
  // it.
  timespec& fakeNow = FakeRealtimeClock::now;
};

}  // namespace

TEST_F(FakeUptime, CountdownRunsAndExpires) {
  fakeUptimeMs = 5000;
  UptimeCountdown countdown(1000, true);
  fakeUptimeMs = 5999;
  EXPECT_TRUE(countdown.isRunning());
  EXPECT_FALSE(countdown.isExpired());
  // Started at 5000 with 1000 ms to run: 5999 is the last running millisecond, and 6000 itself
  // already counts as expired.
  fakeUptimeMs = 6000;
  EXPECT_TRUE(countdown.isExpired());
  EXPECT_FALSE(countdown.isRunning());
  fakeUptimeMs = 6500;
  countdown.restart();
  // Expires the countdown at the very moment it was restarted. The restart at 7000 below cancels
  // this and begins a full interval.
  countdown.forceExpiry();
  EXPECT_TRUE(countdown.isExpired());
  fakeUptimeMs = 7000;
  countdown.restart();
  fakeUptimeMs = 7999;
  EXPECT_TRUE(countdown.isRunning());
  fakeUptimeMs = 8000;
  EXPECT_TRUE(countdown.isExpired());
}

TEST_F(FakeUptime, CountdownSurvivesTheUptimeWrap) {
  // Uptime source gives 4294967000 ms: build it from seconds to exercise the 32-bit cut.
  fakeUptimeMs = 4294967000u;
  UptimeCountdown countdown(1000, true);
  EXPECT_EQ(countdown.getStartMs(), 4294967000u);
  // The start lies 296 ms before the wrap at 4294967296, so the elapsed time here is 296 + 200 =
  // 496 ms. At 703 it is 999 and at 704 it reaches 1000. Comparing against start + timeout without
  // modular arithmetic would get this wrong.
  fakeUptimeMs = 200;
  EXPECT_TRUE(countdown.isRunning());
  fakeUptimeMs = 703;
  EXPECT_TRUE(countdown.isRunning());
  fakeUptimeMs = 704;
  EXPECT_TRUE(countdown.isExpired());
}

TEST_F(FakeUptime, CountdownNotStartedCountsFromZero) {
  // Without a start the reference stays 0, so the countdown expires once the uptime itself reaches
  // the timeout.
  UptimeCountdown countdown(1000, false);
  fakeUptimeMs = 999;
  EXPECT_TRUE(countdown.isRunning());
  fakeUptimeMs = 1000;
  EXPECT_TRUE(countdown.isExpired());
}

TEST(SystemClock, UptimeMsWrapsModulo32Bit) {
  SystemClock::setUptimeSource([](timeval& tv) {
    tv.tv_sec = 4294968;  // 4294968000 ms: beyond 2^32
    tv.tv_usec = 500000;
    return true;
  });
  uint32_t ms = 0;
  EXPECT_EQ(SystemClock::readUptimeMs(ms), RESULT_OK);
  // 4294968500 - 4294967296 leaves 1204.
  EXPECT_EQ(ms, static_cast<uint32_t>(4294968500ULL));
  SystemClock::setUptimeSource(nullptr);
}

TEST(SystemClock, UnreadableUptimeIsAFailure) {
  SystemClock::setUptimeSource(brokenUptime);
  timeval tv{42, 7};
  EXPECT_EQ(SystemClock::readUptime(tv), RESULT_FAILED);
  // The two readers differ on failure: readUptime leaves the caller's value alone, while
  // readUptimeMs sets it to 0.
  EXPECT_EQ(tv.tv_sec, 42);
  EXPECT_EQ(tv.tv_usec, 7);
  uint32_t ms = 99;
  EXPECT_EQ(SystemClock::readUptimeMs(ms), RESULT_FAILED);
  EXPECT_EQ(ms, 0u);
  SystemClock::setUptimeSource(nullptr);
}

TEST(SystemClock, RealUptimeIsReadable) {
  timeval tv{};
  EXPECT_EQ(SystemClock::readUptime(tv), RESULT_OK);
  EXPECT_GT(tv.tv_sec + tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
}

TEST_F(FakeRealtime, CalendarReadAndSet) {
  fakeNow = {1672531200, 500000000};
  CalendarTime cal{};
  ASSERT_EQ(SystemClock::readCalendarTime(cal), RESULT_OK);
  EXPECT_EQ(cal.year, 2023u);
  EXPECT_EQ(cal.month, 1u);
  EXPECT_EQ(cal.day, 1u);
  EXPECT_EQ(cal.hour, 0u);
  EXPECT_EQ(cal.minute, 0u);
  EXPECT_EQ(cal.second, 0u);
  EXPECT_EQ(cal.usecond, 500000u);

  // A leap day with a fraction: 123400 us must arrive in the clock as 123400000 ns.
  CalendarTime leap{2024, 2, 29, 12, 30, 45, 123400};
  ASSERT_EQ(SystemClock::setFromCalendar(leap), RESULT_OK);
  EXPECT_EQ(fakeNow.tv_sec, 1709209845);
  EXPECT_EQ(fakeNow.tv_nsec, 123400000);
}

TEST_F(FakeRealtime, ConversionsRoundTrip) {
  // The cases cover the epoch, the day after a leap day in a century year, the last second a
  // signed 32-bit count can hold, and one beyond that.
  const struct {
    CalendarTime cal;
    time_t seconds;
  } cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2000, 3, 1, 0, 0, 0, 1}, 951868800},
      {{2038, 1, 19, 3, 14, 7, 999999}, 2147483647},
      {{2100, 12, 31, 23, 59, 59, 0}, 4133980799},
  };
  for (const auto& c : cases) {
    timeval tv{};
    ASSERT_EQ(SystemClock::calendarToTimeval(c.cal, tv), RESULT_OK);
    EXPECT_EQ(tv.tv_sec, c.seconds);
    EXPECT_EQ(static_cast<uint32_t>(tv.tv_usec), c.cal.usecond);
    CalendarTime back{};
    ASSERT_EQ(SystemClock::timevalToCalendar(tv, back), RESULT_OK);
    EXPECT_EQ(back.year, c.cal.year);
    EXPECT_EQ(back.month, c.cal.month);
    EXPECT_EQ(back.day, c.cal.day);
    EXPECT_EQ(back.hour, c.cal.hour);
    EXPECT_EQ(back.minute, c.cal.minute);
    EXPECT_EQ(back.second, c.cal.second);
    EXPECT_EQ(back.usecond, c.cal.usecond);
  }
}

TEST_F(FakeRealtime, RefusedSetIsAFailure) {
  SystemClock::setRealtimeSeam(&refusingSeam);
  timeval tv{100, 0};
  EXPECT_EQ(SystemClock::setFromTimeval(tv), RESULT_FAILED);
}

TEST_F(FakeRealtime, TimesTheClockCannotHoldAreRefusedNotWrapped) {
  fakeNow = {1672531200, 0};
  // timegm fails for this one; it must not become the clock value -1 (1969).
  const CalendarTime overflowing{2147483647u + 1900u, 2147483648u, 2147483647u, 0, 0, 0, 0};
  // The year less 1900 and the month less 1 both give 2147483647, so each field still fits an int
  // and only the resulting time is too large. The sevens show that a refused conversion leaves the
  // output untouched.
  timeval tv{7, 7};
  EXPECT_EQ(SystemClock::calendarToTimeval(overflowing, tv), RESULT_FAILED);
  EXPECT_EQ(tv.tv_sec, 7);
  EXPECT_EQ(SystemClock::setFromCalendar(overflowing), RESULT_FAILED);
  EXPECT_EQ(fakeNow.tv_sec, 1672531200);
  // Fields the broken-down time cannot hold.
  EXPECT_EQ(SystemClock::calendarToTimeval({4294967295u, 1, 1, 0, 0, 0, 0}, tv), RESULT_FAILED);
  // 2147483648 hours is one more than a signed 32-bit int can hold.
  EXPECT_EQ(SystemClock::calendarToTimeval({2024, 1, 1, 2147483648u, 0, 0, 0}, tv), RESULT_FAILED);
  EXPECT_EQ(tv.tv_sec, 7);
  // The one second whose timegm result is -1 legitimately.
  ASSERT_EQ(SystemClock::calendarToTimeval({1969, 12, 31, 23, 59, 59, 0}, tv), RESULT_OK);
  EXPECT_EQ(tv.tv_sec, -1);
  // Microseconds out of range never reach the clock.
  EXPECT_EQ(SystemClock::setFromCalendar({2024, 1, 1, 0, 0, 0, 1000000}), RESULT_FAILED);
  EXPECT_EQ(SystemClock::setFromTimeval(timeval{100, -1}), RESULT_FAILED);
  // None of the refused calls moved the clock from its starting value.
  EXPECT_EQ(fakeNow.tv_sec, 1672531200);
}

TEST(SystemClock, TimeoutUptimeIsTheBootClockOrTheInstalledSource) {
  uint32_t fromFile = 0;
  uint32_t fromClock = 0;
  // The file is read first because the difference below is unsigned: a clock value smaller than
  // the file value would wrap to nearly 2^32 and fail the bound.
  ASSERT_EQ(SystemClock::readUptimeMs(fromFile), RESULT_OK);
  ASSERT_EQ(SystemClock::readTimeoutUptimeMs(fromClock), RESULT_OK);
  // The same quantity: "/proc/uptime" has hundredths of a second.
  EXPECT_LT(static_cast<uint32_t>(fromClock - fromFile), 1000u);
  fakeUptimeMs = 4242;
  SystemClock::setUptimeSource(fakeUptime);
  ASSERT_EQ(SystemClock::readTimeoutUptimeMs(fromClock), RESULT_OK);
  EXPECT_EQ(fromClock, 4242u);
  SystemClock::setUptimeSource(brokenUptime);
  EXPECT_EQ(SystemClock::readTimeoutUptimeMs(fromClock), RESULT_FAILED);
  SystemClock::setUptimeSource(nullptr);
}
