/*
 * Runs the gyro handler against a simulated L3GD20H on a simulated SPI bus and compares the bytes
 * sent, the datapool values, the action replies and the events. The fixture builds the handler and
 * joins it to the chip model; a test then moves it through its modes, changes the model, runs
 * periods and looks at the outcome. Records such as wire() and events() are emptied by reading
 * them, so a call whose result is dropped clears what came before. Most order dependencies in the
 * tests come from that.
 */
#include <gtest/gtest.h>

#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "hal/devices/GyroHandlerL3GD20H.h"
#include "sim/sensors/L3gd20hModel.h"
#include "tests/support/SensorHandlerRig.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using DH = DeviceHandlerBase;

namespace {

// The first byte is register address 0x20 plus flags: 0x40 steps the address on through a
// multi-byte transfer, 0x80 marks a read. That gives 0x60 for the write and 0xE0 for the reads.
// The zeros of a read only clock the reply out.
const Bytes WRITE_DEFAULTS = {0x60, 0x0F, 0x00, 0x00, 0x40, 0x00};
const Bytes READ_ALL = {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes READ_CTRL = {0xE0, 0, 0, 0, 0, 0};

struct Sample {
  float x, y, z, temperature;
  bool xValid, yValid, zValid, temperatureValid;
};

class GyroHandlerL3GD20HTest : public SensorHandlerRig {
 protected:
  void SetUp() override {
    SensorHandlerRig::SetUp();
    auto made = std::make_unique<GyroHandlerL3GD20H>(
        HANDLER_ID, SpiSensorBench::SPI_IF_ID, SpiSensorBench::cookie(CS_LINE, 16).release(), 5000);
    // Taken before the move below, which leaves `made` empty; the tests use it for getters the
    // rig's base handler does not offer.
    gyro = made.get();
    adoptOnBus(model, std::move(made));
  }

  // Takes a snapshot of the shared pool through a view made for this call; call it again after a
  // cycle to see newer values.
  Sample sample() {
    GyroPrimaryDataset view(HANDLER_ID);
    PoolReadHelper reader(&view);
    EXPECT_EQ(reader.getReadResult(), RESULT_OK);
    return {view.angVelocX.value,          view.angVelocY.value,
            view.angVelocZ.value,          view.temperature.value,
            view.angVelocX.isDataValid(),  view.angVelocY.isDataValid(),
            view.angVelocZ.isDataValid(),  view.temperature.isDataValid()};
  }

  // Goes to normal by way of on, then drops the transfers of the way there, so that the next
  // wire() holds only what the test itself caused.
  void toNormal() {
    reachMode(HasModesIF::MODE_ON);
    reachMode(HasModesIF::MODE_NORMAL);
    wire();
  }

  void expectDeadChipCountedAndBack(sim::Fault fault);

  sim::L3gd20hModel model;
  GyroHandlerL3GD20H* gyro = nullptr;
};

TEST_F(GyroHandlerL3GD20HTest, StartUpWritesTheDefaultsChecksThemAndReadsEveryCycleInNormal) {
  sendMode(HasModesIF::MODE_ON);
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_ON, 10));
  auto transfers = bench.transfers();
  std::vector<Bytes> sent;
  for (const auto& t : transfers) sent.push_back(t.tx);
  // The read after the write is the check: the handler reports the mode on only once the registers
  // came back as written.
  EXPECT_EQ(sent, (std::vector<Bytes>{WRITE_DEFAULTS, READ_ALL}));
  EXPECT_TRUE(bench.framedByChipSelects(transfers, CS_LINE));
  for (const auto& t : transfers) {
    EXPECT_EQ(t.settings.mode, spi::MODE_3);
    EXPECT_EQ(t.settings.speedHz, 976000u);
  }
  EXPECT_EQ(model.ctrl(), L3GD20H::DEFAULT_CTRL);
  auto modeReplies = replies();
  ASSERT_EQ(modeReplies.size(), 1u);
  EXPECT_EQ(modeReplies[0].id, ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}).size(), 0u);

  // On: nothing is sent. Normal: one read of everything per period.
  cycle(2);
  EXPECT_TRUE(wire().empty());
  reachMode(HasModesIF::MODE_NORMAL);
  wire();
  cycle(3);
  EXPECT_EQ(wire(), (std::vector<Bytes>(3, READ_ALL)));
}

