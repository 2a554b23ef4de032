/*
 * Sends encoded telecommands to Service2DeviceAccess and checks the telemetry that returns, with a
 * real device handler and a scripted device at the far end. A rig cycle runs the service and the
 * handler, and the handler's replies come back as verification reports or as TM[2,130] and
 * TM[2,131]. Raw commands complete only after toRawMode() has forced the handler into raw mode.
 * Some tests bypass the telecommand road and put a message straight on the service's device
 * response queue. Two class-wide defaults are changed before the handler is built and put back in
 * TearDown, because they outlive a single test.
 */
#include "framework/tmtc/pus/Service2DeviceAccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/fdir/health/HealthTable.h"
#include "sim/comif/ScriptedDevice.h"
#include "sim/comif/SimComIF.h"
#include "sim/comif/SimCookie.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestDeviceHandler.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::CaptureStdout;
using testsupport::encodeTc;
using testsupport::logMessagesWithLevel;
using testsupport::putBe32;

namespace {

// Tests that compare telemetry expect these four bytes, 44 02 00 01, at the front of the source
// data.
constexpr ObjectId DEVICE_ID = 0x44020001;
// The device handler base's codes, as the ground sees them.
constexpr ReturnCode COMMAND_WRONG_MODE = 0x27A5;
constexpr ReturnCode INVALID_COMMAND_PARAMETER = 0x27D0;
// What the test device answers to every raw command.
const Bytes DEVICE_ANSWER = {0xA0, 0xA1, 0xA2};
constexpr ObjectId COM_IF_ID = 0x49FF0002;
constexpr uint32_t DEVICE_ADDRESS = 4;

// A real device handler on the simulated channel: the test device handler of the rig, run
// through its five steps once per rig cycle.
class DeviceUnderTest : public ExecutableObjectIF {
 public:
  // The same address goes into the handler's cookie and into attach(), which is what joins the
  // handler to the scripted device. With different values the commands would not end at this
  // device.
  DeviceUnderTest()
      : comIF(COM_IF_ID), handler(DEVICE_ID, COM_IF_ID, new SimCookie(DEVICE_ADDRESS)) {
    comIF.attach(DEVICE_ADDRESS, &device);
    // Every command is answered at once.
    device.onCommand({}, {DEVICE_ANSWER});
  }
  // One call is a full handler period: steps 0 to 4 in rising order. While paused is set no step
  // runs, so messages stay in the handler's command queue, which lets a test fill that queue.
  ReturnCode performOperation(uint8_t) override {
    if (!paused) {
      for (uint8_t step = 0; step <= 4; step++) {
        handler.performOperation(step);
      }
    }
    return RESULT_OK;
  }
  std::vector<Bytes> sentToDevice() const { return device.commandsReceived(); }
  // Calls the handler's raw data output directly, so a copy can reach a queue with no telecommand
  // and no device traffic behind it. With isCommand false the service turns it into TM[2,130].
  void sendCopy(QueueId to, const Bytes& bytes, bool isCommand) {
    handler.sendRawData(bytes.data(), bytes.size(), to, isCommand);
  }

  // Declared before comIF, which is given its address, and before handler, which works over comIF.
  // Members are destroyed in reverse order, so the handler goes first and the device last.
  ScriptedDevice device;
  SimComIF comIF;
  testdevice::TestDeviceHandler handler;
  bool paused = false;
};

// Builds both telecommand data and expected telemetry, since the two share the layout of object id
// first. deviceData(DEVICE_ID, {3}) gives 44 02 00 01 03, and without rest the result is the four
// id bytes alone.
Bytes deviceData(ObjectId object, const Bytes& rest = {}) {
  Bytes data;
  putBe32(data, object);
  data.insert(data.end(), rest.begin(), rest.end());
  return data;
}

class Service2Test : public ServiceTest {
 protected:
  // The order matters: the housekeeping default is changed before the handler is constructed, and
  // the service is added before initializeAll() so that the handler can find it by object id if it
  // is named as raw receiver.
  void SetUp() override {
    // No housekeeping service here: the handler's pool reports nowhere.
    savedHkDestination = LocalDataPoolManager::defaultHkDestination;
    LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
    buildRig();
    service = add<Service2DeviceAccess>(objects::PUS_SERVICE_2_DEVICE_ACCESS, APID, 2, 3, 10);
    watchOpenCommands(service);
    useHealthTable();
    device = add<DeviceUnderTest>();
    // The interface and the handler are members of DeviceUnderTest, so adding that object does not
    // add them. They are handed to the rig one by one to be initialised with the rest.
    rig->addObject(&device->comIF);
    rig->addObject(&device->handler);
    rig->initializeAll();
    // A fatal failure in SetUp keeps the test body from running, so no test works with a handler
    // that did not come up.
    ASSERT_EQ(device->handler.getInitializationResult(), RESULT_OK);
    device->handler.initializeInTaskContext();
  }

