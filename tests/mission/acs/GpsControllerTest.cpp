#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "mission/startup/gpioCallbacks.h"
#include "mission/startup/gpioGroups.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"
#include "tests/mission/acs/GpsControllerRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/FakeGpsd.h"
#include "tests/support/LogLines.h"

using namespace gpstest;
using testsupport::FakeGpsd;
using testsupport::SeenEvent;

namespace {

// Passed as the altitude or speed of a TPV report to leave that value out.
constexpr double NaN = std::nan("");
const Event FIX_CHANGE = GpsHyperion::GPS_FIX_CHANGE;

// Counts lines, not occurrences: a line that holds the text twice adds one. The text may sit
// anywhere in the line, so a level prefix such as "WARNING: " need not be given.
size_t linesWith(const std::string& output, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : testsupport::logLines(output)) {
    if (line.find(text) != std::string::npos) count++;
  }
  return count;
}

class GpsController : public GpsControllerRig {
 protected:
  // gpsd has to listen before build(), because the controller opens its connection while it is
  // being initialised.
  void SetUp() override {
    GpsControllerRig::SetUp();
    ASSERT_TRUE(gpsd.start());
  }
  // Built and connected, the greeting and watch answer read.
  void connect() {
    // No cycle runs between build() and the wait below, so the watch request must already go out
    // during initialisation. Reading the three answers here lets a case count only the reports it
    // sends itself.
    build(gpsd.portText());
    ASSERT_TRUE(gpsd.waitForWatches(1));
    ASSERT_EQ(reportsAfter(3), 3u);  // VERSION, DEVICES, WATCH
  }
  // Takes the events out of the capture, so a second call returns only what was raised since. That
  // is why the first test sees 0 to 1 and later 1 to 3 alone.
  std::vector<SeenEvent> fixChanges() {
    return capture.takeOf(objects::GPS_CONTROLLER, {FIX_CHANGE});
  }
  // As a member it outlives TearDown, so the controller is destroyed while its server still
  // exists.
  FakeGpsd gpsd;
};

}  // namespace

