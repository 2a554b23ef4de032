/*
 * Runs the LIS3MDL magnetometer handler against a simulated chip on a simulated SPI bus, from
 * identification and register setup to the alternating reads of field and temperature. Because of
 * that alternation, many tests depend on which read comes next: toNormal() leaves the field read
 * next, and tests then advance in pairs of periods to keep it so. Replies the handler refuses show
 * up as reading failures and must leave the pool values alone. As in the other sensor tests,
 * reading a record such as wire() or events() also empties it.
 */
#include <gtest/gtest.h>

#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "hal/devices/MgmLIS3MDLHandler.h"
#include "sim/sensors/Lis3mdlModel.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/SensorHandlerRig.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using DH = DeviceHandlerBase;
using Handler = MgmLIS3MDLHandler;

namespace {

// The first byte is a register address plus flags: 0x80 marks a read, 0x40 steps the address on
// through several bytes. So 0x8F reads the identity at 0x0F, 0x60 writes from 0x20 on, and 0xEE
// reads two bytes from 0x2E on.
const Bytes IDENTIFY = {0x8F, 0x00};
const Bytes SETUP = {0x60, 0xDC, 0x00, 0x00, 0x08, 0x00};
const Bytes READ_ALL = {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes READ_TEMPERATURE = {0xEE, 0x00, 0x00};

// The warnings of captured output.
std::vector<std::string> warnings(const std::string& text) {
  std::vector<std::string> kept;
  for (const std::string& line : logMessagesWithLevel(text)) {
    // With start position 0, rfind can match only at the beginning of the line, so a message that
    // merely contains the word is not kept.
    if (line.rfind("WARNING", 0) == 0) kept.push_back(line);
  }
  return kept;
}

// The field has one validity flag for its three axes together, unlike the temperature, which has
// its own.
struct Sample {
  std::array<float, 3> field;
  bool fieldValid;
  float temperature;
  bool temperatureValid;
};

class MgmLIS3MDLHandlerTest : public SensorHandlerRig {
 protected:
  void SetUp() override {
    SensorHandlerRig::SetUp();
    auto made = std::make_unique<Handler>(
        HANDLER_ID, SpiSensorBench::SPI_IF_ID, SpiSensorBench::cookie(CS_LINE, 16).release(), 5000);
    mgm = made.get();
    adoptOnBus(model, std::move(made));
  }

  Sample sample() {
    MGMLIS3MDL::MgmPrimaryDataset view(HANDLER_ID);
    PoolReadHelper reader(&view);
    EXPECT_EQ(reader.getReadResult(), RESULT_OK);
    return {{view.fieldStrengths[0], view.fieldStrengths[1], view.fieldStrengths[2]},
            view.fieldStrengths.isDataValid(),
            view.temperature.value,
            view.temperature.isDataValid()};
  }

  // Normal mode with the field read next.
  void toNormal() {
    reachMode(HasModesIF::MODE_ON);
    reachMode(HasModesIF::MODE_NORMAL);
    // Field and temperature reads take turns. If the field was read last, one more period reads
    // the temperature, which puts the field next. This needs at least one transfer on record, as
    // back() must not be called on an empty list.
    if (wire().back() == READ_ALL) cycle();
    wire();
    events();
  }

  // The field is read every second period: two periods make sure it was.
  void readBoth() { cycle(2); }

  void expectDeadChipCountedAndBack(sim::Fault fault);

  sim::Lis3mdlModel model;
  Handler* mgm = nullptr;
};

TEST_F(MgmLIS3MDLHandlerTest, StartUpIdentifiesConfiguresChecksAndThenReadsFieldAndTemperature) {
  sendMode(HasModesIF::MODE_ON);
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_ON, 10));
  auto transfers = bench.transfers();
  std::vector<Bytes> sent;
  for (const auto& t : transfers) sent.push_back(t.tx);
  // Each step waits for a good reply to the one before: identity first, then the registers, then a
  // full read to compare them.
  EXPECT_EQ(sent, (std::vector<Bytes>{IDENTIFY, SETUP, READ_ALL}));
  EXPECT_TRUE(bench.framedByChipSelects(transfers, CS_LINE));
  for (const auto& t : transfers) {
    EXPECT_EQ(t.settings.mode, spi::MODE_3);
    EXPECT_EQ(t.settings.speedHz, 976000u);
  }
  EXPECT_EQ(model.ctrl(), MGMLIS3MDL::DEFAULT_CTRL);
  auto modeReplies = replies();
  ASSERT_EQ(modeReplies.size(), 1u);
  EXPECT_EQ(modeReplies[0].id, ModeMessage::MODE_REPLY_REACHED);
  reachMode(HasModesIF::MODE_NORMAL);
  wire();
  cycle(4);
  // The transition has already used one field read, so the temperature comes first here;
  // toNormal() evens out this very case.
  EXPECT_EQ(wire(), (std::vector<Bytes>{READ_TEMPERATURE, READ_ALL, READ_TEMPERATURE, READ_ALL}));
  EXPECT_TRUE(events().empty());
}

