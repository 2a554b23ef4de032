/*
 * Drives the battery handler through its start-up ping, housekeeping reads, commanded actions and
 * failure recovery, and compares the bytes that reach the pack, the replies and events that come
 * back and the stored dataset values. Most tests use the real I2C interface on a simulated bus
 * with a pack simulator and step the handler by hand; one uses a scripted device and one a real
 * periodic task. Commands, replies and events pile up between looks, so a test empties them before
 * the step it wants to judge. Tests of a single command first go to MODE_ON, where no cyclic
 * housekeeping read mixes with its bytes.
 */
#include "mission/power/BpxBatteryHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "platform/SimulatedBuses.h"
#include "sim/power/BpxBatterySimulator.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/ManualUptime.h"

using namespace testsupport;

namespace {

// The simulated bus and the handler's cookie must carry the same name, or the handler would not
// reach the pack.
const char* const BUS = "/dev/i2c-kelu";
// Shared by the interface object and the handlers that use it, which refer to it by this id.
constexpr ObjectId I2C_ID = 0x49040002;

// The battery handler on the real I2C interface, with the pack simulator on the simulated bus.
class BpxBatteryTest : public DeviceHandlerRig {
 protected:
  // The seam, the bus and the pack are put in place before the handler is adopted, so that its bus
  // accesses meet the simulation and not a device file of the host.
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    platform::SimulatedI2cBus* bus = platform::SimulatedBuses::instance().addI2cBus(BUS);
    ASSERT_NE(bus, nullptr);
    pack.attachTo(*bus);
    auto made = std::make_unique<BpxBatteryHandler>(HANDLER_ID, I2C_ID, new I2cCookie(7, 100, BUS));
    made->setGoToNormalModeAfterStartUp(true);
    adopt(std::move(made));
  }
  // The rig is torn down while the simulated buses are still in place; the seam is cleared last so
  // that it does not carry over into the next test.
  void TearDown() override {
    DeviceHandlerRig::TearDown();
    devicefile::setSeam(nullptr);
  }

  Mode currentMode() {
    Mode m = 0;
    Submode s = 0;
    handler->getModeAndSubmode(&m, &s);
    return m;
  }

  // Switched on with a pack that answers: ping until the echo, then normal mode.
  void startToNormal() {
    handler->switchOnAfterTaskCreation();
    sendMode(HasModesIF::MODE_ON);
    // At most eight cycles, so a handler that never gets there fails the assertion instead of
    // looping on. Replies and events are emptied afterwards, but the pack's commands are not: a
    // test that compares them calls newCommands() first.
    for (int i = 0; i < 8 && currentMode() != HasModesIF::MODE_NORMAL; i++) cycle();
    ASSERT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
    replies();
    events();
  }

  // The commands since the previous call. The pack keeps its whole history and seenCommands marks
  // how far it has been read: with 5 recorded and a mark of 3, the last 2 are returned and the
  // mark moves to 5. Calling it without using the result discards what was sent so far.
  std::vector<std::vector<uint8_t>> newCommands() {
    auto all = pack.commands();
    std::vector<std::vector<uint8_t>> fresh(all.begin() + static_cast<long>(seenCommands),
                                            all.end());
    seenCommands = all.size();
    return fresh;
  }

  HostRunRoot root;
  I2cComIF i2c{I2C_ID};
  sim::BpxBatterySimulator pack;
  size_t seenCommands = 0;
};

using Bytes = std::vector<uint8_t>;

TEST_F(BpxBatteryTest, PingsUntilEchoedThenReadsHousekeepingEveryCycle) {
  pack.setFault(sim::Fault::SILENT);
  sendMode(HasModesIF::MODE_ON);
  cycle(4);
  EXPECT_EQ(currentMode(), DeviceHandlerIF::MODE_STARTING_UP);
  pack.setFault(sim::Fault::NONE);
  // Drops whatever was sent while the pack was silent, so that the first command seen below
  // belongs to the answering pack.
  newCommands();
  cycle(3);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
  auto sent = newCommands();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.front(), (Bytes{0x01, 0x07}));
  cycle(3);
  // Exactly one read per cycle, with no further ping in between.
  EXPECT_EQ(newCommands(), (std::vector<Bytes>(3, Bytes{0x09})));
  replies();
  events();
}

