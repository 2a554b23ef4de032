#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "mission/acs/RwAssembly.h"
#include "mission/acs/RwHandler.h"
#include "mission/acs/rwSpiCallback.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "mission/startup/pollingSequences.h"
#include "platform/SimulatedCsDecoder.h"
#include "sim/acs/ReactionWheelModel.h"
#include "sim/framework/HostRunSupport.h"
#include "tests/support/BoardBusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Received;

constexpr uint8_t WHEEL_SWITCH = 11;
constexpr ObjectId WHEELS[4] = {objects::RW1, objects::RW2, objects::RW3, objects::RW4};

// The four wheels as the factory builds them on the wheel bus, their models powered by their
// enable line and switch 11 of the rig's switcher, and their assembly on that switch.
class RwAssemblyRig : public testsupport::BoardBusRig {
 protected:
  void SetUp() override {
    BoardBusRig::SetUp();
    checkQuietAtEnd = false;
    gpioGroups::declare(gpio, gpioGroups::REACTION_WHEELS);
    wheelBus = platform::SimulatedBuses::instance().addSpiBus(platform::SPI_RW_DEVICE);
    ASSERT_NE(wheelBus, nullptr);
    for (unsigned n = 0; n < 4; n++) {
      std::string chip;
      unsigned offset = 0;
      ASSERT_TRUE(sim::findBoardLine(("enable_rw_" + std::to_string(n + 1)).c_str(), chip, offset));
      models[n] = std::make_unique<sim::ReactionWheelModel>([this, chip, offset] {
        return platform::SimulatedGpioChips::instance().level(chip, offset) == 1 &&
               switcher.getSwitchState(WHEEL_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
      });
      models[n]->attachTo(*wheelBus, "rw" + std::to_string(n + 1),
                          platform::decoderOutput(platform::CsDecoder::WHEELS, n));
      auto* cookie = new SpiCookie(16 + n, static_cast<GpioId>(gpioIds::CS_RW_1 + n), 182,
                                   spi::MODE_0, 300000, &rwSpiCallback::spiCallback, nullptr);
      wheels[n] = std::make_unique<RwHandler>(WHEELS[n], objects::SPI_RW_COM_IF, cookie, gpio,
                                              static_cast<GpioId>(gpioIds::ENABLE_RW_1 + n));
      cookie->setCallbackArgs(wheels[n].get());
      ASSERT_EQ(wheels[n]->initialize(), RESULT_OK);
      wheels[n]->initializeInTaskContext();
    }
    assembly = std::make_unique<RwAssembly>(
        objects::RW_ASS, NO_OBJECT, &switcher, WHEEL_SWITCH,
        std::array<ObjectId, 4>{WHEELS[0], WHEELS[1], WHEELS[2], WHEELS[3]});
    ASSERT_EQ(assembly->initialize(), RESULT_OK);
  }
  void TearDown() override {
    stopTasks();
    BoardBusRig::TearDown();
  }

  // RW_SPI (1 s) for the wheels and SYS_TASK (0.4 s) for the assembly.
  void startTasks() {
    wheelTask.reset(
        TaskFactory::singleton()->newFixedTimeslotTask("RW_SPI", 65, 65536, 1.0, nullptr));
    ASSERT_EQ(fillRwSpiPst(*wheelTask), RESULT_OK);
    sysTask.reset(TaskFactory::singleton()->newPeriodicTask("SYS_TASK", 40, 32768, 0.4, nullptr));
    ASSERT_EQ(sysTask->addComponent(assembly.get()), RESULT_OK);
    ASSERT_EQ(wheelTask->start(), RESULT_OK);
    ASSERT_EQ(sysTask->start(), RESULT_OK);
  }
  void stopTasks() {
    if (sysTask != nullptr) dynamic_cast<PeriodicPosixTask&>(*sysTask).stopForTests();
    if (wheelTask != nullptr) dynamic_cast<FixedTimeslotTask&>(*wheelTask).stopForTests();
    sysTask.reset();
    wheelTask.reset();
  }
  void commandAssembly(Mode mode, Submode submode = 0) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, submode);
    ASSERT_EQ(commander->send(assembly->getCommandQueueId(), &message), RESULT_OK);
  }
  // The assembly's answers to its commander, gathered until one of the wanted id came.
  bool awaitReply(CommandId wanted, std::chrono::milliseconds deadline,
                  std::vector<Received>* all = nullptr) {
    std::vector<Received> seen;
    bool found = waitFor(
        [&] {
          for (Received& r : replies()) seen.push_back(std::move(r));
          return std::any_of(seen.begin(), seen.end(),
                             [&](const Received& r) { return r.id == wanted; });
        },
        deadline);
    if (all != nullptr) *all = std::move(seen);
    return found;
  }
  std::vector<Mode> wheelModes() {
    std::vector<Mode> modes;
    for (auto& wheel : wheels) modes.push_back(mode(*wheel));
    return modes;
  }
  // The assembly and the wheels once each, in the test's thread.
  void stepAll(int n = 1) {
    for (int i = 0; i < n; i++) {
      assembly->performOperation(0);
      for (auto& wheel : wheels) {
        for (uint8_t step = 0; step <= 4; step++) wheel->performOperation(step);
      }
      eventManager.performOperation(0);
    }
  }
  size_t switchCommands(bool on) {
    const auto log = switcher.commandLog();
    return std::count(log.begin(), log.end(), std::make_pair(WHEEL_SWITCH, on));
  }
  // The wheel goes off by another's command, and its mode report reaches the assembly as its
  // reply would.
  void dropOut(size_t n) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, HasModesIF::MODE_OFF, 0);
    ASSERT_EQ(commander->send(wheels[n]->getCommandQueueId(), &message), RESULT_OK);
    for (int i = 0; i < 6 && mode(*wheels[n]) != HasModesIF::MODE_OFF; i++) {
      for (uint8_t step = 0; step <= 4; step++) wheels[n]->performOperation(step);
    }
    ASSERT_EQ(mode(*wheels[n]), HasModesIF::MODE_OFF);
    replies();
    ModeMessage::fill(&message, ModeMessage::MODE_REPLY_INFO, HasModesIF::MODE_OFF, 0);
    ASSERT_EQ(commander->sendFrom(assembly->getCommandQueueId(), &message,
                                  wheels[n]->getCommandQueueId()),
              RESULT_OK);
  }

  platform::SimulatedSpiBus* wheelBus = nullptr;
  std::unique_ptr<sim::ReactionWheelModel> models[4];
  std::unique_ptr<RwHandler> wheels[4];
  std::unique_ptr<RwAssembly> assembly;
  std::unique_ptr<FixedTimeslotTaskIF> wheelTask;
  std::unique_ptr<PeriodicTaskIF> sysTask;
};