TEST_F(MgmLIS3MDLHandlerTest, RawReadingsBecomeFieldWithinLimitsAndTemperature) {
  // 6842 counts make 100 microtesla, so 684 give 9.997. The x limit is 100 (6841 pass, 6843 do
  // not), the z limit 150 (10262 pass, 10264 do not). One axis beyond its limit makes the whole
  // field invalid, though the other axes still take their new values. Temperature is 25 plus an
  // eighth of a degree per count: -8 gives 24, 80 gives 35.
  struct Case {
    std::array<int16_t, 3> counts;
    int16_t temperatureCounts;
    Sample expected;
  };
  // Each row follows the one before: an axis out of limits keeps the value of the row above.
  const Case cases[] = {
      {{684, -684, 0}, 0, {{9.997f, -9.997f, 0.0f}, true, 25.0f, true}},
      {{-32768, 100, -100}, -8, {{9.997f, 1.4616f, -1.4616f}, false, 24.0f, true}},
      {{6841, -6841, 10262}, 80, {{99.985f, -99.985f, 149.985f}, true, 35.0f, true}},
      {{6843, 0, 10264}, 4, {{99.985f, 0.0f, 149.985f}, false, 25.5f, true}},
  };
  toNormal();
  for (const Case& c : cases) {
    model.setFieldCounts(c.counts);
    model.setTemperatureCounts(c.temperatureCounts);
    readBoth();
    Sample s = sample();
    for (size_t axis = 0; axis < 3; axis++) {
      EXPECT_NEAR(s.field[axis], c.expected.field[axis], 0.005f) << axis << " " << c.counts[axis];
    }
    EXPECT_EQ(s.fieldValid, c.expected.fieldValid) << c.counts[0];
    EXPECT_FLOAT_EQ(s.temperature, c.expected.temperature);
    EXPECT_EQ(s.temperatureValid, c.expected.temperatureValid);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(MgmLIS3MDLHandlerTest, WrongIdentityKeepsTheStartUpIdentifyingUntilTheTimeOut) {
  model.registers().set(MGMLIS3MDL::WHO_AM_I, 0x3C);
  CaptureStdout capture;
  sendMode(HasModesIF::MODE_ON);
  cycle(5);
  capture.stop();
  // Five periods but four reads, as the first period sends nothing. The setup never follows,
  // because the identity was not accepted.
  EXPECT_EQ(wire(), (std::vector<Bytes>(4, IDENTIFY)));
  // Printed once for the burst; every reply is still reported.
  auto lines = warnings(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARNING: MGMHandlerLIS3MDL::scanForReply: Device identification failed!");
  auto failures = eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED});
  ASSERT_EQ(failures.size(), 4u);
  // The second parameter of this event is the length of the refused reply: two bytes for the
  // identity.
  EXPECT_EQ(failures[0], (SeenEvent{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                                    DH::DEVICE_REPLY_INVALID, 2}));
  // Just past the 5000 ms handed to the handler in SetUp().
  cycleAfterMs(5001);
  cycle(2);
  EXPECT_EQ(currentMode(), HasModesIF::MODE_OFF);
  EXPECT_EQ(replies().back().id, ModeMessage::MODE_REPLY_WRONG_MODE);
}

TEST_F(MgmLIS3MDLHandlerTest, RegistersThatDoNotReadBackKeepTheStartUpCheckingAndChangeNoData) {
  model.registers().set(0x22, 0x03);
  // Keeps the start-up write from replacing 0x03 with the default 0x00, so the read-back goes on
  // failing.
  model.registers().setReadOnly(0x22);
  model.setFieldCounts({684, 684, 684});
  CaptureStdout capture;
  sendMode(HasModesIF::MODE_ON);
  cycle(6);
  capture.stop();
  EXPECT_EQ(wire(), (std::vector<Bytes>{IDENTIFY, SETUP, READ_ALL, READ_ALL, READ_ALL}));
  auto lines = warnings(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARNING: MGMHandlerLIS3MDL::scanForReply: Invalid registers!");
  // One for each of the three full reads, while the warning is printed only once.
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED}).size(), 3u);
  EXPECT_NE(currentMode(), HasModesIF::MODE_ON);
  Sample s = sample();
  EXPECT_FALSE(s.fieldValid);
  // 684 counts would read as 9.997; zero shows that readings from a reply with wrong registers are
  // not used.
  EXPECT_FLOAT_EQ(s.field[0], 0.0f);
}