TEST_F(BpxBatteryTest, HousekeepingBytesBecomeDatasetValues) {
  sim::BpxBatterySimulator::Housekeeping hk;
  hk.chargeCurrent = 1200;
  hk.voltage = 15800;
  hk.temperatures[0] = -10;  // FF F6
  hk.temperatures[3] = 45;
  // The two different low bytes show a wrong byte order: read the other way round, the value would
  // be 0x02010000 and not 258.
  hk.rebootCounter = 258;  // 00 00 01 02
  hk.bootcause = 7;
  pack.setHousekeeping(hk);
  startToNormal();
  cycle();
  BpxBatteryHk view(HANDLER_ID);
  PoolReadHelper guard(&view);
  EXPECT_TRUE(view.battTemp1.isDataValid() && view.bootcause.isDataValid());
  EXPECT_EQ(view.chargeCurrent.value, 1200);
  EXPECT_EQ(view.battVoltage.value, 15800);
  // The simulator counts its temperatures from 0 and the set from 1, so index 0 is battTemp1 and
  // index 3 is battTemp4.
  EXPECT_EQ(view.battTemp1.value, -10);
  EXPECT_EQ(view.battTemp4.value, 45);
  EXPECT_EQ(view.rebootCounter.value, 258u);
  EXPECT_EQ(view.bootcause.value, 7);
  EXPECT_TRUE(events().empty());
}

TEST_F(BpxBatteryTest, ErrorByteAndShortReadStoreNothing) {
  startToNormal();
  // Stores one good reading with the simulator's own voltage, the 16400 expected at the end.
  cycle();
  sim::BpxBatterySimulator::Housekeeping changed;
  // A marker value: if either of the two bad readings below were stored, the voltage would come
  // out as 1.
  changed.voltage = 1;
  pack.setHousekeeping(changed);
  pack.setErrorByte(3);
  cycle();
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                     DeviceHandlerBase::DEVICE_REPORTED_ERROR, bpxBat::READ_HK}}));
  // The error byte is reset first so that only the short read is at work. That one is reported as
  // a failed request for the reply, not as a failed interpretation.
  pack.setErrorByte(0);
  pack.setShortBy(1);
  cycle();
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED}).size(), 1u);
  BpxBatteryHk view(HANDLER_ID);
  PoolReadHelper guard(&view);
  EXPECT_EQ(view.battVoltage.value, 16400);
}

TEST_F(BpxBatteryTest, CommandedPingTakesOneDataByteAndChecksTheEcho) {
  startToNormal();
  sendMode(HasModesIF::MODE_ON);
  cycle(2);
  replies();
  newCommands();
  // The pack answers 0x07 whatever it is sent, so the ping with 0x2A gets an echo that does not
  // match.
  pack.setPingEcho(0x07);
  sendAction(bpxBat::PING, {0x2A});
  cycle(2);
  EXPECT_EQ(newCommands(), (std::vector<Bytes>{{0x01, 0x2A}}));
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                     DeviceHandlerBase::REPLY_CONTENT_MISMATCH, bpxBat::PING}}));
  replies();
  pack.clearPingEcho();
  // With two data bytes neither is used: the ping goes out with 0x07, the same as at start-up. The
  // pack echoes properly again, so no event follows.
  sendAction(bpxBat::PING, {0x2A, 0x2B});
  cycle(2);
  EXPECT_EQ(newCommands(), (std::vector<Bytes>{{0x01, 0x07}}));
  EXPECT_EQ(currentMode(), HasModesIF::MODE_ON);
  replies();
  EXPECT_TRUE(events().empty());
}

TEST_F(BpxBatteryTest, RebootSendsItsExactBytesAndAsksForAHardReboot) {
  startToNormal();
  sendMode(HasModesIF::MODE_ON);
  cycle(2);
  replies();
  newCommands();
  sendAction(bpxBat::REBOOT);
  cycle(2);
  // The list is compared as a whole, so the reboot has to go out once and with nothing beside it.
  EXPECT_EQ(newCommands(), (std::vector<Bytes>{{0x04, 0x80, 0x07, 0x80, 0x07}}));
  auto reboot = eventsOf({DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT});
  ASSERT_EQ(reboot.size(), 1u);
  EXPECT_EQ(event::getSeverity(reboot[0].event), SEVERITY_HIGH);
  replies();
  events();
}