const Mode OFF = HasModesIF::MODE_OFF;
const Mode ON = HasModesIF::MODE_ON;
const Mode NORMAL = HasModesIF::MODE_NORMAL;

// RW3 faulty: RW1, RW2 and RW4 pass MODE_ON into MODE_NORMAL, RW3 stays off, and the three
// are enough.
TEST_F(RwAssemblyRig, NormalWithOneFaultyWheelCompletesWithThree) {
  healthTable.setHealthOf(objects::RW3, HEALTH_FAULTY);
  startTasks();
  commandAssembly(NORMAL);
  std::vector<Received> answers;
  ASSERT_TRUE(awaitReply(ModeMessage::MODE_REPLY_REACHED, 20s, &answers));
  EXPECT_EQ(answers.back().p1, NORMAL);
  EXPECT_EQ(wheelModes(), (std::vector<Mode>{NORMAL, NORMAL, OFF, NORMAL}));
  EXPECT_EQ(switchCommands(true), 1u);
  EXPECT_EQ(switcher.getSwitchState(WHEEL_SWITCH), PowerSwitchIF::SWITCH_STATE_ON);
  EXPECT_TRUE(capture.takeOf(objects::RW_ASS, {HasModesIF::MODE_TRANSITION_FAILED}).empty());
}

