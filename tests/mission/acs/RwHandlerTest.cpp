/*
 * Drives the reaction wheel handler and its SPI transfer callback against simulated wheels behind
 * the board's own enable lines and chip select decoder. RwRig builds that bus; adoptWheel then
 * makes the cookie, ties it to a handler and brings it to the wanted mode, which must precede an
 * exchange. A test either sends actions and cycles the handler or calls the transfer directly, and
 * compares replies, events and pool sets with what the model saw. Faulty frames come from the
 * models, failing file calls from a seam before the simulated bus. The last test runs four
 * handlers in a timed task.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/core/ipc/MutexIF.h"
#include "framework/datapool/PoolReadHelper.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/acs/RwHandler.h"
#include "mission/acs/rwSpiCallback.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioCallbacks.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/pollingSequences.h"
#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedCsDecoder.h"
#include "platform/SimulatedGpio.h"
#include "sim/acs/ReactionWheelModel.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/BusNeighbour.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/BoardBusRig.h"
#include "tests/support/SensorHandlerRig.h"

namespace {

using namespace RwDefinitions;
using testsupport::ActionReply;
using testsupport::actionDone;
using testsupport::actionRefused;
using testsupport::actionSent;
using Bytes = std::vector<uint8_t>;
using testsupport::openDescriptors;

// The test's own CRC-16 (polynomial 0x1021, start 0xFFFF, bit by bit), low byte first.
Bytes withCrc(Bytes frame) {
  // An empty frame keeps the start value and gets FF FF appended. The single byte 0x00 gives
  // 0xE1F0, so F0 and then E1 follow it.
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : frame) {
    // The byte enters in the upper half, so the test of bit 15 below meets its highest bit first.
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; bit++) {
      // The shift is done in int; the cast drops the bit that left the 16-bit register.
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// Action data is high byte first, speed before ramp: 1000 and 10 give 00 00 03 E8 00 0A. The frame
// to the wheel has the opposite byte order, so the handler has to turn it round.
Bytes setSpeedData(int32_t speed, uint16_t ramp) {
  // Going through unsigned keeps the two's complement bits, so -1000 is split as FF FF FC 18.
  const auto u = static_cast<uint32_t>(speed);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 8),  static_cast<uint8_t>(u),
          static_cast<uint8_t>(ramp >> 8), static_cast<uint8_t>(ramp)};
}

// Looks at all eight outputs of the wheel decoder although four carry a model, so a select that
// lands on an output without a wheel counts as well.
bool anyWheelSelected() {
  for (unsigned k = 0; k < 8; k++) {
    if (platform::decoderOutputActive(platform::CsDecoder::WHEELS, k)) return true;
  }
  return false;
}

// The wheel bus as the board has it: the board's lines and decoders, the real SpiComIF of
// "/dev/spi-rw", and four wheel models powered by their enable lines.
class RwRig : public testsupport::BoardBusRig {
 protected:
  // A fatal assertion in here keeps the test body from running, so the tests can use bus and
  // models without checking them again.
  void SetUp() override {
    BoardBusRig::SetUp();
    ASSERT_NE(spiRw, nullptr);
    gpioGroups::declare(gpio, gpioGroups::REACTION_WHEELS);
    bus = platform::SimulatedBuses::instance().addSpiBus(platform::SPI_RW_DEVICE);
    ASSERT_NE(bus, nullptr);
    for (unsigned n = 0; n < 4; n++) {
      // Line names count from 1 and models from 0: models[0] hangs on enable_rw_1. The search has
      // to report one hit and fills in chip and offset.
      const std::string line = "enable_rw_" + std::to_string(n + 1);
      char chip[64]{};
      unsigned offset = 0;
      ASSERT_EQ(platform::SimulatedGpioChips::seam().ctxlessFindLine(line.c_str(), chip,
                                                                    sizeof(chip), &offset),
                1);
      const std::string chipName = chip;
      // The function outlives this loop pass, so it holds chip name and offset by value. It reads
      // the level at each call, which lets a later change of the enable line reach the model.
      models[n] = std::make_unique<sim::ReactionWheelModel>([chipName, offset] {
        return platform::SimulatedGpioChips::instance().level(chipName, offset) == 1;
      });
      // This name comes back as the device of the transfer records, by which the tests pick out
      // one wheel's traffic.
      models[n]->attachTo(*bus, "rw" + std::to_string(n + 1),
                          platform::decoderOutput(platform::CsDecoder::WHEELS, n));
    }
  }

  // Relies on the four chip select ids following each other. The callback argument is still null
  // here, because the handler it should point to needs this cookie for its own construction;
  // setCallbackArgs has to follow before the first transfer, which is refused otherwise.
  static SpiCookie* wheelCookie(unsigned n) {
    return new SpiCookie(16 + n, static_cast<GpioId>(gpioIds::CS_RW_1 + n), MAX_REPLY_SIZE,
                         spi::MODE_0, 300000, &rwSpiCallback::spiCallback, nullptr);
  }

  // Wheel 1 under the rig's handler, in the mode.
  RwHandler& adoptWheel(Mode target = HasModesIF::MODE_ON) {
    checkQuietAtEnd = false;
    cookie = wheelCookie(0);
    auto wheel = std::make_unique<RwHandler>(objects::RW1, objects::SPI_RW_COM_IF, cookie, gpio,
                                             gpioIds::ENABLE_RW_1);
    cookie->setCallbackArgs(wheel.get());
    // The reference stays good after the move, since only the ownership changes hands and not the
    // object.
    RwHandler& ref = *wheel;
    adopt(std::move(wheel));
    // Normal is approached through on. With MODE_ON as the target both list entries are equal and
    // the break ends the loop after the first; with MODE_NORMAL each step gets up to five cycles.
    for (Mode step : {HasModesIF::MODE_ON, target}) {
      sendMode(step);
      for (int i = 0; i < 5 && mode() != step; i++) cycle();
      EXPECT_EQ(mode(), step);
      if (step == target) break;
    }
    // Drops what the mode changes left behind, so a test finds just the replies and events it
    // caused itself.
    replies();
    events();
    return ref;
  }

  // One exchange of the frame through the transfer function, as the interface makes it.
  ReturnCode exchange(const Bytes& frame) {
    // Goes past the handler's own cycle: the handler does not take the reply, which stays with the
    // interface for received().
    return spiRw->sendMessage(cookie, frame.data(), frame.size());
  }
  // No descriptor more than before, no wheel selected, the bus lock free.
  void expectReleased(size_t descriptorsBefore) {
    // The count to compare with has to be taken after adoptWheel, because the bus file is opened
    // at registration and then stays open. The lock is tried once without waiting and given back
    // at once, so the following exchange finds it free.
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    EXPECT_FALSE(anyWheelSelected());
    EXPECT_EQ(spiRw->getMutex()->lock(LockWaitMode::TRY_ONCE, 0), RESULT_OK);
    spiRw->getMutex()->unlock();
  }
  // Belongs after a successful exchange. The bytes are copied out, so the result does not depend
  // on the interface's buffer afterwards. If the read fails and leaves pointer and size alone, the
  // result is empty.
  Bytes received() {
    uint8_t* buffer = nullptr;
    size_t size = 0;
    EXPECT_EQ(spiRw->readReceivedMessage(cookie, &buffer, &size), RESULT_OK);
    return Bytes(buffer, buffer + size);
  }

  platform::SimulatedSpiBus* bus = nullptr;
  std::unique_ptr<sim::ReactionWheelModel> models[4];
  SpiCookie* cookie = nullptr;
};

// A row of the table below. The name becomes part of the test's name, so it must be unique and
// free of blanks and punctuation.
struct SpeedCase {
  const char* name;
  Bytes data;
  ReturnCode refusal;  // RESULT_OK: sent
};

class RwSetSpeed : public RwRig, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(RwSetSpeed, IsRefusedOrReachesTheWheel) {
  adoptWheel(HasModesIF::MODE_ON);
  const SpeedCase& c = GetParam();
  // Counted after the mode is reached, as the way there may already have sent frames. A refused
  // command must leave the count as it is, which shows that it did not get as far as the bus.
  const size_t framesBefore = models[0]->framesReceived();
  sendAction(SET_SPEED, c.data);
  cycle(2);
  if (c.refusal != RESULT_OK) {
    EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionRefused(SET_SPEED, c.refusal)}));
    EXPECT_EQ(models[0]->framesReceived(), framesBefore);
    return;
  }
  // An accepted command answers twice, and the order counts: first that it was sent, then that the
  // wheel's reply completed it.
  EXPECT_EQ(actionReplies(),
            (std::vector<ActionReply>{actionSent(SET_SPEED), actionDone(SET_SPEED)}));
  // Puts the speed together from the action data again, so the table needs no second column: 00 00
  // 03 E8 gives 1000 and FF FF FC 18 gives -1000.
  const int32_t speed = static_cast<int32_t>((c.data[0] << 24) | (c.data[1] << 16) |
                                             (c.data[2] << 8) | c.data[3]);
  EXPECT_EQ(models[0]->speed(), speed);
  EXPECT_EQ(models[0]->rampTime(), (c.data[4] << 8) | c.data[5]);
}

// The rows stand on both sides of each limit: speed 0 or a magnitude from 1000 to 65000, ramp from
// 10 to 10000. INT32_MIN has no positive counterpart in 32 bits, which matters to a check that
// works with the magnitude. The row with speed 5 and ramp 9 fixes the order of the checks, speed
// first. Data of 0, 5 or 7 bytes is refused for its length.
INSTANTIATE_TEST_SUITE_P(
    Table, RwSetSpeed,
    ::testing::Values(SpeedCase{"Zero", setSpeedData(0, 10), RESULT_OK},
                      SpeedCase{"Plus999", setSpeedData(999, 10), INVALID_SPEED},
                      SpeedCase{"Minus999", setSpeedData(-999, 10), INVALID_SPEED},
                      SpeedCase{"Plus1000", setSpeedData(1000, 10), RESULT_OK},
                      SpeedCase{"Minus1000", setSpeedData(-1000, 10), RESULT_OK},
                      SpeedCase{"Plus65000", setSpeedData(65000, 10000), RESULT_OK},
                      SpeedCase{"Minus65000", setSpeedData(-65000, 10), RESULT_OK},
                      SpeedCase{"Plus65001", setSpeedData(65001, 10), INVALID_SPEED},
                      SpeedCase{"Minus65001", setSpeedData(-65001, 10), INVALID_SPEED},
                      SpeedCase{"MinimumInt", setSpeedData(INT32_MIN, 10), INVALID_SPEED},
                      SpeedCase{"Ramp9", setSpeedData(1000, 9), INVALID_RAMP_TIME},
                      SpeedCase{"Ramp10001", setSpeedData(1000, 10001), INVALID_RAMP_TIME},
                      SpeedCase{"BadSpeedBeforeBadRamp", setSpeedData(5, 9), INVALID_SPEED},
                      SpeedCase{"FiveBytes", Bytes{0, 0, 3, 0xE8, 0}, SET_SPEED_INVALID_LENGTH},
                      SpeedCase{"SevenBytes", Bytes{0, 0, 3, 0xE8, 0, 10, 0},
                                SET_SPEED_INVALID_LENGTH},
                      SpeedCase{"NoData", Bytes{}, SET_SPEED_INVALID_LENGTH}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RwRig, SetSpeedFrameIsLittleEndianWithItsCrcAndOneWritePerByte) {
  adoptWheel(HasModesIF::MODE_ON);
  // Clears the records of the mode change, so the first writes found below belong to this command.
  bus->clearTransfers();
  sendAction(SET_SPEED, setSpeedData(1000, 10));
  cycle(2);
  actionReplies();
  // Speed 1000 is 0x3E8 and goes out as E8 03 00 00, ramp 10 as 0A 00. With the id in front and
  // two CRC bytes behind, the frame has nine bytes.
  const Bytes frame = withCrc({0x06, 0xE8, 0x03, 0x00, 0x00, 0x0A, 0x00});
  ASSERT_FALSE(models[0]->commands().empty());
  EXPECT_EQ(models[0]->commands().back(), frame);
  // The writes: flag, each byte, flag (none of these needs an escape).
  std::vector<Bytes> writes;
  // Takes the first eleven transfers of the wheel, nine frame bytes and two flags. Those after
  // them belong to fetching the reply and would spoil the comparison.
  for (const auto& t : bus->transfers()) {
    if (t.device == "rw1" && writes.size() < frame.size() + 2) writes.push_back(t.tx);
  }
  ASSERT_EQ(writes.size(), frame.size() + 2);
  EXPECT_EQ(writes.front(), Bytes{0x7E});
  for (size_t k = 0; k < frame.size(); k++) EXPECT_EQ(writes[k + 1], Bytes{frame[k]}) << k;
  EXPECT_EQ(writes.back(), Bytes{0x7E});
}

TEST_F(RwRig, FlagAndEscapeBytesAreEscapedBothWays) {
  adoptWheel(HasModesIF::MODE_ON);
  // Speed 0x7E7D, ramp 0x7D: the frame holds both special bytes.
  bus->clearTransfers();
  // Both values are within the limits: 0x7E7D is 32381 and 0x7D is 125.
  sendAction(SET_SPEED, setSpeedData(0x7E7D, 0x7D));
  cycle(2);
  EXPECT_EQ(actionReplies(),
            (std::vector<ActionReply>{actionSent(SET_SPEED), actionDone(SET_SPEED)}));
  // An escaped byte is sent as 0x7D and the byte with bit 0x20 flipped, so 0x7D becomes 7D 5D and
  // 0x7E becomes 7D 5E. Each pair has to leave in one write. The speed's low byte comes first,
  // hence this order after flag and id.
  std::vector<Bytes> writes;
  for (const auto& t : bus->transfers()) {
    if (t.device == "rw1" && writes.size() < 4) writes.push_back(t.tx);
  }
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1], Bytes{0x06});
  EXPECT_EQ(writes[2], (Bytes{0x7D, 0x5D}));
  EXPECT_EQ(writes[3], (Bytes{0x7D, 0x5E}));
  EXPECT_EQ(models[0]->speed(), 0x7E7D);
  EXPECT_EQ(models[0]->rampTime(), 0x7D);
  // A temperature with both bytes comes back decoded.
  models[0]->setTemperature(0x7D7E);
  const Bytes temperatureCommand = withCrc({GET_TEMPERATURE});
  // The direct exchange returns the reply without flags and escapes but with its CRC: 0x7D7E comes
  // back as 7E 7D 00 00 after the first two bytes. The expected CRC comes from the test's own
  // calculation.
  ASSERT_EQ(exchange(temperatureCommand), RESULT_OK);
  EXPECT_EQ(received(), withCrc({GET_TEMPERATURE, 0x01, 0x7E, 0x7D, 0x00, 0x00}));
}

// Joins a fault in the model's answer with the code the transfer must return.
struct FrameFault {
  const char* name;
  sim::WheelFaults faults;
  ReturnCode result;
  // The transfer size left for the interface; -1: unchanged.
  int transferSize;
};

// Starts from a default set of faults and lets the given function change it, so a table row fits
// into one expression. The parameter is a plain function pointer, so the lambdas passed in must
// not capture anything.
sim::WheelFaults faultsWith(void (*set)(sim::WheelFaults&)) {
  sim::WheelFaults f;
  set(f);
  return f;
}

class RwFrameFault : public RwRig, public ::testing::WithParamInterface<FrameFault> {};

TEST_P(RwFrameFault, TransferGivesItsCodeAndReleasesEverything) {
  adoptWheel(HasModesIF::MODE_ON);
  models[0]->setFaults(GetParam().faults);
  // 77 matches none of the sizes in the table, so a size the transfer did not touch can be told
  // from one it wrote.
  cookie->setTransferSize(77);
  // Taken with the bus file already open, so the exchange must end with the same number.
  const size_t descriptors = openDescriptors();
  EXPECT_EQ(exchange(withCrc({GET_LAST_RESET_STATUS})), GetParam().result);
  const int expected = GetParam().transferSize;
  EXPECT_EQ(cookie->getCurrentTransferSize(), expected < 0 ? 77u : static_cast<size_t>(expected));
  expectReleased(descriptors);
}

// Up to nine leading flags are skipped, while the tenth ends the search with the same code as a
// reply that comes too late. A missing start marker covers both silence and garbage in front.
// Faults found before the frame has begun leave the transfer size alone; a bad escape inside the
// frame leaves 2. An overlong reply is no error at this level and leaves 182.
INSTANTIATE_TEST_SUITE_P(
    Table, RwFrameFault,
    ::testing::Values(
        FrameFault{"Good", {}, RESULT_OK, 5},
        FrameFault{"NineFlags", faultsWith([](auto& f) { f.leadingFlags = 9; }), RESULT_OK, 5},
        FrameFault{"TenFlags", faultsWith([](auto& f) { f.leadingFlags = 10; }),
                   EMPTY_FRAME_TIMEOUT, -1},
        FrameFault{"Late", faultsWith([](auto& f) { f.lateMs = 500; }), EMPTY_FRAME_TIMEOUT, -1},
        FrameFault{"Silent", faultsWith([](auto& f) { f.silent = true; }), START_MARKER_MISSING,
                   -1},
        FrameFault{"GarbageFirst", faultsWith([](auto& f) { f.garbageFirst = true; }),
                   START_MARKER_MISSING, -1},
        FrameFault{"InvalidSubstitute", faultsWith([](auto& f) { f.invalidSubstitute = true; }),
                   INVALID_SUBSTITUTE, 2},
        FrameFault{"Overlong", faultsWith([](auto& f) { f.overlong = true; }), RESULT_OK, 182}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RwRig, NormalCycleIsResetTemperatureStatusAndAResetIsClearedOnce) {
  adoptWheel(HasModesIF::MODE_NORMAL);
  models[0]->setTemperature(31);
  const size_t before = models[0]->commands().size();
  cycle(8);
  auto commands = models[0]->commands();
  std::vector<uint8_t> ids;
  // Collecting starts at the first reset status request, so it does not matter at which poll the
  // adoption ended. Eight commands beginning with 8, 4 still leave the six needed: 2, 8, 4, 2, 8,
  // 4.
  for (size_t k = before; k < commands.size(); k++) {
    if (!ids.empty() || commands[k][0] == GET_LAST_RESET_STATUS) ids.push_back(commands[k][0]);
  }
  // The minimum keeps resize from filling a short list up with zeros; such a list then fails with
  // what was really sent.
  ids.resize(std::min<size_t>(ids.size(), 6));
  EXPECT_EQ(ids, (Bytes{2, 8, 4, 2, 8, 4}));
  RwDefinitions::StatusSet status(objects::RW1);
  {
    PoolReadHelper read(&status);
    EXPECT_EQ(status.temperatureCelcius.value, 31);
    EXPECT_EQ(status.state.value, sim::ReactionWheelModel::STATE_RUNNING);
    EXPECT_TRUE(status.currSpeed.isDataValid());
  }
  EXPECT_TRUE(eventsOf({RESET_OCCURED, ERROR_STATE}).empty());

  models[0]->setFaults(faultsWith([](auto& f) { f.resetStatus = 3; }));
  cycle(6);
  commands = models[0]->commands();
  ids.clear();
  // The latest six commands hold at least one reset status request. The subtraction needs six
  // commands in the list, which the cycles before have provided.
  for (size_t k = commands.size() - 6; k < commands.size(); k++) ids.push_back(commands[k][0]);
  // The reset is reported at the cycle's next reset status reply, cleared, and not again.
  size_t clears = 0;
  // The comparison is worked out first and adds 0 or 1.
  for (uint8_t id : ids) clears += id == CLEAR_LAST_RESET_STATUS;
  EXPECT_EQ(clears, 1u);
  auto resets = eventsOf({RESET_OCCURED});
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].p1, 3u);
  RwDefinitions::LastResetSatus reset(objects::RW1);
  PoolReadHelper read(&reset);
  // The value 3 outlives the clearing here, while the current status has gone back to 0 with the
  // poll after it.
  EXPECT_EQ(reset.lastNonClearedResetStatus.value, 3);
  EXPECT_EQ(reset.currentResetStatus.value, 0);
}

TEST_F(RwRig, ErrorStateStillValidatesTheSetsThenRaisesItsEvent) {
  adoptWheel(HasModesIF::MODE_NORMAL);
  models[0]->setFaults(faultsWith([](auto& f) { f.stateZero = true; }));
  // Six cycles are two rounds of the three polls, so the status is read twice. Unlike the reset,
  // which is reported once, the error state raises its event at each status reply, hence two.
  cycle(6);
  auto seen = eventsOf({ERROR_STATE});
  EXPECT_EQ(seen.size(), 2u);
  RwDefinitions::StatusSet status(objects::RW1);
  RwDefinitions::TmDataset tm(objects::RW1);
  PoolReadHelper readStatus(&status);
  PoolReadHelper readTm(&tm);
  EXPECT_TRUE(status.state.isDataValid());
  EXPECT_TRUE(status.temperatureCelcius.isDataValid());
  EXPECT_EQ(status.state.value, 0);
  // The status reply also fills the state in the telemetry set. The temperature in that set stays
  // invalid, because this test does not ask for telemetry.
  EXPECT_TRUE(tm.rwState.isDataValid());
  EXPECT_FALSE(tm.mcuTemperature.isDataValid());
}

// The failure event to expect, and the code it must carry as its first parameter.
struct BadReply {
  const char* name;
  sim::WheelFaults faults;
  Event failure;
  uint32_t code;
};

class RwBadReply : public RwRig, public ::testing::WithParamInterface<BadReply> {};

TEST_P(RwBadReply, LeavesThePoolUntouched) {
  adoptWheel(HasModesIF::MODE_NORMAL);
  models[0]->setTemperature(20);
  // One round of three polls brings the 20 degrees into the pool before the fault begins.
  cycle(3);
  models[0]->setFaults(GetParam().faults);
  // The model now has 99 degrees, so a pool value of 99 would show that a faulty reply had been
  // used. The 20 has to remain.
  models[0]->setTemperature(99);
  models[0]->setFaults(GetParam().faults);
  // Empties the event list, so the first failure found below was caused by the fault.
  events();
  cycle(6);
  auto failures = eventsOf({GetParam().failure});
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front().p1, GetParam().code);
  RwDefinitions::StatusSet status(objects::RW1);
  PoolReadHelper read(&status);
  EXPECT_EQ(status.temperatureCelcius.value, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RwBadReply,
    ::testing::Values(
        BadReply{"WrongCrc", faultsWith([](auto& f) { f.wrongCrc = true; }),
                 DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, REPLY_CRC_ERROR},
        BadReply{"ResultZero",
                 faultsWith([](auto& f) {
                   // Both faults at once: that the execution failure is reported and not the CRC
                   // error shows that the result is judged before the CRC.
                   f.resultZero = true;
                   f.wrongCrc = true;
                 }),
                 DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED, COMMAND_EXECUTION_FAILED},
        // Shorter than its id's length: refused by the base before any interpretation.
        BadReply{"ShortFrame", faultsWith([](auto& f) { f.shortFrame = true; }),
                 DeviceHandlerIF::DEVICE_READING_REPLY_FAILED,
                 DeviceHandlerBase::DEVICE_REPLY_INVALID}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RwRig, TelemetryFillsItsDataset) {
  adoptWheel(HasModesIF::MODE_ON);
  sendAction(SET_SPEED, setSpeedData(-2000, 100));
  cycle(2);
  // Pressure and temperature expected below are what the model starts with. The reference speed is
  // the one just commanded, and its negative sign has to survive the way through the reply.
  sendAction(GET_TELEMETRY);
  cycle(2);
  actionReplies();
  RwDefinitions::TmDataset tm(objects::RW1);
  PoolReadHelper read(&tm);
  EXPECT_EQ(tm.rwRefSpeed.value, -2000);
  EXPECT_EQ(tm.mcuTemperature.value, 25);
  EXPECT_FLOAT_EQ(tm.pressure.value, 1013.0f);
  EXPECT_EQ(tm.rwState.value, sim::ReactionWheelModel::STATE_RUNNING);
  EXPECT_GT(tm.spiNumOfBytesWritten.value, 0u);
}

TEST_F(RwRig, BusIsFreeDuringTheReplyDelayAndSelectOnlyUnderTheLock) {
  adoptWheel(HasModesIF::MODE_ON);
  std::atomic<bool> done{false};
  std::atomic<int> takenWhileFree{0};
  std::atomic<int> selectedWithoutLock{0};
  // A competitor for the bus lock. Each time it gets the lock it looks at the decoder: a wheel
  // selected at that moment would mean that the transfer keeps its select while the lock is with
  // someone else.
  std::thread other([&] {
    while (!done) {
      if (spiRw->getMutex()->lock(LockWaitMode::WAIT_TIMEOUT, 5) == RESULT_OK) {
        takenWhileFree++;
        if (anyWheelSelected()) selectedWithoutLock++;
        spiRw->getMutex()->unlock();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  // EXPECT and not ASSERT, since leaving the test here would destroy a thread that has not been
  // joined, which ends the program.
  EXPECT_EQ(exchange(withCrc({GET_LAST_RESET_STATUS})), RESULT_OK);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The flag goes up before the join, or the join would wait for ever. The counters are read after
  // it, when the thread no longer changes them.
  done = true;
  other.join();
  EXPECT_GE(elapsed, std::chrono::milliseconds(70));
  EXPECT_GT(takenWhileFree.load(), 0);
  EXPECT_EQ(selectedWithoutLock.load(), 0);
}

// Fails the chosen call on the wheel bus's descriptors; the rest goes to the simulated buses.
struct FailingSeam {
  // Each counter says how many of the next calls fail; at zero the calls go through. The members
  // are static because the seam takes plain function pointers. They keep their values from test to
  // test, so a test has to set all three.
  static inline std::atomic<int> failOpen{0};
  static inline std::atomic<int> failWrite{0};
  static inline std::atomic<int> failRead{0};
  static int open(const char* path, int flags) {
    if (failOpen.load() > 0) {
      failOpen--;
      errno = ENOENT;
      return -1;
    }
    return platform::SimulatedBuses::seam().open(path, flags);
  }
  static ssize_t write(int fd, const void* buffer, size_t length) {
    if (failWrite.load() > 0) {
      // Reports zero bytes written and leaves errno alone, unlike the failing open and read, which
      // return -1. The callback must treat a short write as a failure too.
      failWrite--;
      return 0;
    }
    return platform::SimulatedBuses::seam().write(fd, buffer, length);
  }
  static ssize_t read(int fd, void* buffer, size_t length) {
    if (failRead.load() > 0) {
      failRead--;
      errno = EIO;
      return -1;
    }
    return platform::SimulatedBuses::seam().read(fd, buffer, length);
  }
  // Close and ioctl go on to the simulated buses, where the descriptors were opened, so that the
  // count of open ones stays true.
  static int close(int fd) { return platform::SimulatedBuses::seam().close(fd); }
  static int ioctl(int fd, unsigned long request, void* argument) {
    return platform::SimulatedBuses::seam().ioctl(fd, request, argument);
  }
};

// The three numbers go into the counters of the failing seam. RESULT_FAILED as the result stands
// for some failure: the test then accepts each code but RESULT_OK.
struct CallFailure {
  const char* name;
  int open, write, read;
  bool failSelect;
  // The bus's device goes away first, so the kept descriptor must be opened again.
  bool unplug;
  ReturnCode result;
};

class RwCallFailure : public RwRig, public ::testing::WithParamInterface<CallFailure> {};

TEST_P(RwCallFailure, LeavesNoDescriptorSelectOrLock) {
  // The bus file is opened at the wheel's registration and kept: through the failing seam.
  static const DeviceFileSeam seam{FailingSeam::open, FailingSeam::close, FailingSeam::ioctl,
                                   FailingSeam::read, FailingSeam::write};
  // In place before the adoption, so the file opened at registration already belongs to it. It is
  // passed as a pointer, and as a static object it is still there when the test body has ended.
  devicefile::setSeam(&seam);
  adoptWheel(HasModesIF::MODE_ON);
  const CallFailure& c = GetParam();
  if (c.unplug) {
    ASSERT_TRUE(platform::SimulatedBuses::instance().unplug(platform::SPI_RW_DEVICE));
  }
  // Set after the adoption; otherwise the open or the first frames on the way to the mode would
  // use up the failures.
  FailingSeam::failOpen = c.open;
  FailingSeam::failWrite = c.write;
  FailingSeam::failRead = c.read;
  SpiCookie* used = cookie;
  std::unique_ptr<SpiCookie> badSelect;
  if (c.failSelect) {
    // A chip select the GPIO interface does not know.
    badSelect = std::make_unique<SpiCookie>(16, static_cast<GpioId>(0x7FF0), MAX_REPLY_SIZE,
                                            spi::MODE_0, 300000, &rwSpiCallback::spiCallback,
                                            handler.get());
    used = badSelect.get();
  }
  // After an unplug this still counts the kept descriptor, which is why one less is expected once
  // the exchange has given it up.
  const size_t descriptors = openDescriptors();
  const Bytes frame = withCrc({GET_RW_STATUS});
  // A direct call, since the cookie with the unknown chip select was not registered with the
  // interface.
  ReturnCode result = rwSpiCallback::spiCallback(spiRw, used, frame.data(), frame.size(),
                                                 handler.get());
  devicefile::setSeam(&platform::SimulatedBuses::seam());
  if (c.result != RESULT_FAILED) {
    EXPECT_EQ(result, c.result);
  } else {
    EXPECT_NE(result, RESULT_OK);
  }
  // A kept descriptor whose device went away and could not be opened again is closed.
  expectReleased(descriptors - (c.unplug ? 1 : 0));
  if (c.unplug) {
    // While the file cannot be opened, the exchange fails with the callback's own line.
    devicefile::setSeam(&seam);
    // One more failing open. With no descriptor left, the exchange now ends at the opening itself
    // and returns that code, not the write's.
    FailingSeam::failOpen = 1;
    std::string printed;
    {
      testsupport::CaptureStdout capture;
      EXPECT_EQ(
          rwSpiCallback::spiCallback(spiRw, used, frame.data(), frame.size(), handler.get()),
          SpiComIF::SPI_OPENING_FILE_FAILED);
      capture.stop();
      printed = capture.text();
    }
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    EXPECT_EQ(testsupport::logMessages(printed),
              std::vector<std::string>{"rwSpiCallback::spiCallback: Failed to open device file"});
    // The failed attempt must not leave a descriptor behind: still one below the count at the
    // start.
    expectReleased(descriptors - 1);
    // The next exchange opens the bus file again and goes through.
    EXPECT_EQ(rwSpiCallback::spiCallback(spiRw, used, frame.data(), frame.size(), handler.get()),
              RESULT_OK);
    // Back at the starting count, because the file opened again is kept for the exchanges to come.
    expectReleased(descriptors);
  }
}

// With the device unplugged, the stale descriptor and the one failing open together end in the
// write's code. The other rows each fail a single step with the file still open.
INSTANTIATE_TEST_SUITE_P(
    Table, RwCallFailure,
    ::testing::Values(CallFailure{"ReopenAfterUnplug", 1, 0, 0, false, true, FRAME_WRITE_FAILED},
                      CallFailure{"Write", 0, 1, 0, false, false, FRAME_WRITE_FAILED},
                      CallFailure{"Read", 0, 0, 1, false, false, FRAME_READ_FAILED},
                      CallFailure{"Select", 0, 0, 0, true, false, RESULT_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RwRig, MissingHandlerArgumentIsRefused) {
  adoptWheel(HasModesIF::MODE_ON);
  const Bytes frame = withCrc({GET_RW_STATUS});
  // The cookie still holds the handler. The null is in the call's own argument, so the refusal
  // shows that the callback looks at that one.
  EXPECT_EQ(rwSpiCallback::spiCallback(spiRw, cookie, frame.data(), frame.size(), nullptr),
            RESULT_FAILED);
  EXPECT_EQ(spiRw->getMutex()->lock(LockWaitMode::TRY_ONCE, 0), RESULT_OK);
  spiRw->getMutex()->unlock();
}

TEST_F(RwRig, UnknownReplyIdIsDroppedWholeByTheScan) {
  adoptWheel(HasModesIF::MODE_ON);
  // Command 1 has no reply of its own: what the wheel answers is dropped by the scan.
  testsupport::CaptureStdout output;
  sendAction(RW_COMMAND_1);
  cycle(2);
  output.stop();
  const auto lines = testsupport::logMessages(output.text());
  auto all = actionReplies();
  ASSERT_FALSE(all.empty());
  // A command without a reply of its own is reported as done straight away, with no sent message
  // before it. Replies after the first are not compared.
  EXPECT_EQ(all.front(), actionDone(RW_COMMAND_1));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "RwHandler::scanForReply: Reply contains invalid command code"),
            lines.end());
}

// The four wheels in a real 1 s RW_SPI task on their models.
TEST_F(RwRig, FourWheelsInTheirTaskPollAndReportAReset) {
  checkQuietAtEnd = false;
  const ObjectId ids[] = {objects::RW1, objects::RW2, objects::RW3, objects::RW4};
  std::vector<std::unique_ptr<RwHandler>> wheels;
  for (unsigned n = 0; n < 4; n++) {
    SpiCookie* wheelCookieN = wheelCookie(n);
    wheels.push_back(std::make_unique<RwHandler>(ids[n], objects::SPI_RW_COM_IF, wheelCookieN,
                                                 gpio,
                                                 static_cast<GpioId>(gpioIds::ENABLE_RW_1 + n)));
    wheelCookieN->setCallbackArgs(wheels.back().get());
    // These handlers do not go through adopt, so they are initialised here, before the task takes
    // its first step.
    ASSERT_EQ(wheels.back()->initialize(), RESULT_OK);
  }
  // Declared after the wheels and so destroyed before them; the task must not outlive the handlers
  // it steps.
  std::unique_ptr<FixedTimeslotTaskIF> task(TaskFactory::singleton()->newFixedTimeslotTask(
      "RW_SPI", 65, 65536, 1.0, nullptr));
  ASSERT_EQ(fillRwSpiPst(*task), RESULT_OK);
  ASSERT_EQ(task->start(), RESULT_OK);
  auto modeOf = [](RwHandler& wheel) {
    Mode m = 0;
    Submode s = 0;
    wheel.getModeAndSubmode(&m, &s);
    return m;
  };
  // The waiting thread also serves the event manager, which has no task of its own here.
  auto waitFor = [&](auto done, std::chrono::milliseconds deadline) {
    return testsupport::waitServingEvents(eventManager, done, deadline);
  };
  // All four must be on before the first is sent to normal, so they begin polling from the same
  // state.
  for (Mode target : {HasModesIF::MODE_ON, HasModesIF::MODE_NORMAL}) {
    for (auto& wheel : wheels) {
      CommandMessage message;
      ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, target, 0);
      ASSERT_EQ(commander->send(wheel->getCommandQueueId(), &message), RESULT_OK);
    }
    ASSERT_TRUE(waitFor(
        [&] {
          for (auto& wheel : wheels) {
            if (modeOf(*wheel) != target) return false;
          }
          return true;
        },
        std::chrono::seconds(5)));
  }
  replies();
  bus->clearTransfers();
  models[2]->setFaults(faultsWith([](auto& f) { f.resetStatus = 5; }));
  // Wheel 1's count serves as the start for wheel 3 as well, since both were commanded alike. Four
  // more commands are a full round of three and one over.
  const size_t before = models[0]->commands().size();
  ASSERT_TRUE(waitFor([&] { return models[0]->commands().size() >= before + 4; },
                      std::chrono::seconds(8)));
  ASSERT_TRUE(waitFor([&] { return models[2]->commands().size() >= before + 4; },
                      std::chrono::seconds(3)));
  std::vector<platform::SpiTransferRecord> records = bus->transfers();
  // Stopping lies on the concrete task class, hence the cast. From here on no handler runs beside
  // the checks, and one last pass of the event manager brings in events that are still queued.
  dynamic_cast<FixedTimeslotTask&>(*task).stopForTests();
  eventManager.performOperation(0);
  // Wheel 1 without reset: the cycle of three; wheel 3 after its reset: cleared once.
  auto commands = models[0]->commands();
  std::vector<uint8_t> seq;
  for (size_t k = before; k < commands.size(); k++) seq.push_back(commands[k][0]);
  // The bound keeps both successors inside the list: of four ids, positions 0 and 1 are looked at.
  for (size_t k = 0; k + 3 <= seq.size(); k++) {
    if (seq[k] == GET_LAST_RESET_STATUS) {
      EXPECT_EQ(seq[k + 1], GET_TEMPERATURE);
      EXPECT_EQ(seq[k + 2], GET_RW_STATUS);
    }
  }
  size_t clears = 0;
  // Counts over the model's whole life, so a clear sent before the fault was set would show up as
  // well.
  for (const auto& c : models[2]->commands()) clears += c[0] == CLEAR_LAST_RESET_STATUS;
  EXPECT_EQ(clears, 1u);
  auto resets = capture.takeOf(objects::RW3, {RESET_OCCURED});
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].p1, 5u);
  // Step 1 of a period: all four wheels one after the other, each at least its 70 ms.
  std::vector<std::vector<platform::SpiTransferRecord>> bursts;
  // A pause of more than 300 ms on the bus starts a new burst. The 70 ms waits inside the
  // exchanges are shorter and do not split one.
  for (const auto& record : records) {
    if (bursts.empty() || record.startNs - bursts.back().back().endNs > 300'000'000ULL) {
      bursts.emplace_back();
    }
    bursts.back().push_back(record);
  }
  ASSERT_GE(bursts.size(), 2u);
  // Leaves out the first and the last burst, which may have been cut by clearing and by copying
  // the records.
  for (size_t k = 1; k + 1 < bursts.size(); k++) {
    const auto& burst = bursts[k];
    // Four wheels of at least 70 ms each, one after the other, make 280 ms. Exchanges running side
    // by side would take less.
    EXPECT_GE(burst.back().endNs - burst.front().startNs, 280'000'000ULL) << "burst " << k;
    EXPECT_EQ(burst.front().device, "rw1");
    EXPECT_EQ(burst.back().device, "rw4");
    for (const auto& record : burst) EXPECT_FALSE(record.overlapped);
  }
}

}  // namespace