TEST_F(GyroHandlerL3GD20HTest, RawReadingsBecomeRatesWithinLimitsAndTemperature) {
  // At 0.00875 per count, 1000 counts give 8.75. The limit lies at 245: 27999 counts (244.99)
  // pass, -28000 (-245) do not, nor does 0x7FFF (about 286.7). Validity is kept for each axis by
  // itself. The temperature count is subtracted from 25: 0x05 gives 20, and 0xFB, which is -5,
  // gives 30.
  struct Case {
    std::array<int16_t, 3> counts;
    uint8_t outTemp;
    Sample expected;
  };
  // Each row follows the one before: an axis out of limits keeps the value of the row above.
  const Case cases[] = {
      {{1000, -1000, 0}, 0x00, {8.75f, -8.75f, 0.0f, 25.0f, true, true, true, true}},
      {{0x7FFF, 200, -200}, 0x05, {8.75f, 1.75f, -1.75f, 20.0f, false, true, true, true}},
      {{-28000, 27999, 1}, 0xFB, {8.75f, 244.99f, 0.00875f, 30.0f, false, true, true, true}},
      {{-27999, -32768, 2}, 0x80, {-244.99f, 244.99f, 0.0175f, -103.0f, true, false, true, true}},
  };
  toNormal();
  for (const Case& c : cases) {
    model.setRateCounts(c.counts);
    model.registers().set(L3GD20H::OUT_TEMP, c.outTemp);
    cycle();
    Sample s = sample();
    Sample e = c.expected;
    EXPECT_NEAR(s.x, e.x, 0.01f);
    EXPECT_NEAR(s.y, e.y, 0.01f);
    // Tighter than for x and y, since z also tests single counts: 1 and 2 counts are only 0.00875
    // apart, which a tolerance of 0.01 could not tell from each other.
    EXPECT_NEAR(s.z, e.z, 0.0001f);
    EXPECT_FLOAT_EQ(s.temperature, e.temperature);
    EXPECT_EQ(s.xValid, e.xValid) << c.counts[0];
    EXPECT_EQ(s.yValid, e.yValid) << c.counts[1];
    EXPECT_EQ(s.zValid, e.zValid);
    EXPECT_EQ(s.temperatureValid, e.temperatureValid);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(GyroHandlerL3GD20HTest, ControlRegistersFromTheGroundSetTheSensitivity) {
  toNormal();
  // Bits 0x30 of the fourth register choose the factor; 0x60 and 0x70 share 0.07. The last row
  // returns to the default 0x40, so the next step starts from the start-up settings.
  const struct {
    uint8_t ctrl4;
    float sensitivity;
  } cases[] = {{0x50, 0.0175f}, {0x60, 0.07f}, {0x70, 0.07f}, {0x40, 0.00875f}};
  for (const auto& c : cases) {
    Bytes ctrl = {0x0F, 0x00, 0x00, c.ctrl4, 0x00};
    sendAction(L3GD20H::WRITE_CTRL, ctrl);
    cycle();
    Bytes expected = {0x60};
    expected.insert(expected.end(), ctrl.begin(), ctrl.end());
    // The command takes the place of that period's normal read, so the write is the only transfer.
    EXPECT_EQ(wire(), (std::vector<Bytes>{expected}));
    EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionSent(L3GD20H::WRITE_CTRL),
                                                        actionDone(L3GD20H::WRITE_CTRL)}));
    EXPECT_FLOAT_EQ(gyro->getSensitivity(), c.sensitivity);
    model.setRateCounts({100, 0, 0});
    cycle();
    // Shows that the new factor reaches the data and not just the getter: 100 counts give 1.75
    // with 0x50 but 7.0 with 0x60.
    EXPECT_NEAR(sample().x, 100 * c.sensitivity, 1e-4f);
    wire();
  }
  // Command 2 reads the control registers back.
  sendAction(L3GD20H::READ_CTRL);
  cycle();
  EXPECT_EQ(wire(), (std::vector<Bytes>{READ_CTRL}));
  EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionSent(L3GD20H::READ_CTRL),
                                                        actionDone(L3GD20H::READ_CTRL)}));
}