TEST_F(MgmLIS3MDLHandlerTest, ReplyWithoutTheChipsLeadingByteChangesNoData) {
  toNormal();
  model.setFieldCounts({684, 0, 0});
  readBoth();
  ASSERT_TRUE(sample().fieldValid);
  model.setFault(sim::Fault::CORRUPT);
  model.setFieldCounts({-684, 0, 0});
  model.setTemperatureCounts(80);
  readBoth();
  auto failures = eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED});
  // One period read the field and the other the temperature, and both replies were refused.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].p1, DH::DEVICE_REPLY_INVALID);
  Sample s = sample();
  // Still the values from before the fault; the refused replies stood for about -9.997 and 35.0.
  EXPECT_NEAR(s.field[0], 9.997f, 0.005f);
  EXPECT_FLOAT_EQ(s.temperature, 25.0f);
}

TEST_F(MgmLIS3MDLHandlerTest, TemperatureSensorAndOperatingModeCommands) {
  toNormal();
  // For the temperature sensor, 1 clears bit 0x80 of the first register (0xDC to 0x5C) and 0 sets
  // it; other values are refused. The operating mode uses only the low two bits of its byte, so 7
  // acts like 3, and puts them into two registers: 3 gives 0xFC and 0x0C, 0 gives 0x9C and 0x00.
  // The change event can come with a refused command too, so it has a column of its own. The last
  // row restores the defaults.
  const struct {
    DeviceCommandId id;
    Bytes data;
    bool eventRaised;
    // Empty: refused with the code.
    Bytes sent;
    ReturnCode code;
  } cases[] = {
      {MGMLIS3MDL::TEMPERATURE_SENSOR, {1}, true, {0x20, 0x5C}, RESULT_OK},
      {MGMLIS3MDL::TEMPERATURE_SENSOR, {0}, true, {0x20, 0xDC}, RESULT_OK},
      {MGMLIS3MDL::TEMPERATURE_SENSOR, {2}, true, {}, DH::INVALID_COMMAND_PARAMETER},
      {MGMLIS3MDL::TEMPERATURE_SENSOR, {0, 0}, true, {}, DH::INVALID_COMMAND_LENGTH},
      {MGMLIS3MDL::TEMPERATURE_SENSOR, {}, false, {}, DH::INVALID_COMMAND_PARAMETER},
      {MGMLIS3MDL::OPERATING_MODE, {0}, true, {0x60, 0x9C, 0x00, 0x00, 0x00, 0x00}, RESULT_OK},
      {MGMLIS3MDL::OPERATING_MODE, {3}, true, {0x60, 0xFC, 0x00, 0x00, 0x0C, 0x00}, RESULT_OK},
      {MGMLIS3MDL::OPERATING_MODE, {7}, true, {0x60, 0xFC, 0x00, 0x00, 0x0C, 0x00}, RESULT_OK},
      {MGMLIS3MDL::OPERATING_MODE, {}, true, {}, DH::INVALID_COMMAND_LENGTH},
      {MGMLIS3MDL::SETUP, {}, false, SETUP, RESULT_OK},
  };
  // Both branches must end with the field read next, because the following row counts on it. A
  // refused command leaves its period to the field read, so one more period for the temperature is
  // enough. An accepted one uses up its period, so two more are needed.
  for (const auto& c : cases) {
    sendAction(c.id, c.data);
    cycle();
    auto raised = eventsOf({Handler::CHANGE_OF_SETUP_PARAMETER});
    EXPECT_EQ(raised.size(), c.eventRaised ? 1u : 0u) << c.id;
    if (c.sent.empty()) {
      EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionRefused(c.id, c.code)}));
      EXPECT_EQ(wire(), (std::vector<Bytes>{READ_ALL}));
      cycle();
      EXPECT_EQ(wire(), (std::vector<Bytes>{READ_TEMPERATURE}));
    } else {
      // The acknowledgement completes the command; the next read of all registers agrees.
      EXPECT_EQ(wire(), (std::vector<Bytes>{c.sent}));
      EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionSent(c.id), actionDone(c.id)}));
      cycle(2);
      EXPECT_EQ(wire(), (std::vector<Bytes>{READ_ALL, READ_TEMPERATURE}));
    }
    // The handler's copies have to equal the chip's registers after refused commands as well, or
    // the next full read would be rejected.
    EXPECT_EQ(model.ctrl(), mgm->getCtrlRegisters());
    EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                          DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY,
                          DeviceHandlerIF::DEVICE_MISSED_REPLY})
                    .empty())
        << c.id;
  }
}

