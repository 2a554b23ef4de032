/*
 * Runs the ACS board in real periodic tasks against simulated hardware and commands the assembly
 * through its message queue, as another object would. A mode command leaves from the commander
 * queue, the tasks carry it out, and reply() polls the same queue for the answer. Events take a
 * second path: the event manager passes them to the capture's queue, from which assemblyEvents()
 * collects those of the assembly. Since the tasks run on their own time, the tests wait for
 * conditions with a time limit and do not count cycles.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "framework/core/ipc/EventMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "hal/devices/Lis3mdlDefinitions.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/acs/AcsBoardAssembly.h"
#include "mission/acs/GPSHyperionLinuxController.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioCallbacks.h"
#include "mission/startup/objectIds.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"
#include "sim/board/AcsBoardHostRun.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/framework/fdir/ModeTestSupport.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/EventCapture.h"
#include "tests/support/FakeGpsd.h"
#include "tests/support/LoopbackClient.h"

using testsupport::waitFor;

namespace {

// Events the assembly reports: the recovery test waits for 7512 and then looks for 7510 in the
// same history.
constexpr EventId TRYING_RECOVERY = 7510;
constexpr EventId RECOVERY_DONE = 7512;

// The ACS board as the program runs it: the six generic sensors with their failure isolation
// on the simulated main bus behind their models, the GPS controller (on a gpsd stand-in), the
// two ADIS1650x gyroscopes behind theirs, and the assembly in a real 0.4 s SYS_TASK over the
// PCDU switches 7 and 16.
class AcsBoardTask : public testing::Test {
 protected:
  // The order matters: simulated hardware before the interfaces that open it, interfaces before
  // the components that use them, and every object initialised before a task may run it. The
  // capture is attached before the initialisation, so events raised there can reach it too.
  void SetUp() override {
    LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
    quiet = std::make_unique<testsupport::CaptureStdout>();
    // The producer is empty because the fixture builds its objects itself, as members and in the
    // calls below.
    ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
    platform::SimulatedGpioChips::instance().reset();
    ASSERT_TRUE(platform::installSimulatedHardware());
    ASSERT_TRUE(gpsd.start());
    gpsdPort = gpsd.portText();
    GPSHyperionLinuxController::setGpsdPort(gpsdPort.c_str());
    // Fills the five interface pointers; the calls below need gpio and uart.
    ObjectFactory::createCommunicationInterfaces(&gpio, &uart, &spiMain, &i2c, &spiRw);
    disableAllCsDecoders(gpio);
    ObjectFactory::createAcsBoardComponents(gpio, uart, &pcdu);
    std::string error;
    ASSERT_TRUE(sim::board::attachAcsBoardSensors(objects::PCDU_HANDLER, error)) << error;
    ASSERT_TRUE(sim::board::attachAdisGyroscopes(objects::PCDU_HANDLER, error)) << error;
    ASSERT_TRUE(capture.attach(eventManager));
    // The assembly comes last, when its nine children are already initialised.
    const ObjectId objects[] = {objects::SPI_MAIN_COM_IF,    objects::GYRO_0_ADIS_HANDLER,
                                objects::GYRO_2_ADIS_HANDLER, objects::MGM_0_LIS3_HANDLER,
                                objects::MGM_1_RM3100_HANDLER, objects::MGM_2_LIS3_HANDLER,
                                objects::MGM_3_RM3100_HANDLER, objects::GYRO_1_L3G_HANDLER,
                                objects::GYRO_3_L3G_HANDLER,  objects::GPS_CONTROLLER,
                                objects::ACS_BOARD_ASS};
    for (ObjectId id : objects) {
      auto* object = ObjectManager::singleton()->findObjectAs<SystemObjectIF>(id);
      ASSERT_NE(object, nullptr) << std::hex << id;
      ASSERT_EQ(object->initialize(), RESULT_OK) << std::hex << id;
    }
    assembly = ObjectManager::singleton()->findObjectAs<AcsBoardAssembly>(objects::ACS_BOARD_ASS);
    sysTask = TaskFactory::singleton()->newPeriodicTask("SYS_TASK", 40, 32768, 0.4, nullptr);
    ASSERT_EQ(sysTask->addComponent(objects::ACS_BOARD_ASS), RESULT_OK);
    spiTask = TaskFactory::singleton()->newPeriodicTask("MAIN_SPI", 75, 65536, 0.5, nullptr);
    // The outer loop goes over the steps, so step 0 of all eight sensors is added before step 1 of
    // the first: 5 * 8 = 40 entries in this task.
    for (uint8_t step = 0; step <= 4; step++) {
      for (ObjectId id : {objects::MGM_0_LIS3_HANDLER, objects::MGM_1_RM3100_HANDLER,
                          objects::MGM_2_LIS3_HANDLER, objects::MGM_3_RM3100_HANDLER,
                          objects::GYRO_1_L3G_HANDLER, objects::GYRO_3_L3G_HANDLER,
                          objects::GYRO_0_ADIS_HANDLER, objects::GYRO_2_ADIS_HANDLER}) {
        ASSERT_EQ(spiTask->addComponent(id, step), RESULT_OK);
      }
    }
    otherTask = TaskFactory::singleton()->newPeriodicTask("OTHERS", 50, 32768, 0.1, nullptr);
    ASSERT_EQ(otherTask->addComponent(objects::GPS_CONTROLLER), RESULT_OK);
    // Events reach the capture's queue as this task runs the manager, so they can arrive a little
    // after the mode change they belong to.
    ASSERT_EQ(otherTask->addComponent(&eventManager), RESULT_OK);
    for (PeriodicTaskIF* task : {sysTask, spiTask, otherTask}) ASSERT_EQ(task->start(), RESULT_OK);
  }
  // Also runs when an assertion ended SetUp early, hence the null check. The tasks stop first,
  // because they use the capture, the queues and the members that go away afterwards.
  void TearDown() override {
    for (PeriodicTaskIF* task : {sysTask, spiTask, otherTask}) {
      if (task == nullptr) continue;
      dynamic_cast<PeriodicPosixTask*>(task)->stopForTests();
      delete task;
    }
    capture.detach();
    QueueFactory::singleton()->destroyMessageQueue(commander);
  }
  void command(Mode mode, Submode submode) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, submode);
    ASSERT_EQ(commander->send(assembly->getCommandQueueId(), &message), RESULT_OK);
  }
  CommandMessage reply(std::chrono::seconds timeout) {
    CommandMessage message;
    // Id 0 marks a wait that ran out, so a caller comparing with MODE_REPLY_REACHED fails instead
    // of reading an undefined id.
    message.setCommandId(0);
    waitFor([&] { return commander->receiveMessage(&message) == RESULT_OK; }, timeout);
    return message;
  }
  // The assembly's events so far (the manager runs in its own task).
  std::vector<EventId> assemblyEvents() {
    EventMessage message;
    // Receiving removes a message from the queue, so matches are kept in `seen` and each call
    // returns the whole history. Events of other reporters are dropped here.
    while (capture.listenerQueue()->receiveMessage(&message) == RESULT_OK) {
      if (message.readReporter() == objects::ACS_BOARD_ASS) seen.push_back(message.readEventId());
    }
    return seen;
  }
  // The id must name a registered object that has modes, as the pointer is used unchecked.
  Mode modeOf(ObjectId id) {
    auto* object = ObjectManager::singleton()->findObjectAs<HasModesIF>(id);
    Mode mode = 0;
    Submode submode = 0;
    object->getModeAndSubmode(&mode, &submode);
    return mode;
  }

  // Declared first and so destroyed last: the root outlives the members below that may still have
  // files open under it.
  HostRunRoot root;
  std::unique_ptr<testsupport::CaptureStdout> quiet;
  PoolManager ipcStore{objects::IPC_STORE, {{64, 32}, {64, 64}, {16, 512}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  testsupport::EventCapture capture;
  SimPowerSwitcher pcdu{objects::PCDU_HANDLER, 200, 1000};
  testsupport::FakeGpsd gpsd;
  std::string gpsdPort;
  GpioIF* gpio = nullptr;
  UartComIF* uart = nullptr;
  SpiComIF* spiMain = nullptr;
  I2cComIF* i2c = nullptr;
  SpiComIF* spiRw = nullptr;
  AcsBoardAssembly* assembly = nullptr;
  PeriodicTaskIF* sysTask = nullptr;
  PeriodicTaskIF* spiTask = nullptr;
  PeriodicTaskIF* otherTask = nullptr;
  // Created with the fixture, before SetUp, so TearDown can destroy it however far SetUp got.
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
  std::vector<EventId> seen;
};

}  // namespace

// Normal on side A: switch 7, then the side's sensors normal and the GPS controller on; the
// magnetometer's set fills from its model. Off: every child off, both switches off.
TEST_F(AcsBoardTask, SideANormalThenOff) {
  command(HasModesIF::MODE_NORMAL, duallane::A_SIDE);
  // The limit is generous because switching and the mode steps take several periods of real tasks;
  // the wait ends as soon as the answer arrives.
  CommandMessage answer = reply(std::chrono::seconds(60));
  ASSERT_EQ(answer.getCommandId(), ModeMessage::MODE_REPLY_REACHED) << std::hex
                                                                    << answer.getCommandId();
  EXPECT_EQ(pcdu.getSwitchState(7), PowerSwitchIF::SWITCH_STATE_ON);
  EXPECT_EQ(pcdu.getSwitchState(16), PowerSwitchIF::SWITCH_STATE_OFF);
  for (ObjectId id : {objects::MGM_0_LIS3_HANDLER, objects::MGM_1_RM3100_HANDLER,
                      objects::GYRO_1_L3G_HANDLER}) {
    EXPECT_EQ(modeOf(id), HasModesIF::MODE_NORMAL) << std::hex << id;
  }
  EXPECT_EQ(modeOf(objects::GPS_CONTROLLER), HasModesIF::MODE_ON);
  EXPECT_EQ(modeOf(objects::MGM_2_LIS3_HANDLER), HasModesIF::MODE_OFF);
  MGMLIS3MDL::MgmPrimaryDataset mgm0(objects::MGM_0_LIS3_HANDLER);
  // Reaching the mode does not mean that a measurement has arrived, so the set is polled for up to
  // 10 s. Each round reads a fresh copy and gives it up without a commit.
  EXPECT_TRUE(waitFor(
      [&] {
        mgm0.read(LockWaitMode::WAIT_TIMEOUT, 20);
        mgm0.abandonRead();
        return mgm0.temperature.isDataValid();
      },
      std::chrono::seconds(10)));
  command(HasModesIF::MODE_OFF, 0);
  answer = reply(std::chrono::seconds(60));
  EXPECT_EQ(answer.getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  EXPECT_EQ(pcdu.getSwitchState(7), PowerSwitchIF::SWITCH_STATE_OFF);
  EXPECT_EQ(modeOf(objects::MGM_0_LIS3_HANDLER), HasModesIF::MODE_OFF);
}

// A silent magnetometer in side A: its isolation fills the assembly's failure queue, then counts
// the misses itself and asks for recovery; the assembly switches both lanes off and on again
// before the recovery's steps, and the recovery ends.
TEST_F(AcsBoardTask, SilentMagnetometerIsRecoveredWithAPowerCycle) {
  command(HasModesIF::MODE_NORMAL, duallane::A_SIDE);
  ASSERT_EQ(reply(std::chrono::seconds(60)).getCommandId(), ModeMessage::MODE_REPLY_REACHED);
  // Clears the switch-on of the start, so that entry 0 below is the first command of the recovery.
  pcdu.clearCommandLog();
  ASSERT_TRUE(sim::board::setAcsBoardSensorFault("mgm0", sim::Fault::SILENT));
  // Waits for the closing event, so the log copied below already holds the whole power cycle.
  ASSERT_TRUE(waitFor(
      [&] {
        auto events = assemblyEvents();
        return std::find(events.begin(), events.end(), RECOVERY_DONE) != events.end();
      },
      std::chrono::seconds(90)));
  // The history still contains events that the polling above took from the queue, so the earlier
  // 7510 can be found here.
  std::vector<EventId> events = assemblyEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), TRYING_RECOVERY), events.end());
  using Log = std::vector<std::pair<uint8_t, bool>>;
  const Log log = pcdu.commandLog();
  // Must hold before the entries are indexed. More than two are accepted, as just the first two
  // are fixed by this test.
  ASSERT_GE(log.size(), 2u);
  // Both lanes off (side B was off already), then side A on again.
  EXPECT_EQ(log[0], (std::pair<uint8_t, bool>{7, false}));
  EXPECT_EQ(log[1], (std::pair<uint8_t, bool>{7, true}));
}
