/*
 * Drives the temperature sensor handler from three sides: against a sensor model on a simulated
 * I2C bus, against a scripted channel, and inside real timed tasks. The bus fixtures install the
 * device file seam and attach the models before the handler exists, then steer the handler with
 * mode commands. Results are checked at both ends: the bytes a model recorded from the bus, and
 * the pool set that a second view of the same handler reads. The first and second fixtures step
 * the handler by hand with cycle(), while the task fixture lets threads run it by the clock and
 * therefore polls with deadlines.
 */
#include "mission/tcs/Tmp1075Handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "mission/power/BpxBatteryHandler.h"
#include "platform/SimulatedBuses.h"
#include "sim/comif/SimCookie.h"
#include "sim/power/BpxBatterySimulator.h"
#include "sim/sensors/Tmp1075Model.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const char* const BUS = "/dev/i2c-kelu";
constexpr ObjectId I2C_ID = 0x49040002;
constexpr ObjectId SECOND_ID = 0x44FF0002;
constexpr ObjectId BATTERY_ID = 0x44FF0003;
// What a model must record when a conversion is started.
const Bytes ONE_SHOT{0x01, 0x81, 0x00};
// What a model must record in the cycle that also fetches the two bytes of the result.
const Bytes POINTER_TO_TEMPERATURE{0x00};

// The set as another owner sees it.
struct Reading {
  float value = 0;
  bool valid = false;
};
// Builds its own set on the handler's id, so it sees what the handler has published and not the
// handler's private state. The guard lives until the function returns, so value and validity are
// copied out under the same guard.
Reading readingOf(ObjectId handler) {
  TMP1075::Tmp1075Dataset view(handler);
  PoolReadHelper guard(&view);
  return {view.temperatureCelcius.value, view.temperatureCelcius.isDataValid()};
}

// The build of a command from outside, which the map refuses before it is reached.
struct Tmp1075Probe : Tmp1075Handler {
  using Tmp1075Handler::buildCommandFromCommand;
  using Tmp1075Handler::Tmp1075Handler;
};

// One handler on the real I2C interface, its sensor's model on the simulated bus.
class Tmp1075Test : public DeviceHandlerRig {
 protected:
  // The seam has to be in place before the bus is used, and the model has to be on the bus before
  // the handler sends to it.
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    platform::SimulatedI2cBus* bus = platform::SimulatedBuses::instance().addI2cBus(BUS);
    ASSERT_NE(bus, nullptr);
    model.attachTo(*bus, 0x48);
    // Address and bus name must match those the model was attached with, otherwise the handler
    // talks to nobody. I2C_ID must be the id of the i2c member, since the handler is only given
    // the id.
    adopt(std::make_unique<Tmp1075Probe>(HANDLER_ID, I2C_ID, new I2cCookie(0x48, 2, BUS)));
  }
  // The seam is removed last, so whatever the rig's teardown still does with the bus goes to the
  // simulated one.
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
  // Sends the command once and then runs at most four cycles, none if the mode is already there. A
  // failed check ends only this helper, not the test that called it.
  void reach(Mode target) {
    sendMode(target);
    for (int i = 0; i < 4 && currentMode() != target; i++) cycle();
    ASSERT_EQ(currentMode(), target);
  }
  // Goes through on mode first. The replies and events of the two changes are thrown away, so a
  // test that counts them afterwards sees only its own.
  void toNormal() {
    reach(HasModesIF::MODE_ON);
    reach(HasModesIF::MODE_NORMAL);
    replies();
    events();
  }
  // The model keeps its whole history, so seenWrites marks how much of it was already handed out.
  // With one write seen and three recorded, the call returns the second and third and moves the
  // mark to 3.
  std::vector<Bytes> newWrites() {
    auto all = model.writes();
    std::vector<Bytes> fresh(all.begin() + static_cast<long>(seenWrites), all.end());
    seenWrites = all.size();
    return fresh;
  }

  HostRunRoot root;
  I2cComIF i2c{I2C_ID};
  sim::Tmp1075Model model{25.0f};
  size_t seenWrites = 0;
};