  // The base tears down first, while the defaults still have the values the handler was built
  // with. The raw receiver is reset here for the derived fixture too, which sets it and has no
  // TearDown of its own.
  void TearDown() override {
    ServiceTest::TearDown();
    DeviceHandlerBase::defaultRawReceiverId = NO_OBJECT;
    LocalDataPoolManager::defaultHkDestination = savedHkDestination;
  }

  // Forces the mode instead of commanding it by telecommand, then runs the rig until the change
  // has settled. Telemetry from this run is discarded, so a later result holds only what came
  // after.
  void toRawMode() {
    device->handler.forceMode(HasModesIF::MODE_RAW);
    rig->runUntilQuiet();
  }

  // TC[2,129] for the test device; returns everything that reached the ground.
  std::vector<TmView> toggleWiretapping(uint8_t mode, uint16_t count) {
    rig->sendTc(encodeTc(2, 129, deviceData(DEVICE_ID, {mode}), count));
    return rig->runUntilQuiet();
  }

  Service2DeviceAccess* service = nullptr;
  DeviceUnderTest* device = nullptr;
  ObjectId savedHkDestination = NO_OBJECT;
};

// The lengths sit on either side of what is accepted: a raw command needs at least the four id
// bytes, and wiretapping exactly five, so four and six are both refused. The object cases have a
// good length, which leaves the target as the only reason for refusal.
TEST_F(Service2Test, MalformedTelecommandsFailToStart) {
  rig->expectRefusedAtStart(
      2,
      {
          {"raw without data", 128, {}, CommandingServiceBase::INVALID_TC_DATA},
          {"raw of three bytes", 128, {0x44, 0x02, 0x00}, CommandingServiceBase::INVALID_TC_DATA},
          {"wiretapping of four bytes", 129, deviceData(DEVICE_ID),
           CommandingServiceBase::INVALID_TC_DATA},
          {"wiretapping of six bytes", 129, deviceData(DEVICE_ID, {1, 0}),
           CommandingServiceBase::INVALID_TC_DATA},
          {"unknown object", 128, deviceData(0x44029999, {1}),
           CommandingServiceBase::INVALID_TARGET},
          {"object that is no device handler", 128, deviceData(objects::PUS_SERVICE_17_TEST, {1}),
           CommandingServiceBase::INVALID_TARGET},
          {"telemetry subservice", 130, deviceData(DEVICE_ID, {1}),
           CommandingServiceBase::SUBSERVICE_INVALID},
      },
      1);
  EXPECT_TRUE(device->sentToDevice().empty());
}

// The service does not check the mode itself. The command is accepted and started (1, 3), and the
// handler's refusal then arrives as a reply, so it shows as a completion failure (8) and not as a
// start failure (4).
TEST_F(Service2Test, RawCommandOutsideRawModeEndsWithTheHandlersRejection) {
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {1, 2, 3}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 8}));
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), COMMAND_WRONG_MODE);
}

TEST_F(Service2Test, RawCommandsReachTheDeviceUnchanged) {
  toRawMode();
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {0xDE, 0xAD, 0xBE, 0xEF}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  // Exactly the object id: a raw command with no bytes.
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID), 2));
  tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 3, 7}));
  // The second entry is empty: the command with no bytes still reached the device as a transfer of
  // its own, after the first.
  EXPECT_EQ(device->sentToDevice(), (std::vector<Bytes>{{0xDE, 0xAD, 0xBE, 0xEF}, {}}));
}

// The service passes mode 3 on unchecked and the handler judges it, hence a start report before
// the failure. The handler must also keep its former setting, here off.
TEST_F(Service2Test, WiretappingModeTheHandlerRefusesEndsWithItsRejection) {
  auto tm = toggleWiretapping(3, 1);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 8}));
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), INVALID_COMMAND_PARAMETER);
  EXPECT_EQ(device->handler.wiretapMode(), DeviceHandlerIF::WIRETAP_OFF);
}