// Fix mode 1, then a 3D fix: each change raises GPS_FIX_CHANGE with the old and the new mode;
// the no-fix report publishes its values with the whole set invalid, the fix turns it valid.
TEST_F(GpsController, PublishesFixChangesPositionAndTime) {
  connect();
  // SKY goes first because the TPV after it is judged with the satellite count already stored.
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(9, 0)));
  ASSERT_TRUE(gpsd.sendLine(
      FakeGpsd::tpv(1, "2026-12-27T09:30:00.000Z", 47.25, 8.5, 410.0, 0.5)));
  // reportsAfter() returns the number really read, so the comparison fails on a missing report and
  // also on an extra one read in the last cycle.
  ASSERT_EQ(reportsAfter(2), 2u);
  EXPECT_EQ(fixChanges(), (std::vector<SeenEvent>{{FIX_CHANGE, 0, 1}}));
  {
    // The values come from the read in the constructor. The block ends this copy, and a new one is
    // built after the next reports.
    PublishedGps gps;
    EXPECT_EQ(gps.set.fixMode.value, 1);
    EXPECT_DOUBLE_EQ(gps.set.latitude.value, 47.25);
    EXPECT_EQ(gps.set.satInView.value, 9);
    EXPECT_EQ(gps.set.satInUse.value, 0);
    EXPECT_EQ(gps.set.unixSeconds.value, 1798363800u);
    EXPECT_FALSE(gps.set.latitude.isDataValid());
    EXPECT_FALSE(gps.set.fixMode.isDataValid());
  }
  testsupport::CaptureStdout out;
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(9, 7)));
  ASSERT_TRUE(gpsd.sendLine(
      FakeGpsd::tpv(3, "2026-12-27T09:30:01.250Z", 47.5, -8.25, 412.5, 3.75)));
  ASSERT_EQ(reportsAfter(2), 2u);
  out.stop();
  EXPECT_EQ(fixChanges(), (std::vector<SeenEvent>{{FIX_CHANGE, 1, 3}}));
  {
    PublishedGps gps;
    EXPECT_EQ(gps.set.fixMode.value, 3);
    EXPECT_DOUBLE_EQ(gps.set.latitude.value, 47.5);
    EXPECT_DOUBLE_EQ(gps.set.longitude.value, -8.25);
    EXPECT_DOUBLE_EQ(gps.set.altitude.value, 412.5);
    EXPECT_DOUBLE_EQ(gps.set.speed.value, 3.75);
    EXPECT_EQ(gps.set.satInUse.value, 7);
    EXPECT_EQ(gps.set.unixSeconds.value, 1798363801u);
    EXPECT_EQ(gps.set.year.value, 2026);
    EXPECT_EQ(gps.set.month.value, 12);
    EXPECT_EQ(gps.set.day.value, 27);
    EXPECT_EQ(gps.set.hours.value, 9);
    EXPECT_EQ(gps.set.minutes.value, 30);
    EXPECT_EQ(gps.set.seconds.value, 1);
    for (PoolVariableIF* variable :
         std::initializer_list<PoolVariableIF*>{&gps.set.latitude, &gps.set.altitude,
                                                &gps.set.fixMode, &gps.set.seconds}) {
      EXPECT_TRUE(variable->isDataValid());
    }
  }
  // The clock was in 2000: set once, from the first fix, with its line.
  EXPECT_EQ(testsupport::FakeRealtimeClock::now.tv_sec, 1798363801);
  // The .250 of the report time becomes 250,000,000 ns in the clock, while the published
  // unixSeconds holds the whole seconds only.
  EXPECT_EQ(testsupport::FakeRealtimeClock::now.tv_nsec, 250000000);
  // This fix is one second later. A clock set from every fix would now read 1798363802.
  ASSERT_TRUE(gpsd.sendLine(
      FakeGpsd::tpv(3, "2026-12-27T09:30:02.000Z", 47.5, -8.25, 412.5, 3.75)));
  ASSERT_EQ(reportsAfter(1), 1u);
  EXPECT_EQ(testsupport::FakeRealtimeClock::now.tv_sec, 1798363801);
  std::string text = out.text();
  EXPECT_EQ(linesWith(text, "Setting invalid system time from GPS data directly: "
                            "Sun Dec 27 09:30:01 2026 GMT"),
            1u)
      << text;
}

// A 2D fix without a time neither ends the clock check nor changes the published time.
TEST_F(GpsController, SetsTheClockOnlyFromAReportWithATime) {
  connect();
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(5, 4)));
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(2, "", 1.0, 2.0, NaN, NaN)));
  ASSERT_EQ(reportsAfter(2), 2u);
  EXPECT_EQ(testsupport::FakeRealtimeClock::now.tv_sec, YEAR_2000);
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(2, "2026-12-27T10:00:00.000Z", 1.0, 2.0, NaN, NaN)));
  ASSERT_EQ(reportsAfter(1), 1u);
  // 10:00:00 is 1800 s after the 09:30:00 of the first test: 1798363800 + 1800.
  EXPECT_EQ(testsupport::FakeRealtimeClock::now.tv_sec, 1798365600);
  // A later report without a time keeps the published one.
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(2, "", 1.0, 2.0, NaN, NaN)));
  ASSERT_EQ(reportsAfter(1), 1u);
  EXPECT_EQ(PublishedGps().set.unixSeconds.value, 1798365600u);
  EXPECT_EQ(PublishedGps().set.hours.value, 10);
  // The result is dropped on purpose: the call only takes the fix-change events out of the
  // capture.
  fixChanges();
}

// A clock that already holds a plausible date is left alone even when it differs from GPS:
// 1798000000 is 365,600 s, a little over four days, behind the time in the report.
TEST_F(GpsController, ClockAlreadySetIsKept) {
  // Must come before the first fix is read, since that is when the clock is checked.
  testsupport::FakeRealtimeClock::now = {1798000000, 0};
  connect();
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(5, 4)));
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(3, "2026-12-27T10:00:00.000Z", 1.0, 2.0, 3.0, 0.0)));
  ASSERT_EQ(reportsAfter(2), 2u);
  EXPECT_EQ(testsupport::FakeRealtimeClock::now.tv_sec, 1798000000);
  fixChanges();
}