TEST_F(BpxBatteryTest, CommandsOutsideTheMapsAreRefused) {
  startToNormal();
  for (DeviceCommandId id : {bpxBat::WRITE_CONFIG, bpxBat::MAN_HEAT_ON, bpxBat::MAN_HEAT_OFF}) {
    sendAction(id, {1, 2, 3});
    cycle();
    auto got = replies();
    // The refusal is the only reply: no completion may follow it.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].p2, DeviceHandlerBase::COMMAND_NOT_IN_MAP) << id;
  }
  events();
}

TEST_F(BpxBatteryTest, ConfigurationReadFillsItsOwnSet) {
  startToNormal();
  sendAction(bpxBat::READ_CONFIG);
  cycle(2);
  replies();
  BpxBatteryCfg view(HANDLER_ID);
  PoolReadHelper guard(&view);
  EXPECT_TRUE(view.battheatHigh.isDataValid());
  // The test sets no configuration, so this is the simulator's own value.
  EXPECT_EQ(view.battheatHigh.value, 5);
  events();
}

// Each commanded command's bytes exactly as the pack's table has them, and its completion.
TEST_F(BpxBatteryTest, CommandedBytesOnTheWireAndTheirCompletion) {
  startToNormal();
  sendMode(HasModesIF::MODE_ON);
  cycle(2);
  replies();
  events();
  const struct {
    DeviceCommandId id;
    Bytes sent;
  } cases[] = {
      {bpxBat::READ_HK, {0x09}},
      {bpxBat::RESET_COUNTERS, {0x0F, 0x42}},
      {bpxBat::CONFIG_CMD, {0x11, 0x01}},
      {bpxBat::READ_CONFIG, {0x12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Forgets the previous row's bytes, so that the comparison below sees one command and nothing
    // else.
    newCommands();
    sendAction(c.id);
    cycle(2);
    EXPECT_EQ(newCommands(), std::vector<Bytes>{c.sent});
    auto got = replies();
    ASSERT_FALSE(got.empty());
    // Other replies may come before the completion, so only the last one is judged.
    EXPECT_EQ(got.back().id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  }
  // No event is expected from any row; one that did occur is printed as its own failure.
  for (const SeenEvent& e : events()) {
    ADD_FAILURE() << e;
  }
}

// Without an assembly the isolation recovers the battery itself after a reboot: off, on,
// pinged, back to normal, and the next reboot is announced again. Within the recovery window
// a second one gives the battery up: announced, switched off.
TEST_F(BpxBatteryTest, EveryRebootIsAnnouncedAndTheIsolationRecovers) {
  using Fdir = DeviceHandlerFailureIsolation;
  startToNormal();
  // Three rounds show that a recovery leaves nothing behind that would change the next one, as
  // long as the count has aged away in between.
  for (int reboot = 1; reboot <= 3; reboot++) {
    SCOPED_TRACE(reboot);
    newCommands();
    sendAction(bpxBat::REBOOT);
    cycle(2);
    // Only the first command is compared, because the handler is in normal mode and may read
    // housekeeping in the same two cycles.
    EXPECT_EQ(newCommands().front(), (Bytes{0x04, 0x80, 0x07, 0x80, 0x07}));
    EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, Fdir::FDIR_STARTS_RECOVERY})
                  .size(),
              2u);
    ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_NORMAL, 200, 100));
    // Pinged again on the way back.
    auto sent = newCommands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Bytes{0x01, 0x07}), sent.end());
    replies();
    events();
    // The recovery count ages away before the next one.
    ManualUptime::advanceMs(181'000);
    cycle();
  }
  // This reboot is recovered like the ones above, but uptime is not moved on afterwards. Its
  // recovery still counts when the next reboot comes, and that one switches the battery off.
  sendAction(bpxBat::REBOOT);
  cycle(2);
  ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_NORMAL, 200, 100));
  replies();
  events();
  sendAction(bpxBat::REBOOT);
  cycle(2);
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, Fdir::FDIR_TURNS_OFF_DEVICE}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT, 0, 0},
                                    {Fdir::FDIR_TURNS_OFF_DEVICE, 2811, 0}}));
  // Gives the switch-off time to finish: ten cycles at 200 ms.
  for (int i = 0; i < 10; i++) cycleAfterMs(200);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_OFF);
  EXPECT_EQ(handler->getHealthState(), HEALTH_FAULTY);
  replies();
  events();
}