TEST_F(Service2Test, RawWiretappingCopiesBothDirectionsWithoutVerification) {
  // Wiretapping is switched on before raw mode, and the service's own queue becomes the receiver
  // of the copies. One raw command 10 20 then gives one TM[2,131] with 10 20 and one TM[2,130]
  // with the answer A0 A1 A2.
  auto tm = toggleWiretapping(DeviceHandlerIF::WIRETAP_RAW, 1);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(device->handler.wiretapReceiver(), service->getDeviceResponseQueueId());
  toRawMode();
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {0x10, 0x20}), 2));
  tm = rig->runUntilQuiet();
  auto commands = select(tm, 2, 131);
  auto replies = select(tm, 2, 130);
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(commands[0].sourceData, deviceData(DEVICE_ID, {0x10, 0x20}));
  EXPECT_EQ(replies[0].sourceData, deviceData(DEVICE_ID, DEVICE_ANSWER));
  // The copies arrived while the raw command was open and left it open until its own reply.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 3, 7}));
  // Unrequested copies, with no command open.
  device->sendCopy(service->getDeviceResponseQueueId(), {0x77}, false);
  tm = rig->runUntilQuiet();
  // A single packet in all means that the copy caused no verification report.
  ASSERT_EQ(tm.size(), 1u);
  EXPECT_EQ(tm[0].service, 2);
  EXPECT_EQ(tm[0].subservice, 130);
  EXPECT_EQ(tm[0].sourceData, deviceData(DEVICE_ID, {0x77}));
}

// No command is open, so the message takes the path for unrequested replies, where an action data
// reply has no meaning. It carries a store element, which would stay occupied if the service only
// printed the error.
TEST_F(Service2Test, OtherMessagesArePrintedAndFreed) {
  StoreId id = INVALID_STORE_ID;
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(rig->ipcStore->storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
  CommandMessage data;
  ActionMessage::setDataReply(&data, 5, id);
  ASSERT_EQ(sendMessageToQueue(service->getDeviceResponseQueueId(), &data,
                               device->handler.getCommandQueueId()),
            RESULT_OK);
  // Capturing starts before the rig runs and stops before the text is read, so the log holds just
  // the lines of this run.
  CaptureStdout capture;
  EXPECT_TRUE(rig->runUntilQuiet().empty());
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: Unknown message in "
                                      "Service2DeviceAccess::handleUnrequestedReply with command "
                                      "ID 1028"}));
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
}

TEST_F(Service2Test, RawCopyNamingNoStoreElementIsDropped) {
  CommandMessage copy;
  DeviceHandlerMessage::setDeviceHandlerRawReplyMessage(&copy, DEVICE_ID, 0x00FF00FF, false);
  ASSERT_EQ(sendMessageToQueue(service->getDeviceResponseQueueId(), &copy,
                               device->handler.getCommandQueueId()),
            RESULT_OK);
  CaptureStdout capture;
  EXPECT_TRUE(rig->runUntilQuiet().empty());
  capture.stop();
  // The store names the bad id on its own line; the service says what was lost.
  int lost = 0;
  // Other lines may stand in the log, so the lines are counted by how they begin. rfind with
  // position 0 matches only at the start of the line, and the failure id behind the prefix is left
  // open.
  for (const std::string& line : logMessagesWithLevel(capture.text())) {
    if (line.rfind("ERROR: Service2DeviceAccess::sendWiretappingTm: Data Lost in "
                   "handleUnrequestedReply with failure ID ",
                   0) == 0) {
      lost++;
    }
  }
  EXPECT_EQ(lost, 1);
}

