/*
 * Runs a RadiationSensorHandler against a simulated Max1227 converter on the main SPI bus and
 * judges it by the bytes sent, the GPIO line changes, the pool values and the action replies.
 * RadRig wires the converter model to the board lines. A test calls adoptSensor first and then
 * steps the handler with cycle, most of them after reachNormal. In normal mode a conversion
 * request and a read take turns, so two cycles bring one fresh reading. Recorded traffic is
 * dropped before a measured stretch, so that exact comparisons cover that stretch alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionMessage.h"
#include "mission/payload/RadiationSensorHandler.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "sim/framework/HostRunSupport.h"
#include "sim/sensors/Max1227Model.h"
#include "tests/support/BoardBusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using namespace RAD_SENSOR;
using testsupport::ActionReply;
using Bytes = std::vector<uint8_t>;

const Bytes SETUP = {0x68};
const Bytes CONVERT = {0x18, 0xB9};
const Bytes READ(18, 0xFF);

// The converter behind "rad_sensor_chip_select", its RADFET channels 0 and 1 reading only while
// "enable_radfet" is high at the conversion.
class RadRig : public testsupport::BoardBusRig {
 protected:
  void SetUp() override {
    BoardBusRig::SetUp();
    gpioGroups::declare(gpio, gpioGroups::RAD_SENSOR);
    std::string csChip;
    unsigned csOffset = 0;
    ASSERT_TRUE(sim::findBoardLine("rad_sensor_chip_select", csChip, csOffset));
    ASSERT_TRUE(sim::findBoardLine("enable_radfet", radfetChip, radfetOffset));
    // The count carries the channel number, so values stored under the wrong channel show up:
    // channel 4 must read 0x104.
    for (size_t c = 0; c < 8; c++) model.setChannelCount(c, static_cast<uint16_t>(0x100 + c));
    for (size_t c = 0; c < 2; c++) {
      // Replaces the fixed count of channels 0 and 1. A 0x200 in a reading proves that the line
      // was high when the channel was sampled; with the line low it would be 0.
      model.setChannelSource(c, [this, c] {
        return platform::SimulatedGpioChips::instance().level(radfetChip, radfetOffset) == 1
                   ? static_cast<uint16_t>(0x200 + c)
                   : uint16_t{0};
      });
    }
    model.attachTo(*mainBus, "rad", platform::lineLow(csChip, csOffset));
  }

  // The handler as the factory builds it, started by the rig's task start.
  RadiationSensorHandler& adoptSensor() {
    checkQuietAtEnd = false;
    // The raw pointer stays in the fixture because the bus lock test needs the same cookie that
    // the handler uses.
    cookie =
        new SpiCookie(objects::RAD_SENSOR, gpioIds::RAD_SENSOR_CS, READ_SIZE, spi::MODE_3, 976000);
    cookie->setMutexParams(LockWaitMode::WAIT_TIMEOUT, 120);
    auto sensor = std::make_unique<RadiationSensorHandler>(objects::RAD_SENSOR,
                                                           objects::SPI_MAIN_COM_IF, cookie, gpio);
    // With both settings made before the handler is handed over, it powers up and goes on to
    // normal without any mode command.
    sensor->switchOnAfterTaskCreation();
    sensor->setGoToNormalModeAfterStartUp(true);
    // The reference is taken before the move. Moving the unique_ptr does not move the handler
    // itself, so the reference stays good.
    RadiationSensorHandler& ref = *sensor;
    adopt(std::move(sensor));
    return ref;
  }
  // In normal mode with the first reading done: the next cycle sends the conversion request.
  void reachNormal() {
    ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_NORMAL, 4));
    // The cycle that reached normal has already sent a conversion request; this one sends the read
    // that belongs to it.
    cycle();
  }
  // Gives the sent bytes of each recorded transfer in order. A call whose result is ignored drops
  // the traffic so far, and the next call shows only what came later.
  std::vector<Bytes> wire() {
    std::vector<Bytes> sent;
    for (const auto& record : transfersTo("rad")) sent.push_back(record.tx);
    return sent;
  }
  struct Reading {
    float temperature;
    // Holds channels 0, 1, 4, 5, 6 and 7 in this order, so index 2 is channel 4.
    std::vector<uint16_t> channels;
    // One invalid entry among the temperature and the six channels makes the whole reading
    // invalid.
    bool valid;
  };
  Reading reading() {
    RadSensorDataset view(objects::RAD_SENSOR);
    PoolReadHelper guard(&view, LockWaitMode::WAIT_TIMEOUT, 20);
    EXPECT_EQ(guard.getReadResult(), RESULT_OK);
    // The result is built before the guard is destroyed, so the values are taken while the guard
    // still exists.
    return {view.temperatureCelcius.value,
            {view.ain0.value, view.ain1.value, view.ain4.value, view.ain5.value, view.ain6.value,
             view.ain7.value},
            view.temperatureCelcius.isDataValid() && view.ain0.isDataValid() &&
                view.ain1.isDataValid() && view.ain4.isDataValid() && view.ain5.isDataValid() &&
                view.ain6.isDataValid() && view.ain7.isDataValid()};
  }

  std::string radfetChip;
  unsigned radfetOffset = 0;
  sim::Max1227Model model;
  SpiCookie* cookie = nullptr;
};

TEST_F(RadRig, ReachesNormalByItselfWithOneSetupAndAlternatesConversionAndRead) {
  adoptSensor();
  // The cycle that reaches normal sends the first conversion request.
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_NORMAL, 4));
  // Read, conversion, read: with the setup and the first conversion before them this makes five
  // transfers.
  cycle(3);
  EXPECT_EQ(wire(), (std::vector<Bytes>{SETUP, CONVERT, READ, CONVERT, READ}));
  EXPECT_EQ(model.setupWrites(), 1u);
  const Reading r = reading();
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.channels, (std::vector<uint16_t>{0x200, 0x201, 0x104, 0x105, 0x106, 0x107}));
}

// The lower 12 bits of word are a signed count in eighths of a degree: 0x0190 is 400 and gives 50,
// 0x0FFF is -1 and gives -0.125, 0x0800 is -2048 and gives -256.
struct TemperatureCase {
  const char* name;
  uint16_t word;
  float celsius;
};

class RadTemperature : public RadRig, public ::testing::WithParamInterface<TemperatureCase> {};

TEST_P(RadTemperature, FollowsTheConvertersCount) {
  adoptSensor();
  reachNormal();
  model.setTemperatureWord(GetParam().word);
  // One conversion and one read, so the pool no longer holds the temperature from before the
  // change.
  cycle(2);
  EXPECT_FLOAT_EQ(reading().temperature, GetParam().celsius);
}

INSTANTIATE_TEST_SUITE_P(Table, RadTemperature,
                         ::testing::Values(TemperatureCase{"MinusEighth", 0x0FFF, -0.125f},
                                           TemperatureCase{"Fifty", 0x0190, 50.0f},
                                           TemperatureCase{"Lowest", 0x0800, -256.0f},
                                           TemperatureCase{"TopNibbleIgnored", 0xF190, 50.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RadRig, ChannelsTwoAndThreeChangeNothing) {
  adoptSensor();
  reachNormal();
  cycle(2);
  const Reading before = reading();
  // If the reply were unpacked with a shifted index, these two counts would turn up in one of the
  // six stored channels.
  model.setChannelCount(2, 0x0FFF);
  model.setChannelCount(3, 0x0ABC);
  cycle(2);
  EXPECT_EQ(reading().channels, before.channels);
}

// The RADFET is powered from before the conversion request until the read's reply is scanned.
TEST_F(RadRig, RadfetHighBeforeTheConversionAndLowAfterTheRead) {
  adoptSensor();
  reachNormal();
  // Both records are emptied at the same point, so the two transfers and two line changes expected
  // below belong to one reading.
  mainBus->clearTransfers();
  platform::SimulatedGpioChips::instance().clearChanges();
  cycle(2);
  const auto records = transfersTo("rad");
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].tx, CONVERT);
  ASSERT_EQ(records[1].tx, READ);
  std::vector<platform::GpioLineChange> radfet;
  for (const auto& change : platform::SimulatedGpioChips::instance().changes()) {
    if (change.chip == radfetChip && change.offset == radfetOffset) radfet.push_back(change);
  }
  ASSERT_EQ(radfet.size(), 2u);
  EXPECT_EQ(radfet[0].level, 1);
  EXPECT_LT(radfet[0].timeNs, records[0].startNs);
  EXPECT_EQ(radfet[1].level, 0);
  EXPECT_GT(radfet[1].timeNs, records[1].endNs);
  EXPECT_EQ(reading().channels[0], 0x200);
}

TEST_F(RadRig, PrintoutActionsTouchNoBusAndSwitchSevenLinesPerReading) {
  adoptSensor();
  reachNormal();
  model.setTemperatureCount(0x0190);
  cycle(2);
  wire();
  const size_t conversions = model.conversions();
  // Enabling comes first, so the second pass shows that the printout really stops.
  for (DeviceCommandId action : {ENABLE_DEBUG_OUTPUT, DISABLE_DEBUG_OUTPUT}) {
    testsupport::CaptureStdout output;
    sendAction(action);
    cycle(2);
    output.stop();
    const auto all = actionReplies();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
    EXPECT_EQ(all[0].p1, action);
    // Only the normal cycle's two commands went out.
    EXPECT_EQ(wire(), (std::vector<Bytes>{CONVERT, READ}));
    const auto lines = testsupport::logMessages(output.text());
    const size_t printed = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      // Searching backwards from position 0 can match only at the start of the line, so this is a
      // prefix test.
      return l.rfind("Radiation sensor ", 0) == 0;
    });
    if (action == ENABLE_DEBUG_OUTPUT) {
      EXPECT_EQ(printed, 7u) << output.text();
      const std::vector<std::string> expected = {
          "Radiation sensor temperature: 50 °C",       "Radiation sensor ADC value channel 0: 512",
          "Radiation sensor ADC value channel 1: 513", "Radiation sensor ADC value channel 4: 260",
          "Radiation sensor ADC value channel 5: 261", "Radiation sensor ADC value channel 6: 262",
          "Radiation sensor ADC value channel 7: 263",
      };
      for (const std::string& line : expected) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
      }
    } else {
      EXPECT_EQ(printed, 0u) << output.text();
    }
  }
  // Each of the two passes ran one normal conversion; the printout actions added none.
  EXPECT_EQ(model.conversions(), conversions + 2);
}

TEST_F(RadRig, UnknownCommandIdIsRefused) {
  adoptSensor();
  reachNormal();
  wire();
  sendAction(6);
  cycle();
  EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{testsupport::actionRefused(
                                 6, DeviceHandlerBase::COMMAND_NOT_HANDLED)}));
  // Pins the number itself, so a renumbered return code is noticed here.
  EXPECT_EQ(DeviceHandlerBase::COMMAND_NOT_HANDLED, 0x27AA);
}

TEST_F(RadRig, OffAndOnAgainWritesNoSetup) {
  adoptSensor();
  reachNormal();
  sendMode(HasModesIF::MODE_OFF);
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_OFF, 6));
  wire();
  sendMode(HasModesIF::MODE_ON);
  // Only on was commanded, but adoptSensor made the handler go on to normal after its start.
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_NORMAL, 6));
  cycle(2);
  replies();
  const auto sent = wire();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), SETUP), 0);
  // The model has counted since the beginning, so the one setup is that of the first start.
  EXPECT_EQ(model.setupWrites(), 1u);
}

TEST_F(RadRig, TransferWaits120MillisecondsForABusHeldElsewhere) {
  adoptSensor();
  ReturnCode result = RESULT_OK;
  const auto waited = lockWaitOnHeldBus(*cookie, READ_SIZE, result);
  EXPECT_NE(result, RESULT_OK);
  // The cookie's timeout is 120 ms, with one millisecond of tolerance below it. The upper limit is
  // wide, to leave room for a slow machine.
  EXPECT_GE(waited.count(), 119);
  EXPECT_LT(waited.count(), 2000);
}

}  // namespace