// One watch per connection, however many cycles run.
TEST_F(GpsController, WatchesOncePerConnection) {
  connect();
  for (int i = 0; i < 50; i++) {
    ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(1, "2026-12-27T09:30:00.000Z", 0, 0, 0, 0)));
    // Waiting for the report in each round forces at least one cycle per report, so fifty cycles
    // or more run before the counts below are checked.
    ASSERT_EQ(reportsAfter(1), 1u) << i;
  }
  EXPECT_EQ(gpsd.watchRequests(), 1u);
  EXPECT_EQ(gpsd.connections(), 1u);
  fixChanges();
}

// Twenty queued reports are read in one cycle, each published in turn: the newest stands.
TEST_F(GpsController, DrainsWhatWaitsInOneCycle) {
  connect();
  std::string burst;
  for (int i = 0; i < 20; i++) {
    char time[40];
    std::snprintf(time, sizeof(time), "2026-12-27T09:30:%02d.000Z", i);
    // Second and latitude both grow with i, so the last report (i = 19) is recognised by 29.0
    // degrees and second 19.
    burst += FakeGpsd::tpv(3, time, 10.0 + i, 20.0, 30.0, 0.0) + "\r\n";
  }
  ASSERT_TRUE(gpsd.sendRaw(burst));
  // Gives the whole burst time to reach the socket; otherwise the single cycle below could find
  // only part of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint32_t before = controller->reportCount();
  // One plain cycle instead of reportsAfter(), which would go on cycling and hide a controller
  // that reads one report at a time.
  cycle();
  EXPECT_EQ(controller->reportCount() - before, 20u);
  PublishedGps gps;
  EXPECT_DOUBLE_EQ(gps.set.latitude.value, 29.0);
  EXPECT_EQ(gps.set.seconds.value, 19);
  fixChanges();
}

// A report without altitude keeps the stored one and marks only the altitude invalid.
TEST_F(GpsController, MissingAltitudeKeepsTheOldOne) {
  connect();
  // Six satellites in use let the fix turn the set valid; without them the altitude would be
  // invalid for another reason.
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(8, 6)));
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(3, "2026-12-27T09:30:00.000Z", 1.0, 2.0, 300.0, 1.0)));
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(3, "2026-12-27T09:30:01.000Z", 1.5, 2.5, NaN, 1.5)));
  ASSERT_EQ(reportsAfter(3), 3u);
  PublishedGps gps;
  EXPECT_DOUBLE_EQ(gps.set.altitude.value, 300.0);
  EXPECT_FALSE(gps.set.altitude.isDataValid());
  // The new latitude shows that the second report was applied and not dropped as a whole.
  EXPECT_DOUBLE_EQ(gps.set.latitude.value, 1.5);
  EXPECT_TRUE(gps.set.latitude.isDataValid());
  EXPECT_TRUE(gps.set.speed.isDataValid());
  fixChanges();
}

// A 3D fix with no satellite used leaves the validity as it was.
TEST_F(GpsController, FixWithoutSatellitesKeepsValidity) {
  connect();
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(8, 0)));
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(3, "2026-12-27T09:30:00.000Z", 1.0, 2.0, 3.0, 0.0)));
  ASSERT_EQ(reportsAfter(2), 2u);
  // The set starts invalid, and a 3D fix with none of 8 satellites used does not change that.
  EXPECT_FALSE(PublishedGps().set.latitude.isDataValid());
  // With fix mode 3 still stored, a SKY report with 5 satellites used is enough to turn the set
  // valid. The next one, with 0 used, must not take it back.
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(8, 5)));
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(8, 0)));
  ASSERT_EQ(reportsAfter(2), 2u);
  EXPECT_TRUE(PublishedGps().set.latitude.isDataValid());
  fixChanges();
}