TEST_F(GyroHandlerL3GD20HTest, BadCommandParametersAreRefusedBeforeAnythingIsSent) {
  toNormal();
  // The command takes exactly five bytes; the rows offer four, none and six.
  const struct {
    DeviceCommandId id;
    Bytes data;
    ReturnCode code;
  } cases[] = {
      {L3GD20H::WRITE_CTRL, {0x0F, 0x00, 0x00, 0x50}, DH::INVALID_COMMAND_PARAMETER},
      {L3GD20H::WRITE_CTRL, {}, DH::INVALID_COMMAND_PARAMETER},
      {L3GD20H::WRITE_CTRL, {0x0F, 0x00, 0x00, 0x50, 0x00, 0x00}, DH::INVALID_COMMAND_PARAMETER},
  };
  for (const auto& c : cases) {
    sendAction(c.id, c.data);
    cycle();
    EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionRefused(c.id, c.code)}));
    // Only the normal read went out; the copies and sensitivity stay.
    EXPECT_EQ(wire(), (std::vector<Bytes>{READ_ALL}));
    // Two of the refused rows carry 0x50 as fourth byte, which would have given 0.0175. The
    // unchanged factor shows that nothing was taken over from them.
    EXPECT_FLOAT_EQ(gyro->getSensitivity(), 0.00875f);
  }
  EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}).empty());
}

TEST_F(GyroHandlerL3GD20HTest, WrongReadBackKeepsTheStartUpFromCompletingAndChangesNoData) {
  // Control register 3 of this chip is stuck at 0x08.
  model.registers().set(0x22, 0x08);
  // Without this the start-up write would put the default 0x00 back and the read-back would match.
  model.registers().setReadOnly(0x22);
  model.setRateCounts({1000, 1000, 1000});
  sendMode(HasModesIF::MODE_ON);
  cycle(10);
  EXPECT_NE(currentMode(), HasModesIF::MODE_ON);
  auto failures = eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED});
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures[0].p1, DH::DEVICE_REPLY_MISMATCH);
  EXPECT_EQ(failures[0].p2, L3GD20H::READ_ALL);
  Sample s = sample();
  EXPECT_FALSE(s.xValid);
  // The chip offers 1000 counts, which would read as 8.75; the zero proves that a reply with
  // mismatching registers is dropped as a whole, readings included.
  EXPECT_FLOAT_EQ(s.x, 0.0f);
  EXPECT_FALSE(s.temperatureValid);
  // The transition time-out ends the start-up.
  cycleAfterMs(5001);
  cycle(2);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_OFF);
  auto modeReplies = replies();
  ASSERT_FALSE(modeReplies.empty());
  EXPECT_EQ(modeReplies.back().id, ModeMessage::MODE_REPLY_WRONG_MODE);
  EXPECT_FALSE(eventsOf({HasModesIF::MODE_TRANSITION_FAILED}).empty());
}

TEST_F(GyroHandlerL3GD20HTest, MismatchingReadBackOfCommand2IsRefused) {
  toNormal();
  // The chip lost control register 1 while running.
  model.registers().set(0x20, 0x00);
  // Only the chip's side was changed, so the handler still expects 0x0F in this register and must
  // notice the difference.
  sendAction(L3GD20H::READ_CTRL);
  cycle();
  EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{
                actionSent(L3GD20H::READ_CTRL),
                actionFailed(L3GD20H::READ_CTRL, DH::DEVICE_REPLY_MISMATCH)}));
  auto failures = eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED});
  // Just one period has run since the register was lost, and the command used it, so no normal
  // read could add a failure of its own.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], (SeenEvent{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                    DH::DEVICE_REPLY_MISMATCH, L3GD20H::READ_CTRL}));
}

