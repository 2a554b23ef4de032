/*
 * Checks the sun sensor handler, its failure isolation and its assembly against twelve simulated
 * converters. SusRig puts the converters behind two decoders with counts that tell sensor and
 * channel apart; adoptSensor then places one sensor under the rig's handler, and the tests compare
 * the exact bytes on the bus, the pool set, replies and events. One test runs all twelve in a real
 * task. SusAssemblyRig builds on this with the assembly above the sensors and power that follows
 * the side switches; there each round is stepped by hand, assembly first.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "mission/acs/SusAssembly.h"
#include "mission/acs/SusFdir.h"
#include "mission/acs/SusHandler.h"
#include "mission/acs/acsSwitches.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/pollingSequences.h"
#include "platform/SimulatedCsDecoder.h"
#include "sim/sensors/Max1227Model.h"
#include "tests/support/BoardBusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"

namespace {

using namespace SUS;
using testsupport::actionDone;
using testsupport::ActionReply;
using testsupport::actionSent;
using testsupport::Received;
using testsupport::SeenEvent;
using Bytes = std::vector<uint8_t>;

// The position is the sensor's number and has to stay: it also selects the chip select, the
// decoder output, the model and the side, 0 to 5 for side A and 6 to 11 for side B.
constexpr ObjectId SENSORS[12] = {
    objects::SUS_0_N_LOC_XFYFZM_PT_XF,  objects::SUS_1_N_LOC_XBYFZM_PT_XB,
    objects::SUS_2_N_LOC_XFYBZB_PT_YB,  objects::SUS_3_N_LOC_XFYBZF_PT_YF,
    objects::SUS_4_N_LOC_XMYFZF_PT_ZF,  objects::SUS_5_N_LOC_XFYMZB_PT_ZB,
    objects::SUS_6_R_LOC_XFYBZM_PT_XF,  objects::SUS_7_R_LOC_XBYBZM_PT_XB,
    objects::SUS_8_R_LOC_XBYBZB_PT_YB,  objects::SUS_9_R_LOC_XBYBZB_PT_YF,
    objects::SUS_10_N_LOC_XMYBZF_PT_ZF, objects::SUS_11_R_LOC_XBYMZB_PT_ZB,
};

const Bytes CONVERT = {0x18, 0xA9};
// Round brackets make fourteen zero bytes; braces would make a vector of the two values 14 and 0.
// The tests compare whole transfers, so the length counts too.
const Bytes FETCH(14, 0x00);
const Bytes EXTERNAL_CHANNELS = {0x86, 0x00, 0x8E, 0x00, 0x96, 0x00, 0x9E,
                                 0x00, 0xA6, 0x00, 0xAE, 0x00, 0x00};

// Used both for attaching the models and for searching the transfer records, so the two cannot
// drift apart.
std::string deviceOf(size_t n) { return "sus" + std::to_string(n); }

// The twelve converters behind the sun sensor decoders of the main bus, each powered.
class SusRig : public testsupport::BoardBusRig {
 protected:
  void SetUp() override {
    BoardBusRig::SetUp();
    gpioGroups::declare(gpio, gpioGroups::SUN_SENSORS);
    for (size_t n = 0; n < 12; n++) {
      const bool sideA = n < 6;
      // Each decoder serves six sensors from its output 0 on: sensor 7 sits on output 1 of the
      // second one.
      models[n].attachTo(*mainBus, deviceOf(n),
                         platform::decoderOutput(sideA ? platform::CsDecoder::SUS_0_TO_5
                                                       : platform::CsDecoder::SUS_6_TO_11,
                                                 static_cast<unsigned>(sideA ? n : n - 6)));
      for (size_t c = 0; c < 6; c++) {
        // Each count names its origin: sensor 11, channel 5 gives 1105. A value from the wrong
        // sensor or channel is seen at once.
        models[n].setChannelCount(c, static_cast<uint16_t>(100 * n + c));
      }
    }
  }

  // Relies on the twelve chip select ids following each other. The pointer is bare: a caller that
  // does not pass it to a handler has to delete it, as the test of the bus wait does.
  static SpiCookie* cookieOf(size_t n) {
    return new SpiCookie(SENSORS[n], static_cast<GpioId>(gpioIds::CS_SUS_0 + n), 32, spi::MODE_3,
                         976000);
  }
  // Sensor n under the rig's handler, in the mode.
  SusHandler& adoptSensor(size_t n, Mode target) {
    checkQuietAtEnd = false;
    auto sensor = std::make_unique<SusHandler>(SENSORS[n], static_cast<uint8_t>(n),
                                               objects::SPI_MAIN_COM_IF, cookieOf(n));
    SusHandler& ref = *sensor;
    adopt(std::move(sensor));
    // A new handler is off already, so no mode command is needed for that.
    if (target != HasModesIF::MODE_OFF) reachMode(target);
    // Removes the records of the mode change, so wire() begins with what the test itself causes.
    mainBus->clearTransfers();
    return ref;
  }
  // Gives the sent bytes in their order and takes the records away: a second call shows what was
  // sent since the first. A call without use of the result therefore clears the sensor's list.
  std::vector<Bytes> wire(size_t n) {
    std::vector<Bytes> sent;
    for (const auto& record : transfersTo(deviceOf(n))) sent.push_back(record.tx);
    return sent;
  }
  // The handler's set as a reader in another object sees it.
  struct Reading {
    float temperature;
    std::array<uint16_t, 6> channels;
    bool temperatureValid;
    bool channelsValid;
  };
  // Reads through a set of its own, made from the object id, and copies values and validity out.
  // The wait for the pool is limited to 20 ms; in the task test the handlers write from another
  // thread.
  Reading reading(size_t n) {
    SusDataset view(SENSORS[n]);
    PoolReadHelper guard(&view, LockWaitMode::WAIT_TIMEOUT, 20);
    EXPECT_EQ(guard.getReadResult(), RESULT_OK);
    Reading out{view.temperatureCelcius.value,
                {},
                view.temperatureCelcius.isDataValid(),
                view.channels.isDataValid()};
    std::copy(std::begin(view.channels.value), std::end(view.channels.value), out.channels.begin());
    return out;
  }

  std::array<sim::Max1227Model, 12> models;
};

TEST_F(SusRig, StartUpWritesTheSetupOnceAndReachesOnWithTheConversionNext) {
  SusHandler& sensor = adoptSensor(3, HasModesIF::MODE_OFF);
  sendMode(HasModesIF::MODE_ON);
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_ON, 6));
  // The setup byte is the one transfer of the whole start-up; no conversion may go out before
  // normal.
  EXPECT_EQ(wire(3), (std::vector<Bytes>{{0x68}}));
  EXPECT_EQ(models[3].setupWrites(), 1u);
  // The state that decides what normal mode sends first.
  EXPECT_EQ(sensor.getInternalState(), SusHandler::CONVERT_NEXT);
  // The other converters must have seen nothing, which shows that the chip select reached sensor 3
  // alone.
  for (size_t n = 0; n < 12; n++) {
    if (n != 3) {
      EXPECT_EQ(models[n].setupWrites(), 0u) << n;
    }
  }
  // Off and on again: the next start-up writes the setup again.
  sendMode(HasModesIF::MODE_OFF);
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_OFF, 6));
  // Off takes the handler back to its first state, and that is why the next start-up writes the
  // setup a second time.
  EXPECT_EQ(sensor.getInternalState(), SusHandler::IDLE);
  sendMode(HasModesIF::MODE_ON);
  ASSERT_TRUE(cycleUntilMode(HasModesIF::MODE_ON, 6));
  EXPECT_EQ(models[3].setupWrites(), 2u);
  replies();
}

struct ResultCase {
  const char* name;
  // The low twelve bits count eighths of a degree in two's complement: 0xFFF is -1 and gives
  // -0.125.
  uint16_t temperatureWord;
  float celsius;
};

class SusResults : public SusRig, public ::testing::WithParamInterface<ResultCase> {};

// Conversion and read alternate; the set takes the model's counts, the whole set valid.
TEST_P(SusResults, ReplyThreeCarriesTheModelsCounts) {
  adoptSensor(0, HasModesIF::MODE_NORMAL);
  models[0].setTemperatureWord(GetParam().temperatureWord);
  models[0].setChannelCount(0, 0x0ABC);
  // The cycle that reached normal sent the first conversion, with the counts before.
  cycle(4);
  EXPECT_EQ(wire(0), (std::vector<Bytes>{FETCH, CONVERT, FETCH, CONVERT}));
  const Reading r = reading(0);
  EXPECT_FLOAT_EQ(r.temperature, GetParam().celsius);
  // Channel 0 was changed above; the others keep 100 * 0 + c.
  EXPECT_EQ(r.channels, (std::array<uint16_t, 6>{0x0ABC, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(r.temperatureValid);
  EXPECT_TRUE(r.channelsValid);
  EXPECT_TRUE(events().empty());
}

// The extremes of the twelve bits are 0x7FF, 2047 / 8 = 255.875, and 0x800, -2048 / 8 = -256. In
// the last row the four upper bits are set too, and the result must be the same as for 0x800.
INSTANTIATE_TEST_SUITE_P(Table, SusResults,
                         ::testing::Values(ResultCase{"MinusEighth", 0x0FFF, -0.125f},
                                           ResultCase{"Highest", 0x07FF, 255.875f},
                                           ResultCase{"Lowest", 0x0800, -256.0f},
                                           ResultCase{"Zero", 0x0000, 0.0f},
                                           ResultCase{"TopNibbleIgnored", 0xF800, -256.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SusRig, ActionFourReadsTheChannelsExternallyAndLeavesTheTemperature) {
  adoptSensor(7, HasModesIF::MODE_ON);
  for (size_t c = 0; c < 6; c++) {
    // Makes all twelve bytes different, 0x0102 up to 0x0B0C, so bytes that are swapped or shifted
    // by one place show up.
    models[7].setChannelCount(c, static_cast<uint16_t>(((2 * c + 1) << 8) | (2 * c + 2)));
  }
  sendAction(SUS_EXTERNAL_CHANNELS);
  cycle();
  EXPECT_EQ(wire(7), (std::vector<Bytes>{EXTERNAL_CHANNELS}));
  EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionSent(SUS_EXTERNAL_CHANNELS),
                                                       actionDone(SUS_EXTERNAL_CHANNELS)}));
  const Reading r = reading(7);
  EXPECT_EQ(r.channels, (std::array<uint16_t, 6>{0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C}));
  EXPECT_TRUE(r.channelsValid);
  // No temperature has been read yet, since the handler reached on and not normal. The channels'
  // reply must not make it valid.
  EXPECT_FALSE(r.temperatureValid);
}

TEST_F(SusRig, ActionFiveReadsTheTemperatureAndTheNormalCycleThenReadsExternally) {
  SusHandler& sensor = adoptSensor(11, HasModesIF::MODE_NORMAL);
  cycle(2);
  // Throws away the transfers so far, so the next call holds those of the action's cycle.
  wire(11);
  // 0x190 is 400 eighths of a degree, that is 50.0.
  models[11].setTemperatureCount(0x0190);
  sendAction(SUS_EXTERNAL_TEMPERATURE);
  cycle();
  const std::vector<Bytes> sent = wire(11);
  // The action takes the place of the poll in this cycle; a second transfer beside it would be
  // wrong.
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected(25, 0x00);
  expected[0] = 0x87;
  EXPECT_EQ(sent[0], expected);
  EXPECT_EQ(actionReplies(), (std::vector<ActionReply>{actionSent(SUS_EXTERNAL_TEMPERATURE),
                                                       actionDone(SUS_EXTERNAL_TEMPERATURE)}));
  EXPECT_FLOAT_EQ(reading(11).temperature, 50.0f);
  // The action changes more than its own cycle: from here on the normal polls read the channels
  // externally, instead of conversion and read in turn.
  EXPECT_EQ(sensor.getInternalState(), SusHandler::EXTERNAL_CHANNELS);
  cycle(3);
  EXPECT_EQ(wire(11), (std::vector<Bytes>(3, EXTERNAL_CHANNELS)));
  EXPECT_EQ(reading(11).channels, (std::array<uint16_t, 6>{1100, 1101, 1102, 1103, 1104, 1105}));
}

// The setup reply counts only during the start-up.
TEST_F(SusRig, ActionOneInModeOnChangesNothing) {
  SusHandler& sensor = adoptSensor(5, HasModesIF::MODE_ON);
  sendAction(SUS_SETUP);
  cycle(2);
  EXPECT_EQ(wire(5), (std::vector<Bytes>{{0x68}}));
  EXPECT_EQ(actionReplies(),
            (std::vector<ActionReply>{actionSent(SUS_SETUP), actionDone(SUS_SETUP)}));
  EXPECT_EQ(mode(), HasModesIF::MODE_ON);
  // A setup reply taken for the end of a start-up would show here or in the mode.
  EXPECT_EQ(sensor.getInternalState(), SusHandler::CONVERT_NEXT);
  // Normal still begins with the conversion.
  reachMode(HasModesIF::MODE_NORMAL);
  // The setup transfer was taken by the call of wire() above, so the conversion stands alone.
  EXPECT_EQ(wire(5), (std::vector<Bytes>{CONVERT}));
}

// Without the setup's reply the start-up waits for its 3000 ms; the failures it meets are the
// failure isolation's business meanwhile.
TEST_F(SusRig, FailingTransfersDuringStartUpEndInTheTransitionTimeout) {
  adoptSensor(2, HasModesIF::MODE_OFF);
  // Set before the mode command, so not even the first setup transfer gets through.
  mainBus->failTransfers(true);
  sendMode(HasModesIF::MODE_ON);
  cycle(2);
  ASSERT_EQ(mode(), DeviceHandlerIF::MODE_STARTING_UP);
  // Fourteen times 200 ms are 2800 ms, still short of the limit. The two further steps below make
  // it 3200 ms.
  for (int i = 0; i < 14; i++) cycleAfterMs(200);
  EXPECT_EQ(mode(), DeviceHandlerIF::MODE_STARTING_UP) << "gave up before 3000 ms";
  EXPECT_TRUE(replies().empty());
  for (int i = 0; i < 2; i++) cycleAfterMs(200);
  EXPECT_NE(mode(), DeviceHandlerIF::MODE_STARTING_UP);
  EXPECT_NE(mode(), HasModesIF::MODE_ON);
  // Some more cycles for the fall back to settle and for the answer to reach the commander.
  cycle(3);
  const auto answers = replies();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0].id, ModeMessage::MODE_REPLY_WRONG_MODE);
  // A transfer that fails this way leaves no record, so the list shows whether one got through
  // after all.
  EXPECT_TRUE(transfersTo(deviceOf(2)).empty());
  mainBus->failTransfers(false);
}

TEST_F(SusRig, TransferWaitsTwentyMillisecondsForABusHeldElsewhere) {
  std::unique_ptr<SpiCookie> cookie(cookieOf(4));
  // No handler is involved, so the cookie has to be made known to the interface here.
  ASSERT_EQ(spiMain->initializeInterface(cookie.get()), RESULT_OK);
  ReturnCode result = RESULT_OK;
  const auto waited = lockWaitOnHeldBus(*cookie, 14, result);
  EXPECT_NE(result, RESULT_OK);
  // One below the twenty, to leave room for rounding. The upper bound is wide, as a busy host may
  // wake the thread late.
  EXPECT_GE(waited.count(), 19);
  EXPECT_LT(waited.count(), 1000);
  EXPECT_TRUE(transfersTo(deviceOf(4)).empty());
}

// The queries of the sensor's isolation go to the sun sensor assembly's failure queue; the first
// ten stay there unanswered, from the eleventh on the isolation counts them itself, and its
// fifth count starts the recovery.
TEST_F(SusRig, SusFdirAsksTheAssemblyUntilItsQueueIsFull) {
  SusAssemblyHelper helper;
  std::copy(std::begin(SENSORS), std::end(SENSORS), helper.susIds.begin());
  // The assembly exists so that the isolation finds its parent, but it is not stepped. Nobody
  // empties its failure queue, and that is how the queue fills up.
  SusAssembly parent(objects::SUS_BOARD_ASS, NO_OBJECT, &switcher, helper);
  checkQuietAtEnd = false;
  auto sensor = std::make_unique<SusHandler>(SENSORS[1], 1, objects::SPI_MAIN_COM_IF, cookieOf(1));
  auto fdir = std::make_unique<SusFdir>(SENSORS[1]);
  // Handed over before adopt, so the handler has this isolation from its first step.
  sensor->setFailureIsolation(fdir.get());
  adopt(std::move(sensor));
  reachMode(HasModesIF::MODE_NORMAL);
  mainBus->failTransfers(true);
  testsupport::CaptureStdout quiet;
  // A failure is judged in the next cycle's first step: after 15 cycles 14 were judged.
  cycle(15);
  EXPECT_EQ(eventsOf({DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED}).size(), 15u);
  EXPECT_TRUE(eventsOf({DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY}).empty());
  EXPECT_EQ(handler->getHealthState(), HEALTH_OK);
  // This cycle judges the fifteenth failure. Ten queries lie in the queue, and the failures 11 to
  // 14 made four counts, so this is the fifth and starts the recovery.
  cycle();
  quiet.stop();
  mainBus->failTransfers(false);
  EXPECT_EQ(eventsOf({DeviceHandlerFailureIsolation::FDIR_STARTS_RECOVERY}).size(), 1u);
  EXPECT_EQ(handler->getHealthState(), HEALTH_RECOVERY_NEEDED);
  replies();
  // The handler holds a bare pointer to the isolation, which is a local of this test. It must go
  // first, before the locals are destroyed.
  handler.reset();
}

// The twelve in a real 0.5 s MAIN_SPI task: each model sees its setup once per start-up, and
// the conversion and the read alternate with the converter working between them.
TEST_F(SusRig, TwelveSensorsInTheirTaskAlternateConversionAndRead) {
  checkQuietAtEnd = false;
  std::vector<std::unique_ptr<SusHandler>> sensors;
  for (size_t n = 0; n < 12; n++) {
    sensors.push_back(std::make_unique<SusHandler>(SENSORS[n], static_cast<uint8_t>(n),
                                                   objects::SPI_MAIN_COM_IF, cookieOf(n)));
    // Done before the task is started, since these handlers do not pass through adopt.
    ASSERT_EQ(sensors.back()->initialize(), RESULT_OK);
  }
  std::unique_ptr<FixedTimeslotTaskIF> task(
      TaskFactory::singleton()->newFixedTimeslotTask("MAIN_SPI", 70, 65536, 0.5, nullptr));
  testsupport::CaptureStdout quiet;
  ASSERT_EQ(fillMainSpiPst(*task), RESULT_OK);
  quiet.stop();
  ASSERT_EQ(task->start(), RESULT_OK);
  for (Mode target : {HasModesIF::MODE_ON, HasModesIF::MODE_NORMAL}) {
    for (auto& sensor : sensors) {
      CommandMessage message;
      ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, target, 0);
      ASSERT_EQ(commander->send(sensor->getCommandQueueId(), &message), RESULT_OK);
    }
    // The twelve reach the mode at different times; normal is commanded when the last one is on.
    ASSERT_TRUE(waitFor(
        [&] {
          for (auto& sensor : sensors) {
            if (mode(*sensor) != target) return false;
          }
          return true;
        },
        std::chrono::seconds(5)));
  }
  mainBus->clearTransfers();
  ASSERT_TRUE(waitFor(
      [&] {
        // Waits for the slowest converter, so each sensor has had its turn several times when the
        // records are copied.
        for (const auto& model : models) {
          if (model.conversions() < 3) return false;
        }
        return true;
      },
      std::chrono::seconds(5)));
  const auto records = mainBus->transfers();
  // From here no handler runs any more, so models and pool can be read without a change in
  // between.
  dynamic_cast<FixedTimeslotTask&>(*task).stopForTests();
  replies();
  for (const auto& record : records) EXPECT_FALSE(record.overlapped);
  for (size_t n = 0; n < 12; n++) {
    EXPECT_EQ(models[n].setupWrites(), 1u) << n;
    std::vector<platform::SpiTransferRecord> own;
    for (const auto& record : records) {
      if (record.device == deviceOf(n)) own.push_back(record);
    }
    ASSERT_GE(own.size(), 4u) << n;
    for (size_t k = 0; k + 1 < own.size(); k++) {
      // Each transfer sets what the next one must be, so it does not matter with which of the two
      // the records begin.
      const bool conversion = own[k].tx == CONVERT;
      EXPECT_TRUE(conversion || own[k].tx == FETCH) << n << " " << k;
      EXPECT_EQ(own[k + 1].tx, conversion ? FETCH : CONVERT) << n << " " << k;
      // Steps 1 at 0 and 200 ms: the converter has at least 150 ms between the two.
      EXPECT_GE(own[k + 1].startNs - own[k].endNs, 150'000'000ULL) << n << " " << k;
    }
    const Reading r = reading(n);
    EXPECT_TRUE(r.channelsValid) << n;
    // Channel 5 is the last value in the read, so it also shows that the transfer was long enough.
    EXPECT_EQ(r.channels[5], 100 * n + 5) << n;
  }
}

// The twelve sensors with their SusFdir under the real SusAssembly, the models powered by their
// side's switch of the rig's switcher (4 for sensors 0-5, 13 for 6-11); the test steps the
// assembly and the handlers by hand.
class SusAssemblyRig : public SusRig {
 protected:
  // The order matters: the assembly is built before the sensors that name it as their parent are
  // initialised, and is itself initialised after all of them.
  void SetUp() override {
    SusRig::SetUp();
    checkQuietAtEnd = false;
    for (size_t n = 0; n < 12; n++) {
      const uint8_t side = n < 6 ? acsSwitches::SUS_A_SIDE : acsSwitches::SUS_B_SIDE;
      // The model asks the switch anew each time, so a sensor loses its power as soon as its side
      // goes off. The side is held by value because it ends with the loop pass.
      models[n].setPowerSource(
          [this, side] { return switcher.getSwitchState(side) == PowerSwitchIF::SWITCH_STATE_ON; });
      sensors[n] = std::make_unique<SusHandler>(SENSORS[n], static_cast<uint8_t>(n),
                                                objects::SPI_MAIN_COM_IF, cookieOf(n));
      fdirs[n] = std::make_unique<SusFdir>(SENSORS[n]);
      sensors[n]->setParentObjectId(objects::SUS_BOARD_ASS);
      sensors[n]->setFailureIsolation(fdirs[n].get());
    }
    SusAssemblyHelper helper;
    std::copy(std::begin(SENSORS), std::end(SENSORS), helper.susIds.begin());
    assembly = std::make_unique<SusAssembly>(objects::SUS_BOARD_ASS, NO_OBJECT, &switcher, helper);
    for (auto& sensor : sensors) {
      ASSERT_EQ(sensor->initialize(), RESULT_OK);
      // A task would make this call at its start; here the test steps the handlers and has to make
      // it itself.
      sensor->initializeInTaskContext();
    }
    ASSERT_EQ(assembly->initialize(), RESULT_OK);
  }
  // Left to themselves, the members would go in reverse order and the isolations would be
  // destroyed before the sensors that point to them. So assembly and sensors are let go here,
  // before the base takes down what they use.
  void TearDown() override {
    assembly.reset();
    for (auto& sensor : sensors) sensor.reset();
    SusRig::TearDown();
  }

  // One round: the assembly acts on the modes the sensors had after the round before, its commands
  // are handled by the sensors in the same round, and the events are passed on at the end.
  void stepAll(int n = 1) {
    for (int i = 0; i < n; i++) {
      assembly->performOperation(0);
      for (auto& sensor : sensors) {
        for (uint8_t step = 0; step <= 4; step++) sensor->performOperation(step);
      }
      eventManager.performOperation(0);
    }
  }
  void command(Mode m, Submode s) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, m, s);
    // In a helper, ASSERT leaves the helper alone; the test goes on and fails at its wait for the
    // answer.
    ASSERT_EQ(commander->send(assembly->getCommandQueueId(), &message), RESULT_OK);
  }
  // Steps until the assembly answers its commander; the answer's command id (0 for none).
  CommandId stepUntilAnswer(int maxSteps, Received* answer = nullptr) {
    // If several answers arrive in one round, the last one counts. Without an answer the caller's
    // variable is not touched, so the tests start with an empty one.
    for (int i = 0; i < maxSteps; i++) {
      stepAll();
      auto all = replies();
      if (!all.empty()) {
        if (answer != nullptr) *answer = all.back();
        return all.back().id;
      }
    }
    return 0;
  }
  std::vector<Mode> sensorModes() {
    std::vector<Mode> out;
    for (auto& sensor : sensors) out.push_back(mode(*sensor));
    return out;
  }
  // Twelve entries in the order of the sensors: six times a, then six times b.
  static std::vector<Mode> sides(Mode a, Mode b) {
    std::vector<Mode> out(6, a);
    out.insert(out.end(), 6, b);
    return out;
  }
  std::vector<Mode> tableModes() {
    std::vector<Mode> out;
    for (const ModeListEntry& row : assembly->modeTable()) out.push_back(row.mode);
    return out;
  }
  bool switchOn(uint8_t s) { return switcher.getSwitchState(s) == PowerSwitchIF::SWITCH_STATE_ON; }
  Mode assemblyMode() {
    Mode m = 0;
    Submode s = 0;
    assembly->getModeAndSubmode(&m, &s);
    return m;
  }
  // Takes the events found out of the capture, so asking twice for the same event gives nothing
  // the second time.
  std::vector<SeenEvent> assemblyEvents(std::initializer_list<Event> wanted) {
    return capture.takeOf(objects::SUS_BOARD_ASS, wanted);
  }

  std::array<std::unique_ptr<SusHandler>, 12> sensors;
  std::array<std::unique_ptr<SusFdir>, 12> fdirs;
  std::unique_ptr<SusAssembly> assembly;
};

const Mode OFF = HasModesIF::MODE_OFF;
const Mode ON = HasModesIF::MODE_ON;
const Mode NORMAL = HasModesIF::MODE_NORMAL;

TEST_F(SusAssemblyRig, NormalOnSideAPassesOnWithTheTwelveRows) {
  command(NORMAL, duallane::A_SIDE);
  // The lanes first: switch 4 on, 13 off; then the first table: side A to MODE_ON.
  for (int i = 0; i < 10 && assembly->getTransitionState() == AssemblyBase::ASSEMBLY_IDLE; i++) {
    // Stops in the round in which the assembly leaves idle. The table then still holds its first
    // stage, before the one with normal replaces it.
    stepAll();
  }
  EXPECT_TRUE(switchOn(acsSwitches::SUS_A_SIDE));
  EXPECT_FALSE(switchOn(acsSwitches::SUS_B_SIDE));
  // Normal is reached in two stages: the first table sends side A to on, the later one to normal.
  // Side B is off in both.
  EXPECT_EQ(tableModes(), sides(ON, OFF));
  Received answer{};
  ASSERT_EQ(stepUntilAnswer(20, &answer), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(answer.p1, NORMAL);
  EXPECT_EQ(tableModes(), sides(NORMAL, OFF));
  EXPECT_EQ(sensorModes(), sides(NORMAL, OFF));
  // The side is the assembly's own submode and must not be passed down to the sensors.
  for (const ModeListEntry& row : assembly->modeTable()) EXPECT_EQ(row.submode, 0);
  for (size_t n = 0; n < 6; n++) EXPECT_EQ(models[n].setupWrites(), 1u) << n;
}

// A side-A sensor that leaves normal: CANT_KEEP_MODE, and the assembly goes to side B.
TEST_F(SusAssemblyRig, LostSensorOnSideAMovesTheAssemblyToSideB) {
  command(NORMAL, duallane::A_SIDE);
  ASSERT_EQ(stepUntilAnswer(30), ModeMessage::MODE_REPLY_REACHED);
  capture.take();
  CommandMessage off;
  ModeMessage::fill(&off, ModeMessage::MODE_CMD_SET, OFF, 0);
  // Sent straight to the sensor, past the assembly, which thus sees a child leave its mode
  // uncommanded.
  ASSERT_EQ(commander->send(sensors[2]->getCommandQueueId(), &off), RESULT_OK);
  // Mode and side alone are not enough: the assembly must also be idle, so that the change over is
  // complete and the switches have settled.
  auto onSideB = [&] {
    Mode m = 0;
    Submode s = 0;
    assembly->getModeAndSubmode(&m, &s);
    return m == NORMAL && s == duallane::B_SIDE &&
           assembly->getTransitionState() == AssemblyBase::ASSEMBLY_IDLE;
  };
  for (int i = 0; i < 40 && !onSideB(); i++) stepAll();
  replies();
  const auto lost = assemblyEvents({HasModesIF::CANT_KEEP_MODE});
  ASSERT_EQ(lost.size(), 1u);
  // The event carries what was lost, the mode and the old side, and not the side the assembly goes
  // to.
  EXPECT_EQ(lost[0].p1, NORMAL);
  EXPECT_EQ(lost[0].p2, duallane::A_SIDE);
  EXPECT_TRUE(switchOn(acsSwitches::SUS_B_SIDE));
  EXPECT_FALSE(switchOn(acsSwitches::SUS_A_SIDE));
  EXPECT_EQ(sensorModes(), sides(OFF, NORMAL));
  Mode m = 0;
  Submode s = 0;
  assembly->getModeAndSubmode(&m, &s);
  EXPECT_EQ(m, NORMAL);
  EXPECT_EQ(s, duallane::B_SIDE);
}

TEST_F(SusAssemblyRig, DualModeWithEverySensorOffPasses) {
  // Faulty sensors get an off row in the table, so nothing is left to switch on. Dual mode still
  // counts as reached, and both sides have power.
  for (ObjectId sensor : SENSORS) healthTable.setHealthOf(sensor, HEALTH_FAULTY);
  command(NORMAL, duallane::DUAL_MODE);
  Received answer{};
  ASSERT_EQ(stepUntilAnswer(20, &answer), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(answer.p1, NORMAL);
  EXPECT_EQ(tableModes(), sides(OFF, OFF));
  EXPECT_EQ(sensorModes(), sides(OFF, OFF));
  EXPECT_TRUE(switchOn(acsSwitches::SUS_A_SIDE));
  EXPECT_TRUE(switchOn(acsSwitches::SUS_B_SIDE));
}

TEST_F(SusAssemblyRig, DirectSideSwitchIsRefused) {
  command(NORMAL, duallane::A_SIDE);
  ASSERT_EQ(stepUntilAnswer(30), ModeMessage::MODE_REPLY_REACHED);
  capture.take();
  command(NORMAL, duallane::B_SIDE);
  Received answer{};
  // Three rounds are enough because the refusal comes before a transition starts. A move to the
  // other side on command is refused, while the assembly may go there by itself when a sensor is
  // lost.
  ASSERT_EQ(stepUntilAnswer(3, &answer), ModeMessage::MODE_REPLY_CANT_REACH);
  // The reason is in the lower sixteen bits of the parameter, so the rest is masked off.
  EXPECT_EQ(answer.p1 & 0xFFFF, HasModesIF::MODE_TRANSITION_REFUSED);
  EXPECT_EQ(assemblyEvents({susAssembly::SUS_SIDE_SWITCH_TRANSITION_NOT_ALLOWED}).size(), 1u);
  EXPECT_EQ(event::getEventId(susAssembly::SUS_SIDE_SWITCH_TRANSITION_NOT_ALLOWED), 12903);
}

// A switch that never comes: the power time-out, printed by the event manager as an unknown
// event with its id.
TEST_F(SusAssemblyRig, StuckSwitchGivesThePowerTimeout) {
  switcher.setStuck(acsSwitches::SUS_A_SIDE, true);
  testsupport::CaptureStdout output;
  command(NORMAL, duallane::A_SIDE);
  // Two rounds at standing time let the assembly ask for the switch and begin its wait before the
  // clock is moved.
  stepAll(2);
  // Fourteen steps of 400 ms move the clock by 5600 ms in all, and the time-out has to fall within
  // them.
  for (int i = 0; i < 14; i++) {
    testsupport::ManualUptime::advanceMs(400);
    stepAll();
  }
  output.stop();
  replies();
  const auto timeouts = assemblyEvents({susAssembly::SUS_POWER_STATE_MACHINE_TIMEOUT});
  ASSERT_FALSE(timeouts.empty()) << output.text();
  EXPECT_EQ(event::getEventId(timeouts[0].event), 12902);
  EXPECT_EQ(event::getSeverity(timeouts[0].event), SEVERITY_MEDIUM);
  const auto lines = testsupport::logMessages(output.text());
  bool printed = false;
  // The event is printed on two lines, the one with the id directly before the one with the name,
  // so neighbours are tested in pairs. Written as k + 1, the bound also holds for an empty list.
  for (size_t k = 0; k + 1 < lines.size(); k++) {
    printed |= lines[k].find("ID 12902") != std::string::npos &&
               lines[k + 1].find("UNKNOWN_EVENT") != std::string::npos;
  }
  EXPECT_TRUE(printed) << output.text();
  // Without power no sensor may have been commanded on, on either side.
  EXPECT_EQ(sensorModes(), sides(OFF, OFF));
}

}  // namespace