// Two faulty: the warning once, MODE_TRANSITION_FAILED once per table sent, still in
// transition (another MODE_NORMAL refused), and MODE_OFF ends it with the switch off.
TEST_F(RwAssemblyRig, TwoFaultyWheelsKeepTheTransitionUntilOff) {
  healthTable.setHealthOf(objects::RW3, HEALTH_FAULTY);
  healthTable.setHealthOf(objects::RW4, HEALTH_FAULTY);
  testsupport::CaptureStdout output;
  startTasks();
  commandAssembly(NORMAL);
  // The capture ends before a failure is printed.
  auto stopCapture = [&] {
    stopTasks();
    output.stop();
    return output.text();
  };
  ASSERT_TRUE(waitFor(
      [&] {
        return !capture.takeOf(objects::RW_ASS, {HasModesIF::MODE_TRANSITION_FAILED}).empty();
      },
      20s))
      << stopCapture();
  // Further checks fail in silence.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(capture.takeOf(objects::RW_ASS, {HasModesIF::MODE_TRANSITION_FAILED}).empty());
  commandAssembly(NORMAL);
  std::vector<Received> answers;
  const bool refused = awaitReply(ModeMessage::MODE_REPLY_CANT_REACH, 5s, &answers);
  const uint32_t reason = refused ? answers.back().p1 & 0xFFFF : 0;
  commandAssembly(OFF);
  const bool off = awaitReply(ModeMessage::MODE_REPLY_REACHED, 20s, &answers);
  const std::string text = stopCapture();
  ASSERT_TRUE(refused) << text;
  EXPECT_EQ(reason, HasModesIF::MODE_BUSY_IN_TRANSITION);
  ASSERT_TRUE(off) << text;
  EXPECT_EQ(answers.back().p1, OFF);
  EXPECT_EQ(switcher.getSwitchState(WHEEL_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  EXPECT_EQ(wheelModes(), (std::vector<Mode>{OFF, OFF, OFF, OFF}));
  const auto lines = testsupport::logMessages(text);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "RwAssembly::checkChildrenStateOn: Only 2 devices in correct mode"),
            1);
}