// One cycle writes the conversion command, the next writes the pointer and reads two bytes, so a
// value is complete after every second cycle.
TEST_F(Tmp1075Test, StartsAConversionThenReadsItOneValuePerTwoCycles) {
  reach(HasModesIF::MODE_ON);
  cycle(3);
  // Nothing is sent in on mode.
  EXPECT_TRUE(model.writes().empty());
  // Set before the first conversion and different from the model's starting 25 degrees. A negative
  // value also shows that the sign survives the conversion.
  model.setTemperatureC(-25.0f);
  CaptureStdout capture;
  // The cycle that arrives in normal mode already starts the first conversion, which is why one
  // write and no read are expected right after it.
  reach(HasModesIF::MODE_NORMAL);
  EXPECT_EQ(newWrites(), std::vector<Bytes>{ONE_SHOT});
  EXPECT_TRUE(model.reads().empty());
  cycle();
  EXPECT_EQ(newWrites(), std::vector<Bytes>{POINTER_TO_TEMPERATURE});
  EXPECT_EQ(model.reads(), std::vector<size_t>{2});
  capture.stop();
  Reading reading = readingOf(HANDLER_ID);
  EXPECT_EQ(reading.value, -25.0f);
  EXPECT_TRUE(reading.valid);
  std::vector<std::string> readings;
  for (const std::string& line : logMessagesWithLevel(capture.text())) {
    // Other lines may be printed during the mode change, so only those naming the sensor are
    // compared.
    if (line.find("Tmp1075") != std::string::npos) readings.push_back(line);
  }
  EXPECT_EQ(readings, std::vector<std::string>{
                          "INFO: Tmp1075 with object id: 0x44ff0001: Temperature: -25 °C"});
  // A new temperature shows only after the next conversion.
  model.setTemperatureC(31.5f);
  // One cycle for the new conversion and one for its read.
  cycle(2);
  EXPECT_EQ(newWrites(), (std::vector<Bytes>{ONE_SHOT, POINTER_TO_TEMPERATURE}));
  EXPECT_EQ(readingOf(HANDLER_ID).value, 31.5f);
  replies();
  events();
}

TEST_F(Tmp1075Test, CommandsOutsideTheMapAreRefused) {
  toNormal();
  sendAction(3);
  cycle();
  auto got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].p2, DeviceHandlerBase::COMMAND_NOT_IN_MAP);
  // Pins the number as well as the name, so renumbering the return code fails here.
  EXPECT_EQ(got[0].p2, 0x27A1u);
  // The cast holds because SetUp() adopted a Tmp1075Probe.
  auto* probe = static_cast<Tmp1075Probe*>(handler.get());
  // Called directly, the build refuses the unknown command with a code of its own, different from
  // that of the map.
  EXPECT_EQ(probe->buildCommandFromCommand(3, nullptr, 0), 0x27AAu);
  // The data of a command from the map are ignored.
  sendAction(TMP1075::START_ONE_SHOT, {9, 9, 9, 9});
  cycle(2);
  auto writes = newWrites();
  EXPECT_NE(std::find(writes.begin(), writes.end(), ONE_SHOT), writes.end());
  replies();
  events();
}

// A sensor that does not acknowledge: the interface reports the failed transfer, the base its
// events, and the set keeps its last value and validity; the next answer is taken again.
TEST_F(Tmp1075Test, SilentSensorLeavesTheSetAsItWas) {
  toNormal();
  // Two cycles complete one reading, so the set holds a valid 25 before the sensor falls silent.
  cycle(2);
  ASSERT_TRUE(readingOf(HANDLER_ID).valid);
  model.setTmpFault(sim::Tmp1075Model::TmpFault::SILENT);
  // Differs from the 25 in the set, so a value taken in spite of the fault would show.
  model.setTemperatureC(40.0f);
  CaptureStdout capture;
  cycle(4);
  capture.stop();
  std::vector<std::string> log = logMessagesWithLevel(capture.text());
  ASSERT_FALSE(log.empty());
  // rfind() from position 0 can only match at the start of the line, so this is a prefix test; the
  // rest of the line is left open.
  EXPECT_EQ(log[0].rfind("ERROR: I2cComIF::sendMessage: Failed to send data to I2C device with "
                         "error code 6",
                         0),
            0u)
      << log[0];
  Reading reading = readingOf(HANDLER_ID);
  EXPECT_EQ(reading.value, 25.0f);
  EXPECT_TRUE(reading.valid);
  EXPECT_FALSE(events().empty());
  model.setTmpFault(sim::Tmp1075Model::TmpFault::NONE);
  cycleUntilRecovered(HasModesIF::MODE_NORMAL);
  // Stops at the first cycle that shows the new value. Six cycles are three times what one reading
  // needs, so it does not matter at which half of the pattern the handler resumes.
  for (int i = 0; i < 6 && readingOf(HANDLER_ID).value != 40.0f; i++) cycle();
  EXPECT_EQ(readingOf(HANDLER_ID).value, 40.0f);
  replies();
  events();
}