// A dead chip (data line idle high, or stuck low): every read is refused as invalid (no more a
// temperature of 24.875 degrees C from an idle line), the set goes invalid, the failure isolation
// counts it, and the data come back with the chip.
void MgmLIS3MDLHandlerTest::expectDeadChipCountedAndBack(sim::Fault fault) {
  toNormal();
  model.setFieldCounts({684, 0, 0});
  readBoth();
  ASSERT_TRUE(sample().fieldValid);
  ASSERT_TRUE(sample().temperatureValid);
  // Catches the warnings the refused replies print, to keep them out of the test output.
  CaptureStdout capture;
  auto seen = runDeadChip(model, fault, DeviceHandlerIF::DEVICE_READING_REPLY_FAILED, 12);
  capture.stop();
  ASSERT_GE(seen.size(), 2u);
  // toNormal() and readBoth() left the field read next, so the first refused reply is that of the
  // full read and the second that of the temperature.
  EXPECT_EQ(seen[0], (SeenEvent{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                                DH::DEVICE_REPLY_INVALID, MGMLIS3MDL::READ_ALL_LEN}));
  EXPECT_EQ(seen[1], (SeenEvent{DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                                DH::DEVICE_REPLY_INVALID, MGMLIS3MDL::READ_TEMPERATURE_LEN}));
  Sample dead = sample();
  EXPECT_FALSE(dead.fieldValid);
  EXPECT_FALSE(dead.temperatureValid);
  model.setFault(sim::Fault::NONE);
  // Without an assembly the isolation recovers the chip itself: off, on, back to normal.
  ASSERT_TRUE(cycleUntilRecovered(HasModesIF::MODE_NORMAL));
  readBoth();
  EXPECT_TRUE(sample().fieldValid);
  EXPECT_TRUE(sample().temperatureValid);
}

TEST_F(MgmLIS3MDLHandlerTest, SilentChipMakesTheSetInvalidIsCountedAndRecoversWhenBack) {
  expectDeadChipCountedAndBack(sim::Fault::SILENT);
}

TEST_F(MgmLIS3MDLHandlerTest, ChipStuckLowMakesTheSetInvalidIsCountedAndRecoversWhenBack) {
  expectDeadChipCountedAndBack(sim::Fault::STUCK_LOW);
}

// Commands 4 and 5 change the register copies only with a write the chip took: after a failed
// transfer the reads of all registers still agree with the chip and the field stays valid.
TEST_F(MgmLIS3MDLHandlerTest, FailedRegisterWriteKeepsTheCopiesAndAGoodOneChangesThem) {
  // The second round starts in normal mode with the defaults restored by the first, and toNormal()
  // sets the order of the reads anew.
  for (DeviceCommandId id : {MGMLIS3MDL::OPERATING_MODE, MGMLIS3MDL::TEMPERATURE_SENSOR}) {
    SCOPED_TRACE(id);
    toNormal();
    const MGMLIS3MDL::CtrlRegisters before = mgm->getCtrlRegisters();
    // Both parameters differ from the defaults (mode 3 gives 0xFC, sensor value 1 gives 0x5C);
    // otherwise the check for changed copies below could not hold.
    const Bytes data = {static_cast<uint8_t>(id == MGMLIS3MDL::OPERATING_MODE ? 3 : 1)};
    bench.bus->failTransfers(true);
    sendAction(id, data);
    cycle();
    bench.bus->failTransfers(false);
    actionReplies();
    EXPECT_EQ(mgm->getCtrlRegisters(), before);
    EXPECT_EQ(model.ctrl(), before);
    // Drops the send failure just provoked, leaving the checks below with only what the later
    // reads raise.
    events();
    readBoth();
    // A full read is refused when its registers differ from the copies, so a valid field here also
    // confirms that the copies match the chip.
    EXPECT_TRUE(sample().fieldValid);
    EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED}).empty());

    sendAction(id, data);
    cycle();
    EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionSent(id), actionDone(id)}));
    EXPECT_NE(mgm->getCtrlRegisters(), before);
    EXPECT_EQ(model.ctrl(), mgm->getCtrlRegisters());
    readBoth();
    EXPECT_TRUE(sample().fieldValid);
    EXPECT_TRUE(eventsOf({DeviceHandlerIF::DEVICE_READING_REPLY_FAILED}).empty());
    // Back to the defaults for the next command.
    sendAction(MGMLIS3MDL::SETUP);
    cycle();
    actionReplies();
  }
}

}  // namespace
