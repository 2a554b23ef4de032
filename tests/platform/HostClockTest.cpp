/*
 * Sets the clock through SystemClock and compares what it reads back with gettimeofday, which
 * stands for the machine's own clock. SetUp points SystemClock at the host clock before each test.
 * A setting outlives the call that made it, so both tests end by setting the present machine time
 * again.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include "framework/core/timemanager/SystemClock.h"
#include "platform/HostClock.h"

namespace {

class HostClock : public ::testing::Test {
 protected:
  void SetUp() override { SystemClock::setRealtimeSeam(&platform::hostRealtimeClock()); }
};

}  // namespace

TEST_F(HostClock, RefusesWhatTheKernelWouldRefuse) {
  timeval machine{};
  gettimeofday(&machine, nullptr);
  const struct {
    timeval to;
    ReturnCode expected;
  } cases[] = {
      {{-1, 0}, RESULT_FAILED},
      {{8277292035, 0}, RESULT_OK},
      {{8277292036, 0}, RESULT_FAILED},
      {{253402300799, 0}, RESULT_FAILED},  // 9999-12-31 23:59:59, as a ground time code allows
  };
  // The order of the cases matters: two refused settings follow the accepted one, so the read-back
  // below also shows that a refusal leaves the earlier setting in place.
  for (const auto& c : cases) {
    EXPECT_EQ(SystemClock::setFromTimeval(c.to), c.expected) << c.to.tv_sec;
  }
  EXPECT_EQ(SystemClock::setFromCalendar({9999, 12, 31, 23, 59, 59, 0}), RESULT_FAILED);
  // The last accepted setting stands; reading it back does not overflow either.
  timeval seen{};
  ASSERT_EQ(SystemClock::readRealtime(seen), RESULT_OK);
  EXPECT_NEAR(static_cast<double>(seen.tv_sec), 8277292035.0, 60.0);
  gettimeofday(&machine, nullptr);
  ASSERT_EQ(SystemClock::setFromTimeval(machine), RESULT_OK);
}

TEST_F(HostClock, SetsOnlyAnOffset) {
  timeval machineBefore{};
  gettimeofday(&machineBefore, nullptr);
  timeval target{machineBefore.tv_sec + 86400 * 365, 250000};
  ASSERT_EQ(SystemClock::setFromTimeval(target), RESULT_OK);
  timeval seen{};
  ASSERT_EQ(SystemClock::readRealtime(seen), RESULT_OK);
  EXPECT_NEAR(static_cast<double>(seen.tv_sec), static_cast<double>(target.tv_sec), 2.0);
  timeval machineAfter{};
  gettimeofday(&machineAfter, nullptr);
  // The target lies 86400 * 365 = 31536000 s ahead, so a change to the machine's clock would far
  // exceed 60 s.
  EXPECT_LT(machineAfter.tv_sec - machineBefore.tv_sec, 60);
  timeval now{};
  gettimeofday(&now, nullptr);
  ASSERT_EQ(SystemClock::setFromTimeval(now), RESULT_OK);
}