// A short read is the interface's failure: nothing is taken from it.
TEST_F(Tmp1075Test, ShortReadTakesNothing) {
  toNormal();
  cycle(2);
  model.setTmpFault(sim::Tmp1075Model::TmpFault::SHORT);
  // With 50 at the sensor and 25 in the set, even a value built from the one byte received would
  // be noticed.
  model.setTemperatureC(50.0f);
  CaptureStdout capture;
  // Covers one conversion and one read, and the read is where the fault strikes.
  cycle(2);
  capture.stop();
  EXPECT_NE(capture.text().find("I2cComIF::requestReceiveMessage: Read only 1 from 2 bytes"),
            std::string::npos);
  EXPECT_EQ(readingOf(HANDLER_ID).value, 25.0f);
  model.setTmpFault(sim::Tmp1075Model::TmpFault::NONE);
  replies();
  events();
}

// Switching off does not invalidate the set. A user of the value cannot tell from its validity
// alone that the sensor is no longer being read.
TEST_F(Tmp1075Test, OffModeKeepsTheLastValueValid) {
  toNormal();
  cycle(2);
  reach(HasModesIF::MODE_OFF);
  Reading reading = readingOf(HANDLER_ID);
  EXPECT_EQ(reading.value, 25.0f);
  EXPECT_TRUE(reading.valid);
  replies();
  events();
}

// On the scripted channel: bytes that come when no read was built are skipped, without event.
class Tmp1075ScriptedTest : public DeviceHandlerRig {
 protected:
  // Uses the rig's own channel in place of the I2C interface, so neither seam nor bus is needed
  // and the rig's teardown is enough.
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    adopt(std::make_unique<Tmp1075Handler>(HANDLER_ID, COM_IF_ID, new SimCookie(ADDRESS, 2)));
  }
};

TEST_F(Tmp1075ScriptedTest, StrayReplyIsSkippedWithoutEvent) {
  sendMode(HasModesIF::MODE_ON);
  cycle(3);
  replies();
  events();
  // In on mode no read is built: the bytes are no reply.
  device.queueReply({0x7F, 0xF0});
  // No pending reply afterwards means the bytes were fetched and dropped, not left in the channel.
  // The set still at 0 and invalid means they were not parsed, though two bytes is the length of a
  // real answer.
  cycle(2);
  EXPECT_EQ(device.pendingReplies(), 0u);
  EXPECT_TRUE(events().empty());
  Reading reading = readingOf(HANDLER_ID);
  EXPECT_EQ(reading.value, 0.0f);
  EXPECT_FALSE(reading.valid);
}

TEST(Tmp1075HandlerConstruction, MissingCookieIsReported) {
  CaptureStdout capture;
  {
    // The inner scope ends the handler's life while output is still captured, so its destructor
    // would be heard too. The base class is constructed first, hence the order of the two expected
    // lines.
    Tmp1075Handler handler(0x44FF0009, I2C_ID, nullptr);
  }
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "ERROR: DeviceHandlerBase::DeviceHandlerBase: Object ID 0x44ff0009 | Invalid cookie",
                "ERROR: Tmp1075Handler: Invalid com cookie"}));
}