// clearCommand() is given no store, so it must find one by object id. That is why the local store
// is built with the id IPC_STORE.
TEST(DeviceHandlerMessageTest, ClearFreesTheBytesOfRawMessagesOnly) {
  PoolManager store(objects::IPC_STORE, PoolConfiguration{{10, 16}});
  const uint8_t bytes[2] = {1, 2};
  for (CommandId id :
       {DeviceHandlerMessage::DEVICE_CMD_RAW, DeviceHandlerMessage::DEVICE_REPLY_RAW_COMMAND,
        DeviceHandlerMessage::DEVICE_REPLY_RAW_REPLY}) {
    StoreId storeId = INVALID_STORE_ID;
    ASSERT_EQ(store.storeData(&storeId, bytes, sizeof(bytes)), RESULT_OK);
    CommandMessage message;
    if (id == DeviceHandlerMessage::DEVICE_CMD_RAW) {
      DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(&message, storeId);
    } else {
      // Both reply directions share one setter, and the last argument picks the command id: true
      // for a copied command, false for a copied reply.
      DeviceHandlerMessage::setDeviceHandlerRawReplyMessage(
          &message, DEVICE_ID, storeId, id == DeviceHandlerMessage::DEVICE_REPLY_RAW_COMMAND);
    }
    EXPECT_EQ(message.getCommandId(), id);
    message.clearCommand();
    EXPECT_FALSE(store.hasEntry(storeId));
    EXPECT_EQ(message.getCommandId(), CommandMessageIF::CMD_NONE);
    EXPECT_EQ(message.getParameter2(), 0u);
  }
  // A wiretapping message carries its mode as a plain value and no store id, so clearing it only
  // resets the id and the parameter.
  CommandMessage toggle;
  DeviceHandlerMessage::setDeviceHandlerWiretappingMessage(&toggle, 2);
  EXPECT_EQ(DeviceHandlerMessage::getWiretappingMode(&toggle), 2);
  toggle.clearCommand();
  EXPECT_EQ(toggle.getCommandId(), CommandMessageIF::CMD_NONE);
  EXPECT_EQ(toggle.getParameter(), 0u);
}

}  // namespace

namespace {

// A copy that fits the IPC store but not, behind the headers, one telemetry packet is dropped
// and its element freed.
TEST_F(Service2Test, CopyTooLongForTelemetryIsDroppedAndFreed) {
  // The object id brings the first copy to 2044 bytes before any header. The short second copy
  // shows that the service goes on with its queue after dropping one.
  device->sendCopy(service->getDeviceResponseQueueId(), Bytes(2040, 0x11), true);
  device->sendCopy(service->getDeviceResponseQueueId(), {0x22}, true);
  auto tm = rig->runUntilQuiet();
  ASSERT_EQ(tm.size(), 1u);
  EXPECT_EQ(tm[0].sourceData, deviceData(DEVICE_ID, {0x22}));
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
}

}  // namespace

namespace {

// A raw command that cannot be handed to the device handler fails to start, and its bytes
// leave the IPC store with it.
TEST_F(Service2Test, RawCommandThatCannotBeSentFailsToStartAndFreesItsBytes) {
  // The handler must not run while its queue is being kept full, or it would take messages out and
  // leave room for the raw command.
  device->paused = true;
  MessageQueueIF* filler = QueueFactory::singleton()->newMessageQueue(1);
  CommandMessage dummy;
  // Sends until the first refusal, so the test needs no knowledge of the queue's depth.
  while (filler->send(device->handler.getCommandQueueId(), &dummy) == RESULT_OK) {
  }
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {1, 2, 3}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 4}));
  // The code is the queue's own, handed through to the start failure. By then the three raw bytes
  // were already in the IPC store, so the next check proves that they were released.
  EXPECT_EQ(failureCode(select(tm, 1, 4).at(0)), MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
  device->paused = false;
  // The handler answers the fillers, one per period, before their queue goes.
  for (int i = 0; i < 25; i++) {
    rig->cycle();
  }
  QueueFactory::singleton()->destroyMessageQueue(filler);
}

}  // namespace

namespace {

// In raw mode the device's answers go to the class-wide raw receiver; with service 2 as that
// receiver they reach the ground as TM[2,130], without any wiretapping.
class Service2RawReceiverTest : public Service2Test {
 protected:
  // The receiver is set first because the base SetUp creates and initialises the handler. The base
  // TearDown clears it again.
  void SetUp() override {
    DeviceHandlerBase::defaultRawReceiverId = objects::PUS_SERVICE_2_DEVICE_ACCESS;
    Service2Test::SetUp();
  }
};

TEST_F(Service2RawReceiverTest, RawRepliesReachTheGroundAsDeviceReplies) {
  toRawMode();
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {0x42}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  auto replies = select(tm, 2, 130);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].sourceData, deviceData(DEVICE_ID, DEVICE_ANSWER));
  // Only answers travel this way. The command bytes 42 are not copied, because wiretapping is off.
  EXPECT_TRUE(select(tm, 2, 131).empty());
  EXPECT_EQ(device->sentToDevice(), (std::vector<Bytes>{{0x42}}));
}

}  // namespace