// A housekeeping reading whose set lock is not had in time is dropped (the set keeps its last
// values) and reported with the lock's code; the next one is stored.
TEST_F(BpxBatteryTest, ReadingWhoseLockTimesOutIsDroppedAndReported) {
  sim::BpxBatterySimulator::Housekeeping hk;
  hk.voltage = 15000;
  pack.setHousekeeping(hk);
  startToNormal();
  cycle();
  // Differs from the stored 15000, so the checks can tell a dropped reading from a stored one.
  hk.voltage = 14000;
  pack.setHousekeeping(hk);
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  // The lock is held on a second thread because the handler runs on this one and has to find it
  // taken. The flag locked makes sure of that before the handler is stepped, and release ends the
  // hold; without setting it, join() would wait forever.
  std::thread holder([&] {
    MutexIF* mutex = handler->getPoolManager()->getPoolMutex();
    ASSERT_EQ(mutex->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    mutex->unlock();
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One period while the lock is held; the read failure's line is kept off the test output.
  CaptureStdout quiet;
  // The steps are called directly, so only the handler runs while the lock is held. The event
  // manager gets its turn after the holder has ended.
  for (uint8_t step = 0; step <= 4; step++) handler->performOperation(step);
  quiet.stop();
  release = true;
  holder.join();
  eventManager.performOperation(0);
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}),
            (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                     MutexIF::MUTEX_TIMEOUT, bpxBat::READ_HK}}));
  {
    BpxBatteryHk view(HANDLER_ID);
    PoolReadHelper guard(&view);
    EXPECT_EQ(view.battVoltage.value, 15000);
  }
  // With the lock free again the same 14000 is read once more and now stored.
  cycle();
  BpxBatteryHk view(HANDLER_ID);
  PoolReadHelper guard(&view);
  EXPECT_EQ(view.battVoltage.value, 14000);
  EXPECT_TRUE(view.battVoltage.isDataValid());
}

// In MODE_ON nothing is sent and the interface hands out the last reply again: it must not
// be taken as a reply nobody asked for.
TEST_F(BpxBatteryTest, OnModeSendsNothingAndRaisesNoReplyEvent) {
  startToNormal();
  sendMode(HasModesIF::MODE_ON);
  cycle(2);
  replies();
  events();
  newCommands();
  // 75 cycles at 200 ms cover 15 s of uptime, long enough for a reply wrongly taken as unrequested
  // to show up as an event.
  for (int i = 0; i < 75; i++) cycleAfterMs(200);
  EXPECT_TRUE(newCommands().empty());
  EXPECT_TRUE(events().empty());
  // The quiet spell must not have left the handler stuck: it still follows a mode command.
  sendMode(HasModesIF::MODE_NORMAL);
  cycle(2);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
  replies();
  events();
}

TEST_F(BpxBatteryTest, SilentPackStaysStartingUpUntilTheTransitionTimeout) {
  pack.setFault(sim::Fault::SILENT);
  sendMode(HasModesIF::MODE_ON);
  cycle(2);
  ASSERT_EQ(currentMode(), DeviceHandlerIF::MODE_STARTING_UP);
  // 48 cycles at 200 ms make 9.6 s, still within the transition time. Four more bring it to 10.4
  // s, so the time-out has to fall between the two.
  for (int i = 0; i < 48; i++) cycleAfterMs(200);
  EXPECT_EQ(currentMode(), DeviceHandlerIF::MODE_STARTING_UP);
  for (int i = 0; i < 4; i++) cycleAfterMs(200);
  // Only leaving the start-up mode is checked, not which mode follows.
  EXPECT_NE(currentMode(), DeviceHandlerIF::MODE_STARTING_UP);
  replies();
  events();
}

// A scripted device gives a reply of a length the I2C interface would never hand out.
class BpxBatteryScanTest : public DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    auto made = std::make_unique<BpxBatteryHandler>(HANDLER_ID, COM_IF_ID, new SimCookie(ADDRESS));
    made->setGoToNormalModeAfterStartUp(true);
    adopt(std::move(made));
  }
};