// With the switch on the wheels are commanded in the cycle that takes the command; with it off
// only once the switcher reads it on.
TEST_F(RwAssemblyRig, WheelsAreCommandedOnlyWithTheSwitchOn) {
  switcher.forceState(WHEEL_SWITCH, true);
  commandAssembly(ON);
  assembly->performOperation(0);
  EXPECT_EQ(assembly->getTransitionState(), AssemblyBase::ASSEMBLY_WAIT_FIRST_STEP);
  EXPECT_EQ(assembly->getOutstandingCommands(), 4);
  EXPECT_EQ(switchCommands(true), 0u);
  stepAll(8);
  EXPECT_EQ(wheelModes(), (std::vector<Mode>{ON, ON, ON, ON}));
  replies();

  // Off, then on again with a switch that takes a second to follow.
  commandAssembly(OFF);
  stepAll(4);
  ASSERT_EQ(switcher.getSwitchState(WHEEL_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  replies();
  switcher.setSwitchDelayMs(1000);
  commandAssembly(ON);
  stepAll(3);
  EXPECT_EQ(assembly->getSwitcherState(), TwoSwitchPowerSwitcher::SWITCHER_WAIT_ON);
  EXPECT_EQ(assembly->getTransitionState(), AssemblyBase::ASSEMBLY_IDLE);
  EXPECT_EQ(wheelModes(), (std::vector<Mode>{OFF, OFF, OFF, OFF}));
  testsupport::ManualUptime::advanceMs(1000);
  assembly->performOperation(0);
  EXPECT_EQ(assembly->getSwitcherState(), TwoSwitchPowerSwitcher::SWITCHER_ON);
  EXPECT_EQ(assembly->getOutstandingCommands(), 4);
  stepAll(8);
  EXPECT_EQ(wheelModes(), (std::vector<Mode>{ON, ON, ON, ON}));
  replies();
}

// A wheel report that leaves two wheels in the mode: CANT_KEEP_MODE, then all off.
TEST_F(RwAssemblyRig, WheelsDroppingOutLaterSwitchTheAssemblyOff) {
  switcher.forceState(WHEEL_SWITCH, true);
  commandAssembly(ON);
  stepAll(8);
  ASSERT_EQ(wheelModes(), (std::vector<Mode>{ON, ON, ON, ON}));
  replies();
  capture.take();
  // One wheel less still leaves three.
  dropOut(1);
  stepAll(2);
  EXPECT_TRUE(capture.takeOf(objects::RW_ASS, {HasModesIF::CANT_KEEP_MODE}).empty());
  dropOut(2);
  stepAll(8);
  EXPECT_EQ(capture.takeOf(objects::RW_ASS, {HasModesIF::CANT_KEEP_MODE}).size(), 1u);
  EXPECT_EQ(wheelModes(), (std::vector<Mode>{OFF, OFF, OFF, OFF}));
  EXPECT_EQ(switcher.getSwitchState(WHEEL_SWITCH), PowerSwitchIF::SWITCH_STATE_OFF);
  Mode m = 0;
  Submode s = 0;
  assembly->getModeAndSubmode(&m, &s);
  EXPECT_EQ(m, OFF);
  replies();
}

// MODE_OFF while the switch is awaited on: the switch is commanded off and the earlier target
// never starts, even when the switch comes on later.
TEST_F(RwAssemblyRig, OffWhileWaitingForTheSwitchDropsTheTarget) {
  switcher.setStuck(WHEEL_SWITCH, true);
  commandAssembly(NORMAL);
  stepAll(3);
  EXPECT_EQ(assembly->getSwitcherState(), TwoSwitchPowerSwitcher::SWITCHER_WAIT_ON);
  EXPECT_EQ(switchCommands(true), 1u);
  commandAssembly(OFF);
  stepAll(3);
  EXPECT_EQ(switchCommands(false), 1u);
  Mode m = 0;
  Submode s = 0;
  assembly->getModeAndSubmode(&m, &s);
  EXPECT_EQ(m, OFF);
  std::vector<Received> answers = replies();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back().id, ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(answers.back().p1, OFF);
  // The switch comes on after all: nothing is commanded.
  switcher.setStuck(WHEEL_SWITCH, false);
  switcher.forceState(WHEEL_SWITCH, true);
  stepAll(4);
  EXPECT_EQ(wheelModes(), (std::vector<Mode>{OFF, OFF, OFF, OFF}));
  EXPECT_EQ(assembly->getTransitionState(), AssemblyBase::ASSEMBLY_IDLE);
  EXPECT_TRUE(replies().empty());
}

TEST_F(RwAssemblyRig, AnySubmodeOfOnAndNormalPassesOtherModesDoNot) {
  uint32_t ms = 0;
  EXPECT_EQ(assembly->validateModeCommand(ON, 7, &ms), RESULT_OK);
  EXPECT_EQ(assembly->validateModeCommand(NORMAL, 255, &ms), RESULT_OK);
  EXPECT_EQ(assembly->validateModeCommand(HasModesIF::MODE_RAW, 0, &ms), HasModesIF::MODE_INVALID);
  EXPECT_EQ(assembly->validateModeCommand(OFF, 1, &ms), HasModesIF::SUBMODE_INVALID);
}

}  // namespace