// Ten reports in a row without the mode bit warn once; one with it restarts the count.
TEST_F(GpsController, WarnsAtTheTenthReportWithoutMode) {
  connect();
  testsupport::CaptureStdout out;
  const std::string warning =
      "GPSHyperionHandler::readGpsDataFromGpsd: No mode could be read for 10 consecutive reads";
  // Starts the count from zero, whatever the reports of the connection added to it.
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(1, "2026-12-27T09:30:00.000Z", 0, 0, 0, 0)));
  for (int i = 0; i < 9; i++) ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(3, 0)));
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(1, "2026-12-27T09:30:01.000Z", 0, 0, 0, 0)));
  for (int i = 0; i < 9; i++) ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(3, 0)));
  // 1 + 9 + 1 + 9 = 20 reports, but the longest run without a mode is 9, one short of the warning.
  ASSERT_EQ(reportsAfter(20), 20u);
  EXPECT_EQ(linesWith(out.text(), warning), 0u) << out.text();
  // The run goes on from 9, so the first of these reaches ten and the last makes 21. Passing 20
  // must not warn again.
  for (int i = 0; i < 12; i++) ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(3, 0)));
  ASSERT_EQ(reportsAfter(12), 12u);
  out.stop();
  EXPECT_EQ(linesWith(out.text(), "WARNING: " + warning), 1u) << out.text();
  fixChanges();
}

// Half a report, then a second of nothing: no cycle waits for the rest.
TEST_F(GpsController, HalfAReportNeverBlocksACycle) {
  connect();
  std::string line = FakeGpsd::tpv(3, "2026-12-27T09:30:00.000Z", 5.0, 6.0, 7.0, 0.0) + "\r\n";
  // Without its line end the report is incomplete, so the controller has to keep this half until
  // the rest comes.
  ASSERT_TRUE(gpsd.sendRaw(line.substr(0, line.size() / 2)));
  double longest = 0;
  // Real time, not manual uptime: a blocking read would show only on a real clock.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    longest = std::max(longest, cycle());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(longest, 50.0);
  // An unfinished report is not an error and must not close the connection.
  EXPECT_TRUE(controller->isConnected());
  // The two halves join into exactly one report.
  ASSERT_TRUE(gpsd.sendRaw(line.substr(line.size() / 2)));
  ASSERT_EQ(reportsAfter(1), 1u);
  EXPECT_DOUBLE_EQ(PublishedGps().set.latitude.value, 5.0);
  fixChanges();
}

// gpsd goes away: the connection is closed, tried again every 5 s, and data flows once gpsd is
// back, with one watch on the new connection.
TEST_F(GpsController, ReconnectsWhenGpsdComesBack) {
  connect();
  testsupport::CaptureStdout out;
  // Kept for the second server, since the controller goes on trying the port it was given at build
  // time.
  const uint16_t port = gpsd.port();
  gpsd.stop();
  ASSERT_TRUE(cycleUntil([&] { return !controller->isConnected(); }));
  cycle();
  FakeGpsd again;
  ASSERT_TRUE(again.start(port));
  // Uptime stands still here, so these cycles fall within the 5 s wait and must not connect,
  // although a server is listening again.
  for (int i = 0; i < 5; i++) cycle();
  EXPECT_EQ(again.connections(), 0u);
  // The cycle that connects may already read the greeting: count from before it.
  const uint32_t before = controller->reportCount();
  testsupport::ManualUptime::advanceMs(5000);
  cycle();
  EXPECT_TRUE(controller->isConnected());
  ASSERT_TRUE(again.waitForWatches(1));
  ASSERT_TRUE(again.waitForClient());
  ASSERT_TRUE(again.sendLine(FakeGpsd::tpv(1, "2026-12-27T09:30:00.000Z", 0, 0, 0, 0)));
  // VERSION, DEVICES, WATCH and the report.
  EXPECT_TRUE(cycleUntil([&] { return controller->reportCount() >= before + 4; }));
  out.stop();
  EXPECT_EQ(again.watchRequests(), 1u);
  // The failure is logged when the connection is lost, not again in the cycles that follow.
  EXPECT_EQ(linesWith(out.text(), "Reading GPS data failed"), 1u) << out.text();
  fixChanges();
}