TEST_F(BpxBatteryScanTest, ShortHousekeepingReplyIsALengthMismatch) {
  // The last byte echoes the 0x07 of the start-up ping, which lets the handler get past starting
  // up.
  device.onCommand({0x01}, {{0x01, 0x00, 0x07}});
  Bytes hk(23, 0);
  hk[0] = 0x09;
  hk[9] = 0x64;
  // One byte less than the 23 of the full reply, so 22 arrive.
  device.onCommand({0x09}, {Bytes(hk.begin(), hk.end() - 1)});
  sendMode(HasModesIF::MODE_ON);
  cycle(5);
  replies();
  // Start-up may already have met the short reply. Emptying the events here leaves exactly one
  // cycle, and so one failure, to be counted.
  events();
  cycle();
  auto failed = eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].p1, DeviceHandlerBase::REPLY_LENGTH_MISMATCH);
  BpxBatteryHk view(HANDLER_ID);
  PoolReadHelper guard(&view);
  EXPECT_FALSE(view.battVoltage.isDataValid());
  // No complete reply was ever received, so the field is still at zero and invalid.
  EXPECT_EQ(view.battVoltage.value, 0);
  events();
}

// On a real 0.2 s task the handler switches itself on, pings until the echo and then reads
// the pack's housekeeping every cycle.
class BpxBatteryTaskTest : public DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    // The task runs in real time and nothing here moves the manual uptime on, so the handler's
    // countdowns need the real one.
    ManualUptime::uninstall();
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    platform::SimulatedI2cBus* bus = platform::SimulatedBuses::instance().addI2cBus(BUS);
    ASSERT_NE(bus, nullptr);
    pack.attachTo(*bus);
  }
  // Undoes SetUp in reverse: the manual uptime is back before the rig's own teardown runs, and the
  // seam goes last.
  void TearDown() override {
    ManualUptime::install(START_UPTIME_MS);
    DeviceHandlerRig::TearDown();
    devicefile::setSeam(nullptr);
  }
  HostRunRoot root;
  I2cComIF i2c{I2C_ID};
  sim::BpxBatterySimulator pack;
};

TEST_F(BpxBatteryTaskTest, SwitchesItselfOnAndReadsHousekeepingEveryPeriod) {
  sim::BpxBatterySimulator::Housekeeping hk;
  hk.temperatures[1] = -3;
  pack.setHousekeeping(hk);
  auto* battery = new BpxBatteryHandler(HANDLER_ID, I2C_ID, new I2cCookie(7, 100, BUS));
  // The rig's handler member owns the object from here on; battery is kept only to reach the
  // methods of the concrete type.
  handler.reset(battery);
  // Stands in for a mode command, as the test sends none. Both settings are made before the task
  // starts to step the handler.
  battery->switchOnAfterTaskCreation();
  battery->setGoToNormalModeAfterStartUp(true);
  ASSERT_EQ(battery->initialize(), RESULT_OK);
  FixedTimeslotTask task("I2C_PST", 50, 65536, 0.2, nullptr);
  for (uint8_t step = 0; step <= 4; step++) {
    // The five steps fall at 0, 40, 80, 120 and 160 ms of the 200 ms period.
    ASSERT_EQ(task.addPollingSlot(HANDLER_ID, battery, step * 40, step), RESULT_OK);
  }
  ASSERT_EQ(task.start(), RESULT_OK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t reads = 0;
  bool valid = false;
  // Ends early once three reads have been seen and the stored temperature is valid and right; the
  // 10 s are only the limit for a failing run.
  while (std::chrono::steady_clock::now() < deadline && (reads < 3 || !valid)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Counted afresh on each pass, because commands() returns the whole history and adding to the
    // old count would count reads twice.
    reads = 0;
    for (const auto& c : pack.commands()) reads += c == Bytes{0x09} ? 1 : 0;
    BpxBatteryHk view(HANDLER_ID);
    PoolReadHelper guard(&view);
    valid = view.battTemp2.isDataValid() && view.battTemp2.value == -3;
  }
  // The task is stopped before the final checks, so the handler no longer changes what they look
  // at.
  task.stopForTests();
  EXPECT_GE(reads, 3u);
  EXPECT_TRUE(valid);
  auto commands = pack.commands();
  ASSERT_FALSE(commands.empty());
  // The very first command on the bus has to be the ping, ahead of any housekeeping read.
  EXPECT_EQ(commands.front(), (Bytes{0x01, 0x07}));
  Mode m = 0;
  Submode s = 0;
  battery->getModeAndSubmode(&m, &s);
  EXPECT_EQ(m, HasModesIF::MODE_NORMAL);
  replies();
  events();
}

}  // namespace
