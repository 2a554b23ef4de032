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
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::CaptureStdout;
using testsupport::encodeTc;
using testsupport::logMessagesWithLevel;
using testsupport::putBe32;

namespace {

constexpr ObjectId DEVICE_ID = 0x44020001;
// The device handler base's codes, as the ground sees them.
constexpr ReturnCode COMMAND_WRONG_MODE = 0x27A5;
constexpr ReturnCode INVALID_COMMAND_PARAMETER = 0x27D0;
// What the stand-in device answers to every raw command.
const Bytes DEVICE_ANSWER = {0xA0, 0xA1, 0xA2};

// Takes the device-handler messages as a device handler does: raw commands only in raw mode,
// wiretapping modes 0 to 2, and in WIRETAP_RAW a copy of each command sent and of each answer
// for the wiretap receiver.
class StandInDevice : public SystemObject, public DeviceHandlerIF, public ExecutableObjectIF {
 public:
  StandInDevice()
      : SystemObject(DEVICE_ID), queue(QueueFactory::singleton()->newMessageQueue(10)) {}
  ~StandInDevice() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  ReturnCode initialize() override {
    ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
    return ipcStore != nullptr ? RESULT_OK : ObjectManagerIF::OBJECT_MISSING;
  }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }

  ReturnCode performOperation(uint8_t) override {
    CommandMessage message;
    while (!paused && queue->receiveMessage(&message) == RESULT_OK) {
      handle(message);
    }
    return RESULT_OK;
  }

  // Sends bytes to a receiver as a copy of the device's traffic.
  void sendCopy(QueueId to, const Bytes& bytes, bool isCommand) {
    StoreId id = INVALID_STORE_ID;
    ASSERT_EQ(ipcStore->storeData(&id, bytes.data(), bytes.size()), RESULT_OK);
    CommandMessage copy;
    DeviceHandlerMessage::setDeviceHandlerRawReplyMessage(&copy, DEVICE_ID, id, isCommand);
    if (queue->send(to, &copy) != RESULT_OK) {
      copy.clearCommand();
    }
  }

  bool rawMode = false;
  bool paused = false;
  uint8_t wiretapping = WIRETAP_OFF;
  QueueId wiretapReceiver = NO_QUEUE;
  std::vector<Bytes> sentToDevice;
  MessageQueueIF* queue;

 private:
  void handle(CommandMessage& message) {
    CommandMessage reply;
    switch (message.getCommandId()) {
      case DeviceHandlerMessage::DEVICE_CMD_RAW: {
        if (!rawMode) {
          message.clearCommand();
          reply.setRejection(COMMAND_WRONG_MODE, DeviceHandlerMessage::DEVICE_CMD_RAW);
          queue->replyToSender(&reply);
          return;
        }
        const uint8_t* data = nullptr;
        size_t size = 0;
        StoreId id = DeviceHandlerMessage::getStoreAddress(&message);
        ASSERT_EQ(ipcStore->readData(id, &data, &size), RESULT_OK);
        Bytes command(data, data + size);
        ipcStore->deleteData(id);
        sentToDevice.push_back(command);
        if (wiretapping == WIRETAP_RAW) {
          sendCopy(wiretapReceiver, command, true);
          sendCopy(wiretapReceiver, DEVICE_ANSWER, false);
        }
        reply.setCommandId(CommandMessageIF::GENERIC_REPLY_OK);
        queue->replyToSender(&reply);
        return;
      }
      case DeviceHandlerMessage::DEVICE_CMD_WIRETAPPING: {
        uint8_t mode = DeviceHandlerMessage::getWiretappingMode(&message);
        if (mode > WIRETAP_TM) {
          wiretapping = WIRETAP_OFF;
          reply.setRejection(INVALID_COMMAND_PARAMETER,
                             DeviceHandlerMessage::DEVICE_CMD_WIRETAPPING);
        } else {
          wiretapping = mode;
          if (mode != WIRETAP_OFF) {
            wiretapReceiver = queue->getLastSender();
          }
          reply.setCommandId(CommandMessageIF::GENERIC_REPLY_OK);
        }
        queue->replyToSender(&reply);
        return;
      }
      default:
        message.clearCommand();
        return;
    }
  }

  StorageManagerIF* ipcStore = nullptr;
};

Bytes deviceData(ObjectId object, const Bytes& rest = {}) {
  Bytes data;
  putBe32(data, object);
  data.insert(data.end(), rest.begin(), rest.end());
  return data;
}

ReturnCode failureCode(const TmView& tm) {
  EXPECT_GE(tm.sourceData.size(), 6u);
  return tm.sourceData.size() >= 6 ? be16(tm.sourceData, 4) : 0;
}

class Service2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<Rig>();
    service = std::make_unique<Service2DeviceAccess>(objects::PUS_SERVICE_2_DEVICE_ACCESS, APID, 2,
                                                     3, 10);
    device = std::make_unique<StandInDevice>();
    rig->addObject(service.get());
    rig->addToCycle(service.get());
    rig->addObject(device.get());
    rig->addToCycle(device.get());
    rig->initializeAll();
  }

  void TearDown() override {
    rig->runUntilQuiet();
    EXPECT_EQ(rig->usedStoreElements(), 0u) << "a store element was left behind";
    EXPECT_EQ(service->getOpenCommandCount(), 0u);
    device.reset();
    service.reset();
    rig.reset();
  }

  // TC[2,129] for the stand-in device; returns everything that reached the ground.
  std::vector<TmView> toggleWiretapping(uint8_t mode, uint16_t count) {
    rig->sendTc(encodeTc(2, 129, deviceData(DEVICE_ID, {mode}), count));
    return rig->runUntilQuiet();
  }

  std::unique_ptr<Rig> rig;
  std::unique_ptr<Service2DeviceAccess> service;
  std::unique_ptr<StandInDevice> device;
};

