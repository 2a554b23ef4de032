#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "sim/framework/PtyDevice.h"
#include "sim/gnss/GpsdProcess.h"
#include "sim/gnss/Nmea.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/mission/acs/GpsControllerRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/LoopbackClient.h"

using namespace gpstest;
using testsupport::SeenEvent;

namespace {

constexpr const char* GPSD_PORT = "29471";
constexpr time_t START = 1798363800;  // 2026-12-27 09:30:00 UTC

std::atomic<uint32_t> missedDeadlines{0};
void countMissedDeadline() { missedDeadlines++; }

// Debian's gpsd in the test's own network namespace, reading NMEA the test writes on a pty at
// its own pace; the controller runs in a real 0.4 s ACS_TASK.
class GpsdController : public GpsControllerRig {
 protected:
  void SetUp() override {
    GpsControllerRig::SetUp();
    // A missing gpsd fails the test: it is a dependency of the project (install-deps.sh).
    ASSERT_FALSE(sim::gnss::GpsdProcess::executable().empty()) << "gpsd is not installed";
    std::filesystem::create_directories(root.path("/dev"));
    ASSERT_TRUE(line.open("/dev/gps0"));
    line.start();
    std::string error;
    ASSERT_TRUE(gpsd.start(GPSD_PORT, line.slaveName(), root.path("/gpsd.log"), false, 0, error))
        << error;
    ASSERT_TRUE(sim::gnss::GpsdProcess::waitUntilListening(GPSD_PORT, 5000));
  }
  void TearDown() override {
    if (task != nullptr) {
      dynamic_cast<PeriodicPosixTask*>(task)->stopForTests();
      delete task;
    }
    gpsd.stop();
    GpsControllerRig::TearDown();
  }
  void startTask() {
    build(GPSD_PORT, false);
    task = TaskFactory::singleton()->newPeriodicTask("ACS_TASK", 50, 32768, 0.4,
                                                     &countMissedDeadline);
    ASSERT_EQ(task->addComponent(controller.get()), RESULT_OK);
    ASSERT_EQ(task->start(), RESULT_OK);
  }
  // One receiver cycle of NMEA at the given second.
  void feed(int fixMode, time_t utc, double latitude) {
    sim::gnss::ReceiverState state;
    state.fixMode = fixMode;
    state.used = fixMode >= 2 ? 7 : 0;
    state.utcSeconds = utc;
    state.latitude = latitude;
    std::string cycle;
    for (const std::string& sentence : sim::gnss::cycleSentences(state)) cycle += sentence;
    ASSERT_TRUE(line.send(cycle));
  }
  // Feeds one receiver cycle of the fix mode every 300 ms until `done`; false after 20 s.
  template <class Done>
  bool feedUntil(int fixMode, double latitude, time_t& second, Done done) {
    return testsupport::waitFor(
        [&] {
          feed(fixMode, second++, latitude);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return done();
        },
        std::chrono::seconds(20));
  }
  std::vector<SeenEvent> fixChanges() {
    eventManager.performOperation(0);
    return capture.takeOf(objects::GPS_CONTROLLER, {GpsHyperion::GPS_FIX_CHANGE});
  }

  HostRunRoot root;
  sim::PtyDevice line;
  sim::gnss::GpsdProcess gpsd;
  PeriodicTaskIF* task = nullptr;
};

}  // namespace

// No fix, then a 3D fix through the real gpsd: the fix changes (0, 1) then (1, 3), the set
// shows gpsd's position, altitude, speed and satellites, the clock is set once from the first
// fix with its line, and the task never misses its deadline.
TEST_F(GpsdController, PublishesWhatGpsdMakesOfTheReceiver) {
  testsupport::CaptureStdout out;
  startTask();
  ASSERT_TRUE(testsupport::waitFor([&] { return controller->connectionCount() == 1; }));
  time_t second = START;
  // Until gpsd has seen its first no-fix cycle.
  ASSERT_TRUE(feedUntil(1, 0.0, second, [] { return PublishedGps().set.fixMode.value == 1; }));
  const time_t firstFix = second;
  // gpsd may report the fix before the cycle's time and speed: wait for the full report.
  ASSERT_TRUE(feedUntil(3, 47.5, second, [&] {
    PublishedGps gps;
    return gps.set.fixMode.value == 3 && gps.set.unixSeconds.value >= firstFix;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  out.stop();
  {
    PublishedGps gps;
    EXPECT_NEAR(gps.set.latitude.value, 47.5, 1e-6);
    EXPECT_NEAR(gps.set.longitude.value, 8.25, 1e-6);
    EXPECT_NEAR(gps.set.altitude.value, 412.5, 1e-6);
    EXPECT_NEAR(gps.set.speed.value, 3.75, 0.01);
    EXPECT_EQ(gps.set.satInUse.value, 7);
    EXPECT_EQ(gps.set.satInView.value, 8);
    EXPECT_TRUE(gps.set.latitude.isDataValid());
    EXPECT_GE(gps.set.unixSeconds.value, static_cast<uint32_t>(firstFix));
  }
  EXPECT_EQ(fixChanges(), (std::vector<SeenEvent>{{GpsHyperion::GPS_FIX_CHANGE, 0, 1},
                                                  {GpsHyperion::GPS_FIX_CHANGE, 1, 3}}));
  // Set once, from the first fix's time (the clock then runs as the fake clock: it stands).
  const time_t setTo = testsupport::FakeRealtimeClock::now.tv_sec;
  EXPECT_GE(setTo, firstFix);
  EXPECT_LT(setTo, second);
  feed(3, second++, 47.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(testsupport::FakeRealtimeClock::now.tv_sec, setTo);
  size_t clockLines = 0;
  for (const std::string& l : testsupport::logLines(out.text())) {
    if (l.find("Setting invalid system time from GPS data directly: ") != std::string::npos) {
      clockLines++;
    }
  }
  EXPECT_EQ(clockLines, 1u) << out.text();
  dynamic_cast<PeriodicPosixTask*>(task)->stopForTests();
  EXPECT_EQ(missedDeadlines.load(), 0u);
}

// Ten receiver cycles written at once, within one task period: the published time follows the
// newest, and no deadline is missed.
TEST_F(GpsdController, TenCyclesInOnePeriodPublishTheNewest) {
  testsupport::CaptureStdout quiet;
  startTask();
  ASSERT_TRUE(testsupport::waitFor([&] { return controller->connectionCount() == 1; }));
  time_t second = START;
  ASSERT_TRUE(feedUntil(3, 47.5, second, [] { return PublishedGps().set.fixMode.value == 3; }));
  for (int i = 0; i < 10; i++) feed(3, second++, 10.0 + i);
  const time_t newest = second - 1;
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return PublishedGps().set.unixSeconds.value == static_cast<uint32_t>(newest); },
      std::chrono::seconds(5)));
  EXPECT_NEAR(PublishedGps().set.latitude.value, 19.0, 1e-6);
  dynamic_cast<PeriodicPosixTask*>(task)->stopForTests();
  quiet.stop();
  EXPECT_EQ(missedDeadlines.load(), 0u);
  fixChanges();
  capture.clear();
}