// No gpsd at start: one warning, fast cycles without it, data once it comes.
TEST_F(GpsController, StartsWithoutGpsd) {
  const uint16_t port = gpsd.port();
  gpsd.stop();
  testsupport::CaptureStdout out;
  // build() also checks that both initialisation calls succeed with nobody listening on the port.
  build(std::to_string(port));
  double longest = 0;
  for (int i = 0; i < 20; i++) {
    longest = std::max(longest, cycle());
    // Twenty steps of 1 s span several 5 s retry intervals, so the single warning below also shows
    // that failed retries stay quiet.
    testsupport::ManualUptime::advanceMs(1000);
  }
  out.stop();
  EXPECT_LT(longest, 50.0);
  EXPECT_EQ(linesWith(out.text(), "WARNING: GPSHyperionHandler::readGpsDataFromGpsd: Opening "
                                  "GPSMM Socket failed | Error "),
            1u)
      << out.text();
  FakeGpsd late;
  ASSERT_TRUE(late.start(port));
  testsupport::ManualUptime::advanceMs(5000);
  cycle();
  ASSERT_TRUE(late.waitForClient());
  ASSERT_TRUE(late.sendLine(FakeGpsd::tpv(1, "2026-12-27T09:30:00.000Z", 3, 4, 5, 6)));
  // Waits for the published value instead of a report count; each poll builds a new PublishedGps
  // to get a fresh read.
  ASSERT_TRUE(cycleUntil([&] { return PublishedGps().set.fixMode.value == 1; }));
  fixChanges();
}