TEST_F(Service2Test, MalformedTelecommandsFailToStart) {
  struct Case {
    const char* what;
    uint8_t subservice;
    Bytes data;
    ReturnCode expected;
  };
  const std::vector<Case> cases = {
      {"raw without data", 128, {}, CommandingServiceBase::INVALID_TC_DATA},
      {"raw of three bytes", 128, {0x44, 0x02, 0x00}, CommandingServiceBase::INVALID_TC_DATA},
      {"wiretapping of four bytes", 129, deviceData(DEVICE_ID),
       CommandingServiceBase::INVALID_TC_DATA},
      {"wiretapping of six bytes", 129, deviceData(DEVICE_ID, {1, 0}),
       CommandingServiceBase::INVALID_TC_DATA},
      {"unknown object", 128, deviceData(0x44029999, {1}), CommandingServiceBase::INVALID_TARGET},
      {"object that is no device handler", 128, deviceData(objects::PUS_SERVICE_17_TEST, {1}),
       CommandingServiceBase::INVALID_TARGET},
      {"telemetry subservice", 130, deviceData(DEVICE_ID, {1}),
       CommandingServiceBase::SUBSERVICE_INVALID},
  };
  uint16_t count = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig->sendTc(encodeTc(2, c.subservice, c.data, count));
    auto tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 4}));
    auto failure = select(tm, 1, 4);
    ASSERT_EQ(failure.size(), 1u);
    EXPECT_EQ(failureCode(failure[0]), c.expected);
    count++;
  }
  EXPECT_TRUE(device->sentToDevice.empty());
}

TEST_F(Service2Test, RawCommandOutsideRawModeEndsWithTheHandlersRejection) {
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {1, 2, 3}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 8}));
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), COMMAND_WRONG_MODE);
}

TEST_F(Service2Test, RawCommandsReachTheDeviceUnchanged) {
  device->rawMode = true;
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {0xDE, 0xAD, 0xBE, 0xEF}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  // Exactly the object id: a raw command with no bytes.
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID), 2));
  tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(device->sentToDevice, (std::vector<Bytes>{{0xDE, 0xAD, 0xBE, 0xEF}, {}}));
}

TEST_F(Service2Test, WiretappingModeTheHandlerRefusesEndsWithItsRejection) {
  auto tm = toggleWiretapping(3, 1);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 8}));
  EXPECT_EQ(failureCode(select(tm, 1, 8).at(0)), INVALID_COMMAND_PARAMETER);
  EXPECT_EQ(device->wiretapping, DeviceHandlerIF::WIRETAP_OFF);
}

TEST_F(Service2Test, RawWiretappingCopiesBothDirectionsWithoutVerification) {
  auto tm = toggleWiretapping(DeviceHandlerIF::WIRETAP_RAW, 1);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  EXPECT_EQ(device->wiretapReceiver, service->getDeviceResponseQueueId());
  device->rawMode = true;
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
  ASSERT_EQ(tm.size(), 1u);
  EXPECT_EQ(tm[0].service, 2);
  EXPECT_EQ(tm[0].subservice, 130);
  EXPECT_EQ(tm[0].sourceData, deviceData(DEVICE_ID, {0x77}));
}

TEST_F(Service2Test, OtherMessagesArePrintedAndFreed) {
  StoreId id = INVALID_STORE_ID;
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(rig->ipcStore->storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
  CommandMessage data;
  ActionMessage::setDataReply(&data, 5, id);
  ASSERT_EQ(device->queue->send(service->getDeviceResponseQueueId(), &data), RESULT_OK);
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
  ASSERT_EQ(device->queue->send(service->getDeviceResponseQueueId(), &copy), RESULT_OK);
  CaptureStdout capture;
  EXPECT_TRUE(rig->runUntilQuiet().empty());
  capture.stop();
  // The store names the bad id on its own line; the service says what was lost.
  int lost = 0;
  for (const std::string& line : logMessagesWithLevel(capture.text())) {
    if (line.rfind("ERROR: Service2DeviceAccess::sendWiretappingTm: Data Lost in "
                   "handleUnrequestedReply with failure ID ",
                   0) == 0) {
      lost++;
    }
  }
  EXPECT_EQ(lost, 1);
}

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
      DeviceHandlerMessage::setDeviceHandlerRawReplyMessage(
          &message, DEVICE_ID, storeId, id == DeviceHandlerMessage::DEVICE_REPLY_RAW_COMMAND);
    }
    EXPECT_EQ(message.getCommandId(), id);
    message.clearCommand();
    EXPECT_FALSE(store.hasEntry(storeId));
    EXPECT_EQ(message.getCommandId(), CommandMessageIF::CMD_NONE);
    EXPECT_EQ(message.getParameter2(), 0u);
  }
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
  device->paused = true;
  MessageQueueIF* filler = QueueFactory::singleton()->newMessageQueue(1);
  CommandMessage dummy;
  while (filler->send(device->getCommandQueueId(), &dummy) == RESULT_OK) {
  }
  rig->sendTc(encodeTc(2, 128, deviceData(DEVICE_ID, {1, 2, 3}), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 4}));
  EXPECT_EQ(failureCode(select(tm, 1, 4).at(0)), MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(rig->usedElements(rig->ipcStore.get()), 0u);
  device->paused = false;
  QueueFactory::singleton()->destroyMessageQueue(filler);
}

}  // namespace