// Both sensors in the main SPI task as the board has them (step 0 of each at 0 ms, then steps
// 1 to 4 alternating at 100 ms), the battery pack in its own I2C task on the same bus.
class Tmp1075TaskTest : public DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    // The tasks here run in real threads and by real time, so the manual uptime is taken out once
    // the rig is set up.
    ManualUptime::uninstall();
    devicefile::setSeam(&platform::SimulatedBuses::seam());
    platform::SimulatedI2cBus* bus = platform::SimulatedBuses::instance().addI2cBus(BUS);
    ASSERT_NE(bus, nullptr);
    first.attachTo(*bus, 0x48);
    second.attachTo(*bus, 0x49);
    pack.attachTo(*bus);
    adopt(std::make_unique<Tmp1075Handler>(HANDLER_ID, I2C_ID, new I2cCookie(0x48, 2, BUS)));
    // The fixture owns this handler itself, so both initialization calls are made by hand below.
    other = std::make_unique<Tmp1075Handler>(SECOND_ID, I2C_ID, new I2cCookie(0x49, 2, BUS));
    ASSERT_EQ(other->initialize(), RESULT_OK);
    other->initializeInTaskContext();
  }
  void TearDown() override {
    // As members these two would outlive TearDown(). They are destroyed here while the rig, the
    // seam and the bus are still there, and the manual uptime is put back before the rig is taken
    // down.
    other.reset();
    battery.reset();
    ManualUptime::install(START_UPTIME_MS);
    DeviceHandlerRig::TearDown();
    devicefile::setSeam(nullptr);
  }

  // Step 0 of both sensors comes at 0 ms and steps 1 to 4 at 100 ms, always first sensor before
  // second. The event manager runs last, at 400 ms, after the slots that may raise events.
  void addSensorSlots(FixedTimeslotTask& task) {
    ASSERT_EQ(task.addPollingSlot(HANDLER_ID, handler.get(), 0, 0), RESULT_OK);
    ASSERT_EQ(task.addPollingSlot(SECOND_ID, other.get(), 0, 0), RESULT_OK);
    for (uint8_t step = 1; step <= 4; step++) {
      ASSERT_EQ(task.addPollingSlot(HANDLER_ID, handler.get(), 100, step), RESULT_OK);
      ASSERT_EQ(task.addPollingSlot(SECOND_ID, other.get(), 100, step), RESULT_OK);
    }
    ASSERT_EQ(task.addPollingSlot(objects::EVENT_MANAGER, &eventManager, 400, 0), RESULT_OK);
  }

  bool commandBoth(Mode target) {
    // The cast gives both list elements the same pointer type, which the braced list needs.
    for (DeviceHandlerBase* h : {handler.get(), static_cast<DeviceHandlerBase*>(other.get())}) {
      CommandMessage message;
      ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, target, 0);
      EXPECT_EQ(commander->sendFrom(h->getCommandQueueId(), &message, commander->getQueueId()),
                RESULT_OK);
    }
    // Kept outside the condition because replies() empties the queue at each poll. If one handler
    // answers in one poll and the other in the next, the count still comes to 2.
    size_t reached = 0;
    return waitFor(5s, [&] {
      for (const Received& r : replies()) {
        if (r.id == ModeMessage::MODE_REPLY_REACHED) reached++;
      }
      return reached == 2;
    });
  }

  // Polls every 10 ms against the steady clock. The last check after the deadline catches a
  // condition that became true during the final sleep.
  template <typename Condition>
  bool waitFor(std::chrono::milliseconds deadline, Condition condition) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  static size_t count(const std::vector<Bytes>& writes, const Bytes& wanted) {
    return static_cast<size_t>(std::count(writes.begin(), writes.end(), wanted));
  }

  HostRunRoot root;
  I2cComIF i2c{I2C_ID};
  sim::Tmp1075Model first{25.0f};
  sim::Tmp1075Model second{-25.0f};
  sim::BpxBatterySimulator pack;
  std::unique_ptr<Tmp1075Handler> other;
  std::unique_ptr<BpxBatteryHandler> battery;
};

TEST_F(Tmp1075TaskTest, BothSensorsGiveOneValuePerSecond) {
  // A period of 0.5 s and two cycles per value give one value per second.
  FixedTimeslotTask task("MAIN_SPI", 75, 65536, 0.5, nullptr);
  addSensorSlots(task);
  CaptureStdout capture;
  ASSERT_EQ(task.start(), RESULT_OK);
  ASSERT_TRUE(commandBoth(HasModesIF::MODE_ON));
  ASSERT_TRUE(commandBoth(HasModesIF::MODE_NORMAL));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor(5s, [&] { return first.reads().size() >= 3 && second.reads().size() >= 3; }));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Stopped before the models and the log are examined, so nothing is added while they are
  // compared.
  task.stopForTests();
  capture.stop();
  // Three readings each take two to four seconds at one a second.
  EXPECT_GE(elapsed, 1500ms);
  for (sim::Tmp1075Model* model : {&first, &second}) {
    auto writes = model->writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], ONE_SHOT);
    EXPECT_EQ(writes[1], POINTER_TO_TEMPERATURE);
    // The two commands differ, so no write is counted twice; if the sum equals the total, nothing
    // else reached this sensor.
    EXPECT_EQ(count(writes, ONE_SHOT) + count(writes, POINTER_TO_TEMPERATURE), writes.size());
    for (size_t length : model->reads()) EXPECT_EQ(length, 2u);
  }
  const std::string log = capture.text();
  EXPECT_NE(log.find("Tmp1075 with object id: 0x44ff0001: Temperature: 25 °C"),
            std::string::npos);
  EXPECT_NE(log.find("Tmp1075 with object id: 0x44ff0002: Temperature: -25 °C"),
            std::string::npos);
  EXPECT_EQ(readingOf(HANDLER_ID).value, 25.0f);
  EXPECT_EQ(readingOf(SECOND_ID).value, -25.0f);
  events();
}