// Past the no-fix time-out a no-fix report switches MODE_ON off without a word; MODE_NORMAL
// is refused until MODE_ON re-arms the time-out.
TEST_F(GpsController, NoFixTimeoutSwitchesOff) {
  connect();
  sendMode(HasModesIF::MODE_ON);
  EXPECT_EQ(reply().getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  // Drops the events of the mode command, so that whatever is captured later comes from the
  // time-out.
  capture.clear();
  // One millisecond past the limit. The mode is checked after the no-fix report below has been
  // read.
  testsupport::ManualUptime::advanceMs(GPSHyperionLinuxController::NO_FIX_TIMEOUT_MS + 1);
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(1, "2026-12-27T09:30:00.000Z", 0, 0, 0, 0)));
  ASSERT_EQ(reportsAfter(1), 1u);
  EXPECT_EQ(mode(), HasModesIF::MODE_OFF);
  EXPECT_EQ(fixChanges(), (std::vector<SeenEvent>{{FIX_CHANGE, 0, 1}}));
  // With the fix change already taken, an empty capture means that the switch to off raised no
  // event; the queue check below shows that it sent no reply either.
  EXPECT_TRUE(capture.take().empty());
  CommandMessage none;
  EXPECT_NE(commander->receiveMessage(&none), RESULT_OK);
  sendMode(HasModesIF::MODE_NORMAL);
  CommandMessage refused = reply();
  EXPECT_EQ(refused.getCommandId(), ModeMessage::MODE_REPLY_CANT_REACH);
  EXPECT_EQ(refused.getParameter(), HasModesIF::MODE_INVALID);
  sendMode(HasModesIF::MODE_ON);
  EXPECT_EQ(reply().getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  sendMode(HasModesIF::MODE_NORMAL);
  EXPECT_EQ(reply().getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(mode(), HasModesIF::MODE_NORMAL);
  capture.clear();
}

// Action 5 pulses the reset line its first byte names for the record's 100 ms; empty data and
// unknown actions are refused, and without a callback the action is not handled.
TEST_F(GpsController, ResetActionPulsesTheChosenReceiver) {
  auto& chips = platform::SimulatedGpioChips::instance();
  // The simulated chips are one shared instance, so lines left by another test are cleared before
  // the board lines are added.
  chips.reset();
  ASSERT_TRUE(platform::addBoardGpioLines());
  LinuxLibgpioIF gpio(objects::GPIO_IF);
  {
    testsupport::CaptureStdout quiet;
    ASSERT_EQ(gpioGroups::declare(&gpio, gpioGroups::ACS_BOARD), RESULT_OK);
  }
  connect();
  // Has to run before the callback is set below, as it checks the refusal without one.
  sendAction(GpsHyperion::GNSS_RESET_PULSE, {0});
  CommandMessage noCallback = reply();
  EXPECT_EQ(noCallback.getCommandId(), ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(ActionMessage::getReturnCode(&noCallback), 0x27AA);

  GnssResetArgs args{&gpio, 100};
  controller->setResetCallback(&resetGnssCallback, &args);
  struct Case {
    uint8_t byte;
    const char* line;
  };
  for (const Case& c : {Case{0, "reset_gnss_0"}, Case{1, "reset_gnss_1"}}) {
    // Leaves only the edges of the coming pulse in the change list.
    chips.clearChanges();
    sendAction(GpsHyperion::GNSS_RESET_PULSE, {c.byte});
    // reply() runs a single cycle, so the whole pulse, both edges included, is over by the time
    // the success reply is read.
    EXPECT_EQ(reply().getCommandId(), ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
    std::vector<platform::GpioLineChange> changes = chips.changes();
    ASSERT_EQ(changes.size(), 2u) << c.line;
    EXPECT_EQ(platform::BOARD_LINE_NAMES[changes[0].offset], std::string(c.line));
    // The pulse is active low: the line goes to 0, then back to 1 on the same offset.
    EXPECT_EQ(changes[0].level, 0);
    EXPECT_EQ(changes[1].offset, changes[0].offset);
    EXPECT_EQ(changes[1].level, 1);
    // 100 ms are 100,000,000 ns. Only a lower bound is checked, because the wait may run longer.
    EXPECT_GE(changes[1].timeNs - changes[0].timeNs, 100'000'000u);
    EXPECT_FALSE(PublishedGps().set.latitude.isDataValid());
  }
  chips.clearChanges();
  sendAction(GpsHyperion::GNSS_RESET_PULSE, {});
  CommandMessage empty = reply();
  EXPECT_EQ(empty.getCommandId(), ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(ActionMessage::getReturnCode(&empty), 0x3302);
  sendAction(7, {0});
  CommandMessage unknown = reply();
  EXPECT_EQ(unknown.getCommandId(), ActionMessage::ACTION_REPLY_STEP_FAILURE);
  EXPECT_EQ(ActionMessage::getReturnCode(&unknown), 0x3304);
  // Covers both refused actions, as the list was last cleared before the empty one: neither
  // touched a line.
  EXPECT_TRUE(chips.changes().empty());
}

// With the print flag each published report is printed, one item a line.
TEST_F(GpsController, PrintFlagPrintsEachReport) {
  // A clock that is already set is not changed by the fix, which makes the "C Time" line below
  // predictable: it shows this value, not the GPS time.
  testsupport::FakeRealtimeClock::now = {1798000000, 0};
  // connect() builds without the print flag, so its steps are repeated here with the flag on.
  build(gpsd.portText(), true, true);
  ASSERT_TRUE(gpsd.waitForWatches(1));
  ASSERT_EQ(reportsAfter(3), 3u);
  // Read before the capture starts, so its own printout stays out of the text while its counts, 8
  // and 6, appear in the block printed for the TPV.
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::sky(8, 6)));
  ASSERT_EQ(reportsAfter(1), 1u);
  testsupport::CaptureStdout out;
  ASSERT_TRUE(gpsd.sendLine(FakeGpsd::tpv(3, "2026-12-27T09:30:00.000Z", 47.5, 8.25, 412.5, 3.75)));
  reportsAfter(1);
  out.stop();
  const std::vector<std::string> lines = testsupport::logLines(out.text());
  const std::vector<std::string> expected = {"INFO: -- Hyperion GPS Data --",
                                             "Time: Sun Dec 27 09:30:00 2026 GMT",
                                             "Visible satellites: 8",
                                             "Satellites used: 6",
                                             "Fix (0:Not Seen|1:No Fix|2:2D|3:3D): 3",
                                             "Latitude: 47.5",
                                             "Longitude: 8.25",
                                             "Altitude(MSL): 412.5",
                                             "Speed(m/s): 3.75",
                                             "C Time: Wed Dec 23 04:26:40 2026"};
  // Other lines may come before the block, so the comparison starts at its heading.
  auto first = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(first, lines.end()) << out.text();
  // The length is cut to the lines that are left. A printout that is too short then fails the
  // comparison instead of reading past the end.
  EXPECT_EQ(std::vector<std::string>(first, first + std::min<ptrdiff_t>(expected.size(),
                                                                       lines.end() - first)),
            expected);
  fixChanges();
}