// A dead chip (data line idle high, or stuck low) gives no measurement: every read is refused as
// invalid, the set goes invalid, the eleventh within ten seconds starts a recovery, and the
// data come back with the chip.
void GyroHandlerL3GD20HTest::expectDeadChipCountedAndBack(sim::Fault fault) {
  toNormal();
  model.setRateCounts({400, 0, 0});
  cycle();
  ASSERT_TRUE(sample().xValid);
  // The eleventh invalid reply within ten seconds starts the recovery.
  auto seen = runDeadChip(model, fault, DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, 11);
  // The eleven refused replies and, after them, the event of the recovery they set off.
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[0], (SeenEvent{DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED,
                                DH::DEVICE_REPLY_INVALID, L3GD20H::READ_ALL}));
  Sample dead = sample();
  EXPECT_FALSE(dead.xValid);
  EXPECT_FALSE(dead.temperatureValid);
  // 400 counts at 0.00875: the last good value stays in the pool and only its validity is
  // withdrawn, so readers have to look at the flag.
  EXPECT_NEAR(dead.x, 3.5f, 1e-4f);
  model.setFault(sim::Fault::NONE);
  model.setRateCounts({800, 0, 0});
  // Without an assembly the isolation recovers the chip itself: off, on, back to normal.
  ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_NORMAL));
  cycle();
  // 800 counts give 7.0, twice the value kept during the fault, so this can only be a fresh
  // reading.
  EXPECT_NEAR(sample().x, 7.0f, 1e-4f);
  EXPECT_TRUE(sample().xValid);
  EXPECT_TRUE(sample().temperatureValid);
}

TEST_F(GyroHandlerL3GD20HTest, SilentChipMakesTheSetInvalidIsCountedAndRecoversWhenBack) {
  expectDeadChipCountedAndBack(sim::Fault::SILENT);
}

TEST_F(GyroHandlerL3GD20HTest, ChipStuckLowMakesTheSetInvalidIsCountedAndRecoversWhenBack) {
  expectDeadChipCountedAndBack(sim::Fault::STUCK_LOW);
}

// The control register copies change only with a write the chip took: a write whose transfer
// failed leaves them (and the sensitivity) as the chip holds them, so the reads go on.
TEST_F(GyroHandlerL3GD20HTest, FailedControlWriteKeepsTheCopiesAndAGoodOneChangesThem) {
  toNormal();
  // The fourth byte 0x60 stands for a factor of 0.07, which keeps a wrongly adopted copy apart
  // from the default 0.00875.
  const Bytes ctrl = {0x0F, 0x00, 0x00, 0x60, 0x00};
  bench.bus->failTransfers(true);
  sendAction(L3GD20H::WRITE_CTRL, ctrl);
  cycle();
  bench.bus->failTransfers(false);
  // Drops the replies to the failed command, so that the later comparison sees those of the second
  // one alone.
  actionReplies();
  EXPECT_FLOAT_EQ(gyro->getSensitivity(), 0.00875f);
  model.setRateCounts({100, 0, 0});
  cycle(2);
  // 0.875 if the old factor is still in use, 7.0 if the handler had taken over the write that
  // failed.
  EXPECT_NEAR(sample().x, 100 * 0.00875f, 1e-4f);
  EXPECT_TRUE(sample().xValid);
  // Clears the send failure as well, so the check at the end covers the successful write only.
  events();

  sendAction(L3GD20H::WRITE_CTRL, ctrl);
  cycle();
  EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionSent(L3GD20H::WRITE_CTRL),
                                                      actionDone(L3GD20H::WRITE_CTRL)}));
  EXPECT_FLOAT_EQ(gyro->getSensitivity(), 0.07f);
  cycle();
  EXPECT_NEAR(sample().x, 100 * 0.07f, 1e-4f);
  EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED}).empty());
}

TEST_F(GyroHandlerL3GD20HTest, BrokenBusGivesSendFailuresUntilTheFailureIsolationActs) {
  toNormal();
  bench.bus->failTransfers(true);
  cycle(6);
  auto sendFailures = eventsOf({DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED,
                                DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY});
  // At least one send failure and the recovery event that follows; how many failures it takes is
  // left open.
  ASSERT_GE(sendFailures.size(), 2u);
  EXPECT_EQ(sendFailures[0], (SeenEvent{DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED,
                                        SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED, 0}));
  // Only the event ids are compared here, not the whole event values.
  EXPECT_EQ(event::getEventId(sendFailures.back().event),
            event::getEventId(DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY));
  EXPECT_EQ(handler->getHealthState(), HEALTH_RECOVERY_NEEDED);
  bench.bus->failTransfers(false);
  model.setRateCounts({8, 0, 0});
  ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_NORMAL));
  cycle();
  // 8 counts at 0.00875 make 0.07, which shows that data flow again once the bus works and the
  // recovery is over.
  EXPECT_NEAR(sample().x, 0.07f, 1e-5f);
}

}  // namespace