// The sensors from the main SPI task and the pack from the I2C task share the bus for a
// minute: every transaction reaches its own device, and no reading is ever another's.
TEST_F(Tmp1075TaskTest, SensorsAndBatteryShareTheBusWithoutAWrongValue) {
  battery = std::make_unique<BpxBatteryHandler>(BATTERY_ID, I2C_ID, new I2cCookie(7, 100, BUS));
  battery->switchOnAfterTaskCreation();
  battery->setGoToNormalModeAfterStartUp(true);
  ASSERT_EQ(battery->initialize(), RESULT_OK);
  FixedTimeslotTask mainSpi("MAIN_SPI", 75, 65536, 0.5, nullptr);
  addSensorSlots(mainSpi);
  // Steps fall at 0, 40, 80, 120 and 160 ms of a 0.2 s period. Five battery rounds pass for every
  // two sensor rounds, so the two tasks meet on the bus in different phases.
  FixedTimeslotTask i2cPst("I2C_PST", 65, 65536, 0.2, nullptr);
  for (uint8_t step = 0; step <= 4; step++) {
    ASSERT_EQ(i2cPst.addPollingSlot(BATTERY_ID, battery.get(), step * 40, step), RESULT_OK);
  }
  CaptureStdout capture;
  ASSERT_EQ(mainSpi.start(), RESULT_OK);
  ASSERT_EQ(i2cPst.start(), RESULT_OK);
  ASSERT_TRUE(commandBoth(HasModesIF::MODE_ON));
  ASSERT_TRUE(commandBoth(HasModesIF::MODE_NORMAL));
  size_t wrong = 0;
  size_t checks = 0;
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    for (auto [id, expected] : {std::pair{HANDLER_ID, 25.0f}, std::pair{SECOND_ID, -25.0f}}) {
      Reading reading = readingOf(id);
      // Only valid values can be wrong: until its first reading a set is still invalid. The
      // sensors hold 25 and -25, so a swapped answer cannot pass for the right one.
      if (reading.valid && reading.value != expected) wrong++;
    }
    BpxBatteryHk view(BATTERY_ID);
    PoolReadHelper guard(&view);
    if (view.battTemp1.isDataValid() && view.battTemp1.value != 21) wrong++;
    checks++;
  }
  mainSpi.stopForTests();
  i2cPst.stopForTests();
  capture.stop();
  EXPECT_EQ(wrong, 0u);
  // 60 s at 20 ms a round allow at most 3000 checks; a third of that proves the loop was not
  // starved.
  EXPECT_GT(checks, 1000u);
  // Each device saw only its own commands.
  for (sim::Tmp1075Model* model : {&first, &second}) {
    auto writes = model->writes();
    // About 60 readings fit into the minute at one per second; 50 leaves room for start and
    // delays.
    EXPECT_GE(count(writes, POINTER_TO_TEMPERATURE), 50u);
    EXPECT_EQ(count(writes, ONE_SHOT) + count(writes, POINTER_TO_TEMPERATURE), writes.size());
  }
  size_t housekeeping = 0;
  for (const Bytes& command : pack.commands()) {
    EXPECT_TRUE(command[0] == 0x09 || command[0] == 0x01) << int(command[0]);
    housekeeping += command == Bytes{0x09} ? 1 : 0;
  }
  // The 0.2 s period gives about 300 battery rounds in the minute, so 200 again leaves a margin.
  EXPECT_GE(housekeeping, 200u);
  // The interface names itself in its failure lines, so its name must not appear at all.
  EXPECT_EQ(capture.text().find("I2cComIF"), std::string::npos) << capture.text();
  replies();
  events();
}

}  // namespace
