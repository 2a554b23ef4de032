/*
 * Drives the gyro handler against a simulated ADIS sensor on the SPI bench and checks start-up,
 * scaling, rejected bursts, command waits and exclusive use of the bus. A test first calls build,
 * which attaches the model and creates the handler; most then call reach, which commands a mode
 * and drops the replies, events and transfers collected so far. After that, period advances the
 * manual uptime and runs one handler cycle at a time. Results are read from the data pool, the
 * recorded transfers, the commander's replies and the captured log. The last test swaps the manual
 * uptime for a real task.
 */
#include "mission/acs/GyroADIS1650XHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/action/ActionMessage.h"
#include "sim/sensors/Adis1650xModel.h"
#include "tests/support/BusNeighbour.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"
#include "tests/support/SensorHandlerRig.h"

namespace {

using namespace ADIS1650X;
using testsupport::ActionReply;
using testsupport::SeenEvent;
using Bytes = std::vector<uint8_t>;
using Replies = std::vector<ActionReply>;

// Length of one handler period in ms, the same as the 0.5 s of the real task in the last test.
constexpr uint32_t PERIOD_MS = 500;

// Keeps the messages, level prefix included, that contain ADIS. A message without that word is
// dropped, which is why the printout test looks for its register line in the unfiltered list.
std::vector<std::string> adisLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : testsupport::logMessagesWithLevel(text)) {
    if (line.find("ADIS") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// The handler on the real SpiComIF of the sensor bench, the ADIS model behind its chip select,
// manual uptime advanced by one MAIN_SPI period per cycle.
class AdisRig : public testsupport::SensorHandlerRig {
 protected:
  // Has to run before the other helpers, because model and handler do not exist until then. The
  // product id is what the model answers and the type is what the handler is told, so a test can
  // vary them together. Traffic recorded while the handler is adopted is forgotten, so transfers
  // count from here.
  void build(AdisType type = AdisType::ADIS16505, uint16_t productId = PROD_ID_16505) {
    model = std::make_unique<sim::Adis1650xModel>(productId);
    checkQuietAtEnd = false;
    bench.attach(*model, "adis", CS_LINE);
    auto made = std::make_unique<GyroADIS1650XHandler>(
        HANDLER_ID, testsupport::SpiSensorBench::SPI_IF_ID,
        testsupport::SpiSensorBench::cookie(CS_LINE, 64).release(), static_cast<uint32_t>(type));
    adopt(std::move(made));
    bench.forgetTraffic();
  }
  void period(int n = 1) {
    for (int i = 0; i < n; i++) cycleAfterMs(PERIOD_MS);
  }
  // Switched on (three periods), then to the mode.
  void reach(Mode target) {
    sendMode(HasModesIF::MODE_ON);
    // The mode is checked before each period, so the loop ends at the first one that leaves the
    // handler in MODE_ON; six periods leave room beyond the three needed. A failed ASSERT leaves
    // this helper but not the calling test.
    for (int k = 0; k < 6 && currentMode() != HasModesIF::MODE_ON; k++) period();
    ASSERT_EQ(currentMode(), HasModesIF::MODE_ON);
    if (target != HasModesIF::MODE_ON) {
      sendMode(target);
      period();
      ASSERT_EQ(currentMode(), target);
    }
    // Drops what the mode changes produced, so that a test counts replies, events and transfers
    // from zero.
    replies();
    events();
    bench.forgetTraffic();
  }
  // The source captures its values by copy, because the model calls it after this function has
  // returned. The second axis gets -rate - 1 instead of -rate to stay inside 16 bits: -32768
  // becomes 32767, where plain negation would give 32768. The other elements keep the defaults of
  // Sample.
  void setSample(int16_t rate, int16_t acceleration, int16_t temperature) {
    model->setSampleSource([=] {
      sim::Adis1650xModel::Sample sample;
      sample.rate[0] = rate;
      sample.rate[1] = static_cast<int16_t>(-rate - 1);
      sample.acceleration[0] = acceleration;
      sample.temperature = temperature;
      return sample;
    });
  }

  // Null until build; the bench works on this object by reference, so it must not be replaced
  // while the handler runs.
  std::unique_ptr<sim::Adis1650xModel> model;
};

// Three periods of start-up: the 310 ms wait, the configuration read as six selected words at
// least 16 µs apart, MODE_ON.
TEST_F(AdisRig, StartUpWaitsReadsTheConfigurationWordByWordAndEndsOn) {
  build();
  sendMode(HasModesIF::MODE_ON);
  // The 310 ms wait falls into this phase: the handler may already be starting up, but no word has
  // gone out yet.
  for (int k = 0; k < 3 && currentMode() != DeviceHandlerIF::MODE_STARTING_UP; k++) period();
  EXPECT_EQ(currentMode(), DeviceHandlerIF::MODE_STARTING_UP);
  EXPECT_TRUE(bench.transfers().empty());
  period();
  auto records = bench.transfers();
  ASSERT_EQ(records.size(), 6u);
  const std::vector<Bytes> words = {{0x02, 0x00}, {0x5C, 0x00}, {0x60, 0x00},
                                    {0x64, 0x00}, {0x72, 0x00}, {0x00, 0x00}};
  // Each word is a transfer of its own, so the pause runs from the end of one to the start of the
  // next. Six words give five pauses; the first word has no predecessor to measure from.
  for (size_t k = 0; k < records.size(); k++) {
    EXPECT_EQ(records[k].tx, words[k]) << k;
    EXPECT_EQ(records[k].device, "adis");
    if (k > 0) {
      EXPECT_GE(records[k].startNs - records[k - 1].endNs, 16'000u) << k;
    }
  }
  // Having sent the words is not enough: MODE_ON is reached one period later.
  EXPECT_EQ(currentMode(), DeviceHandlerIF::MODE_STARTING_UP);
  period();
  EXPECT_EQ(currentMode(), HasModesIF::MODE_ON);
  AdisGyroConfigDataset config(HANDLER_ID);
  PoolReadHelper read(&config, LockWaitMode::WAIT_TIMEOUT, 20);
  // Stored; the base invalidates its reply sets at every mode change.
  EXPECT_EQ(config.mscCtrlReg.value, 0x00C1);
  EXPECT_EQ(config.filterSetting.value, 0x04);
  replies();
  events();
}

// A wrong product id: one warning for the whole start-up, which re-reads the configuration every
// cycle until the transition times out at 6000 ms. Cycles of 1 s here, so that the default failure
// isolation of the rig (ten failed replies) does not switch the handler off first.
TEST_F(AdisRig, WrongProductIdWarnsOnceAndTheStartUpTimesOut) {
  build();
  model->setFaults({.wrongProductId = true});
  testsupport::CaptureStdout capture;
  sendMode(HasModesIF::MODE_ON);
  uint32_t elapsedMs = 0;
  size_t failures = 0;
  // Time spent before MODE_STARTING_UP is not counted, since the timeout is measured from the
  // start of the transition.
  for (int k = 0; k < 3 && currentMode() != DeviceHandlerIF::MODE_STARTING_UP; k++) cycle();
  // Six steps of 1000 ms reach the 6000 ms timeout; the limit of ten keeps a handler that never
  // gives up from hanging the test. Each pass first confirms that the start-up is still running.
  for (int k = 0; k < 10 && failures == 0; k++) {
    EXPECT_EQ(currentMode(), DeviceHandlerIF::MODE_STARTING_UP) << k;
    cycleAfterMs(1000);
    elapsedMs += 1000;
    failures = eventsOf({HasModesIF::MODE_TRANSITION_FAILED}).size();
  }
  capture.stop();
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(elapsedMs, TRANSITION_TIMEOUT_MS);
  EXPECT_EQ(adisLines(capture.text()),
            (std::vector<std::string>{
                "WARNING: GyroADIS1650XHandler::interpretDeviceReply: Invalid product ID 16000"}));
  EXPECT_NE(currentMode(), HasModesIF::MODE_ON);
  replies();
  events();
}

// One row of raw counts fed to the model and the physical values expected in the data pool.
struct ScaleCase {
  const char* name;
  AdisType type;
  uint16_t productId;
  int16_t rate;
  int16_t acceleration;
  double rateDegS;
  double accelerationMs2;
};
// Full scale is tied to the count 32767, so the negative end lies one step further out: 125.0 *
// 32768 / 32767 = 125.0038 and 78.4 * 32768 / 32767 = 78.4024. Both types share the rate scale,
// while the acceleration scale of the ADIS16507 is five times as large (392.0 = 5 * 78.4).
const ScaleCase SCALE_CASES[] = {
    {"Adis16505Max", AdisType::ADIS16505, PROD_ID_16505, 32767, 32767, 125.0, 78.4},
    {"Adis16507Max", AdisType::ADIS16507, PROD_ID_16507, 32767, 32767, 125.0, 392.0},
    {"Adis16505Min", AdisType::ADIS16505, PROD_ID_16505, -32768, -32768, -125.0038, -78.4024},
};

class AdisScale : public AdisRig, public ::testing::WithParamInterface<ScaleCase> {};

// One period in normal mode must give exactly one burst, and its counts must arrive scaled and
// valid. The temperature has 0.1 degrees per count, so 250 reads as 25.0.
TEST_P(AdisScale, BurstValuesAreScaled) {
  const ScaleCase& c = GetParam();
  build(c.type, c.productId);
  setSample(c.rate, c.acceleration, 250);
  reach(HasModesIF::MODE_NORMAL);
  period();
  auto records = bench.transfers();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].length, BURST_LENGTH);
  EXPECT_EQ(records[0].tx[0], 0x68);
  AdisGyroPrimaryDataset view(HANDLER_ID);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_TRUE(view.angVelocX.isDataValid());
  // The tolerances are smaller than one count (about 0.0038 for the rate, 0.0024 for the ADIS16505
  // acceleration), so a result off by a single count fails.
  EXPECT_NEAR(view.angVelocX.value, c.rateDegS, 1e-4);
  EXPECT_NEAR(view.accelX.value, c.accelerationMs2, 1e-3);
  EXPECT_FLOAT_EQ(view.temperature.value, 25.0f);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Types, AdisScale, ::testing::ValuesIn(SCALE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A checksum that does not match stores nothing; the line is printed once for the burst of
// failures.
TEST_F(AdisRig, BadChecksumStoresNothing) {
  build();
  setSample(1000, 0, 100);
  reach(HasModesIF::MODE_NORMAL);
  // A good burst first puts the rate of 1000 counts into the pool, the value that must survive the
  // failures below.
  period();
  model->setFaults({.badChecksum = true});
  // A different rate from the stored one, otherwise a wrongly stored burst could not be told from
  // a rejected one.
  setSample(2000, 0, 100);
  testsupport::CaptureStdout capture;
  // Three failing bursts in a row, for which one line is expected.
  period(3);
  capture.stop();
  EXPECT_EQ(adisLines(capture.text()),
            (std::vector<std::string>{
                "WARNING: GyroADIS1650XHandler::interpretDeviceReply: Invalid checksum detected!"}));
  AdisGyroPrimaryDataset view(HANDLER_ID);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_NEAR(view.angVelocX.value, rateDegPerS(1000), 1e-9);
  replies();
  events();
}

// Bits added to MSC_CTRL and the number of ADIS lines the handler may print because of them.
struct FormatCase {
  const char* name;
  uint16_t bits;
  size_t lines;
};
class AdisFormat : public AdisRig, public ::testing::WithParamInterface<FormatCase> {};

// MSC_CTRL as read at start-up decides the burst format: bit 8 warns, bit 9 alone is silent;
// neither stores anything.
TEST_P(AdisFormat, OtherBurstFormatsStoreNothing) {
  build();
  // Must be set before reach, because the register is read during start-up.
  model->setFaults({.mscCtrlBits = GetParam().bits});
  setSample(1000, 0, 100);
  testsupport::CaptureStdout capture;
  reach(HasModesIF::MODE_NORMAL);
  {
    AdisGyroConfigDataset config(HANDLER_ID);
    PoolReadHelper read(&config, LockWaitMode::WAIT_TIMEOUT, 20);
    // The bits are added to the normal value: 1 << 8 gives 0x01C1, 3 << 8 gives 0x03C1 and 1 << 9
    // gives 0x02C1.
    EXPECT_EQ(config.mscCtrlReg.value, 0x00C1 | GetParam().bits);
  }
  // Further periods show that the warning is not repeated, as the expected count stays at one or
  // zero.
  period(2);
  capture.stop();
  EXPECT_EQ(adisLines(capture.text()).size(), GetParam().lines);
  AdisGyroPrimaryDataset view(HANDLER_ID);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_FALSE(view.angVelocX.isDataValid());
  EXPECT_EQ(view.angVelocX.value, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Bits, AdisFormat,
                         ::testing::Values(FormatCase{"BurstSel", 1 << 8, 1},
                                           FormatCase{"BurstSelAnd32", 3 << 8, 1},
                                           FormatCase{"Burst32", 1 << 9, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A built-in command starts its wait: another one inside it is refused, and the bursts of normal
// mode are skipped until it has passed.
TEST_F(AdisRig, BuiltInCommandWaitRefusesCommandsAndSkipsBursts) {
  build();
  reach(HasModesIF::MODE_NORMAL);
  sendAction(SW_RESET);
  cycle();
  auto records = bench.transfers();
  // Two transfers and no third: the burst due in this period is already skipped. The command
  // 0x0080 goes out as two writes, low byte first (0x80 with 0xE8, then 0x00 with 0xE9).
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].tx, (Bytes{0xE8, 0x80}));
  EXPECT_EQ(records[1].tx, (Bytes{0xE9, 0x00}));
  EXPECT_EQ(model->functionsRun(), (std::vector<uint16_t>{0x0080}));
  EXPECT_EQ(actionReplies(), (Replies{testsupport::actionSent(SW_RESET),
                                      testsupport::actionDone(SW_RESET)}));
  // 100 ms after the reset the wait still runs, so this command is refused without a sent reply.
  sendAction(SELF_TEST_SENSORS);
  cycleAfterMs(100);
  EXPECT_EQ(actionReplies(), (Replies{testsupport::actionRefused(SELF_TEST_SENSORS,
                                                                 COMMAND_WAIT_RUNNING)}));
  // The two words of the reset were taken by the earlier call, so an empty list means that neither
  // the command nor a burst went out.
  EXPECT_TRUE(bench.transfers().empty());
  EXPECT_FALSE(eventsOf({DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED}).empty());
  // Now 260 ms after the reset, the wait has passed and the single transfer is the resumed burst.
  cycleAfterMs(160);
  ASSERT_EQ(bench.transfers().size(), 1u);
  events();
}

// The printout completes at once and moves nothing on the bus.
TEST_F(AdisRig, ConfigurationPrintoutSendsNothing) {
  build();
  reach(HasModesIF::MODE_ON);
  testsupport::CaptureStdout capture;
  sendAction(PRINT_CURRENT_CONFIGURATION);
  cycle();
  capture.stop();
  EXPECT_TRUE(bench.transfers().empty());
  EXPECT_EQ(actionReplies(), (Replies{{ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS,
                                       PRINT_CURRENT_CONFIGURATION,
                                       HasActionsIF::EXECUTION_COMPLETE}}));
  EXPECT_EQ(adisLines(capture.text()),
            (std::vector<std::string>{
                "INFO: ADIS16507 Sensor configuration: DIAG_STAT: 0x0000"}));
  // The register line does not contain ADIS, so it is searched among all messages.
  auto lines = testsupport::logMessagesWithLevel(capture.text());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO: MSC_CTRL: 0x00c1 | FILT_CTRL: 0x4 | DEC_RATE: 0x0"),
            lines.end());
}

// Another device's transfer waits for the whole word sequence: the bus lock is held over it.
TEST_F(AdisRig, OtherDevicesNeverTransferInsideAWordSequence) {
  build();
  sim::SpiRegisterDevice other(16);
  bench.attach(other, "l3g", CS_LINE + 1);
  auto otherCookie = testsupport::SpiSensorBench::cookie(CS_LINE + 1, 16);
  ASSERT_EQ(bench.spi.initializeInterface(otherCookie.get()), RESULT_OK);
  reach(HasModesIF::MODE_ON);
  std::atomic<bool> stop{false};
  // Competes for the bus from its own thread, pausing just 50 µs between transfers, so that a gap
  // inside a word sequence would very likely be hit. It uses locals by reference and must be
  // joined before they go out of scope.
  std::thread l3g([&] {
    const uint8_t read[4] = {0x8F, 0, 0, 0};
    while (!stop.load()) {
      bench.spi.sendMessage(otherCookie.get(), read, sizeof(read));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  // With a full period between them the commands do not fall into each other's wait, so none of
  // the 20 is refused.
  for (int k = 0; k < 20; k++) {
    sendAction(SELF_TEST_SENSORS);
    cycleAfterMs(PERIOD_MS);
  }
  stop = true;
  // Joined before the records are read, so that no transfer is added afterwards.
  l3g.join();
  auto records = bench.transfers();
  size_t sequences = 0;
  // Stops one short of the end because each command word is compared with its successor. The word
  // 0xE8 0x04 opens a sequence, and the record behind it must come from the gyro again.
  for (size_t k = 0; k + 1 < records.size(); k++) {
    EXPECT_FALSE(records[k].overlapped);
    if (records[k].device == "adis" && records[k].tx == Bytes{0xE8, 0x04}) {
      sequences++;
      EXPECT_EQ(records[k + 1].device, "adis") << "a transfer inside the sequence at " << k;
    }
  }
  // Keeps the check above from passing emptily: a refused or unsent command would lower the count.
  EXPECT_EQ(sequences, 20u);
  replies();
  events();
}

// The transfer refuses to run without its handler; nothing moves on the bus.
TEST_F(AdisRig, TransferWithoutHandlerIsRefused) {
  build();
  auto cookie = testsupport::SpiSensorBench::cookie(CS_LINE, 64);
  const uint8_t word[2] = {0x72, 0x00};
  testsupport::CaptureStdout capture;
  EXPECT_EQ(GyroADIS1650XHandler::spiSendCallback(&bench.spi, cookie.get(), word, 2, nullptr),
            RESULT_FAILED);
  capture.stop();
  // Compared with the unfiltered messages, so a second line of whatever origin would fail as well.
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: GyroADIS16507Handler::spiSendCallback: Passed "
                                      "handler pointer is invalid!"}));
  EXPECT_TRUE(bench.transfers().empty());
}

// In a real 0.5 s MAIN_SPI task with the board's slots (0, 125, 300, 350, 425 ms) and the system
// uptime: the start-up ends in MODE_ON within three periods and normal mode reads a burst per
// period.
TEST_F(AdisRig, RealMainSpiTaskStartsAndReadsBursts) {
  // Comes first, because the task does not advance the manual uptime and the start-up wait would
  // not elapse.
  testsupport::ManualUptime::uninstall();
  build();
  setSample(32767, 0, 250);
  std::unique_ptr<FixedTimeslotTaskIF> task(
      TaskFactory::singleton()->newFixedTimeslotTask("MAIN_SPI", 75, 65536, 0.5, nullptr));
  constexpr uint32_t SLOTS_MS[] = {0, 125, 300, 350, 425};
  // The slot index doubles as the step handed to the handler, so the five steps of one cycle run
  // in order within the period.
  for (uint8_t step = 0; step < 5; step++) {
    ASSERT_EQ(task->addPollingSlot(HANDLER_ID, SLOTS_MS[step], step), RESULT_OK);
  }
  ASSERT_EQ(task->checkSequence(), RESULT_OK);
  ASSERT_EQ(task->start(), RESULT_OK);
  auto waitFor = [&](auto done, std::chrono::milliseconds deadline) {
    return testsupport::waitServingEvents(eventManager, done, deadline);
  };
  sendMode(HasModesIF::MODE_ON);
  // 2200 ms is a little over four periods, which leaves room for the command to arrive in the
  // middle of one.
  EXPECT_TRUE(waitFor([&] { return currentMode() == HasModesIF::MODE_ON; },
                      std::chrono::milliseconds(2200)));
  sendMode(HasModesIF::MODE_NORMAL);
  EXPECT_TRUE(waitFor([&] { return model->dataCounter() >= 3; }, std::chrono::seconds(3)));
  // Stopped before the pool and the queues are read, so that the handler no longer runs on another
  // thread. The reference cast throws if the factory returns another kind of task.
  dynamic_cast<FixedTimeslotTask&>(*task).stopForTests();
  eventManager.performOperation(0);
  AdisGyroPrimaryDataset view(HANDLER_ID);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_TRUE(view.angVelocX.isDataValid());
  EXPECT_NEAR(view.angVelocX.value, 125.0, 1e-4);
  replies();
  events();
}

}  // namespace
