/*
 * Exercises how a device handler moves raw bytes and telemetry between its command queue, a
 * simulated device and the queues that listen in. The handler tests build a handler in a chosen
 * mode, queue messages for it, run cycles, and then read what reached the commander, a wiretap
 * queue or the raw receiver. Messages carry only store ids, so the drain helper copies each
 * payload out of the IPC store and deletes the element. The last test needs no handler and checks
 * the byte layout of the wrapper that puts two identifiers before the telemetry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/AcceptsDeviceResponsesIF.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/fdir/devicehandlers/DeviceTmReportingWrapper.h"
#include "sim/comif/SimCookie.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/TestDeviceHandler.h"

using namespace testdevice;
using testsupport::Received;
using testsupport::SeenEvent;
using DH = DeviceHandlerBase;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr ObjectId RAW_RECEIVER_ID = 0x53000002;

// Stands where service 2 stands: the class-wide raw receiver.
class RawReceiver : public SystemObject, public AcceptsDeviceResponsesIF {
 public:
  RawReceiver()
      : SystemObject(RAW_RECEIVER_ID), queue(QueueFactory::singleton()->newMessageQueue(10)) {}
  ~RawReceiver() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getDeviceResponseQueueId() override { return queue->getQueueId(); }
  // Public so that tests can drain it directly; owned here and destroyed with the receiver.
  MessageQueueIF* queue;
};

// Builds the expected wrapped bytes by hand, independently of DeviceTmReportingWrapper: device id,
// then reply id, both big endian, then the data. For example, 0x44FF0001, 0x13 and {0xAA, 0xBB}
// give 44 FF 00 01 00 00 00 13 AA BB.
Bytes wrapped(ObjectId device, DeviceCommandId reply, const Bytes& data) {
  Bytes bytes{static_cast<uint8_t>(device >> 24), static_cast<uint8_t>(device >> 16),
              static_cast<uint8_t>(device >> 8),  static_cast<uint8_t>(device),
              static_cast<uint8_t>(reply >> 24),  static_cast<uint8_t>(reply >> 16),
              static_cast<uint8_t>(reply >> 8),   static_cast<uint8_t>(reply)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

class DeviceHandlerRawDataTest : public testsupport::DeviceHandlerRig {
 protected:
  void TearDown() override {
    // The id is static and would otherwise carry over into the next test. A RawReceiver local to
    // the test body is already destroyed by the time this runs, so the id must not keep naming it.
    DH::defaultRawReceiverId = NO_OBJECT;
    // Stays null in tests that never call newWiretap(). Draining first deletes the store elements
    // that leftover copies refer to, and it has to happen while the queue still exists.
    if (wiretap != nullptr) {
      drainWiretap();
      QueueFactory::singleton()->destroyMessageQueue(wiretap);
    }
    DeviceHandlerRig::TearDown();
  }

  // Brings up a handler and leaves it settled in startIn. Raw mode is commanded directly, while
  // normal mode is reached through on mode, with three cycles for the first transition and one for
  // the second. It returns void because ASSERT_EQ can only be used in such functions.
  void build(Mode startIn) {
    auto h = std::make_unique<TestDeviceHandler>(HANDLER_ID, COM_IF_ID, new SimCookie(ADDRESS));
    // Taken before the move, since h is empty afterwards. dh is a borrowed pointer that gives
    // access to the test handler's own interface.
    dh = h.get();
    adopt(std::move(h));
    if (startIn == HasModesIF::MODE_RAW) {
      sendMode(HasModesIF::MODE_RAW);
      cycle();
    } else if (startIn != HasModesIF::MODE_OFF) {
      sendMode(HasModesIF::MODE_ON);
      cycle(3);
      if (startIn == HasModesIF::MODE_NORMAL) {
        sendMode(HasModesIF::MODE_NORMAL);
        cycle();
      }
    }
    ASSERT_EQ(dh->currentMode(), startIn);
    // Discards the answers and events of the mode changes, so that a test counts only what it
    // causes itself.
    replies();
    events();
  }

  // Puts the bytes in the IPC store and sends only their id. Once sent, the element is the
  // handler's to free, which the tests check with ipcStoreIsEmpty().
  void sendRaw(const Bytes& bytes) {
    StoreId id = INVALID_STORE_ID;
    ASSERT_EQ(ipcStore.storeData(&id, bytes.data(), bytes.size()), RESULT_OK);
    CommandMessage message;
    DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(&message, id);
    sendMessage(message);
  }

  // Wiretapping is asked for from a queue of its own, so its copies are told apart.
  void tapFrom(MessageQueueIF* from, uint8_t wiretapMode) {
    CommandMessage message;
    DeviceHandlerMessage::setDeviceHandlerWiretappingMessage(&message, wiretapMode);
    // The message holds just the mode. The sender id given here is what the handler is expected to
    // adopt as the wiretap receiver.
    ASSERT_EQ(from->sendFrom(handler->getCommandQueueId(), &message, from->getQueueId()),
              RESULT_OK);
  }

  // Empties a queue into plain records, in order of arrival, and takes over the store elements the
  // messages refer to.
  std::vector<Received> drain(MessageQueueIF* queue) {
    std::vector<Received> got;
    CommandMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      Received r{message.getCommandId(), message.getParameter(), message.getParameter2(), {}};
      StoreId id = INVALID_STORE_ID;
      // Only these message kinds carry a store id. For others the parameters are plain values, so
      // id stays invalid and the store is left alone.
      if (r.id == ActionMessage::ACTION_REPLY_DATA) {
        id = ActionMessage::getStoreId(&message);
      } else if (r.id == DeviceHandlerMessage::DEVICE_REPLY_RAW_COMMAND ||
                 r.id == DeviceHandlerMessage::DEVICE_REPLY_RAW_REPLY) {
        id = DeviceHandlerMessage::getStoreAddress(&message);
      }
      if (id != INVALID_STORE_ID) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        // The bytes are copied because data points into the element deleted just below. If the
        // read fails, the message is still recorded, with empty data.
        if (ipcStore.readData(id, &data, &size) == RESULT_OK) {
          r.data.assign(data, data + size);
        }
        ipcStore.deleteData(id);
      }
      got.push_back(std::move(r));
    }
    return got;
  }
  std::vector<Received> drainWiretap() { return drain(wiretap); }

  MessageQueueIF* newWiretap() {
    // Kept in the member so that TearDown() can destroy it. Call this once per test, as a second
    // call would overwrite the only pointer to the first queue.
    wiretap = QueueFactory::singleton()->newMessageQueue(10);
    return wiretap;
  }

  TestDeviceHandler* dh = nullptr;
  MessageQueueIF* wiretap = nullptr;
};

TEST_F(DeviceHandlerRawDataTest, RawCommandOutsideRawModeIsRejectedAndFreed) {
  build(HasModesIF::MODE_ON);
  sendRaw({1, 2, 3});
  cycle();
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, CommandMessage::REPLY_REJECTED);
  EXPECT_EQ(got[0].p1, DH::COMMAND_WRONG_MODE);
  EXPECT_EQ(got[0].p2, 0u);
  // A rejected command must release its element too, not just one that was sent.
  EXPECT_TRUE(ipcStoreIsEmpty());
  EXPECT_TRUE(device.commandsReceived().empty());
}

TEST_F(DeviceHandlerRawDataTest, RawCommandRoundTripInRawMode) {
  RawReceiver receiver;
  DH::defaultRawReceiverId = RAW_RECEIVER_ID;
  build(HasModesIF::MODE_RAW);
  // The pattern is a prefix: {0xDE} also matches the command {0xDE, 0xAD} sent below.
  device.onCommand({0xDE}, {{0x0A, 0x0B}});
  sendRaw({0xDE, 0xAD});
  cycle();
  EXPECT_EQ(device.commandsReceived(), (std::vector<Bytes>{{0xDE, 0xAD}}));
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, CommandMessage::GENERIC_REPLY_OK);
  // Received bytes in raw mode are not parsed: they go to the raw receiver.
  std::vector<Received> raw = drain(receiver.queue);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].id, DeviceHandlerMessage::DEVICE_REPLY_RAW_REPLY);
  EXPECT_EQ(raw[0].p1, HANDLER_ID);
  EXPECT_EQ(raw[0].data, (Bytes{0x0A, 0x0B}));
  EXPECT_EQ(events(), std::vector<SeenEvent>{});
}

TEST_F(DeviceHandlerRawDataTest, RawCommandWhoseSendFailsIsRejectedWithTheInterfacesCode) {
  build(HasModesIF::MODE_RAW);
  // The injected code must come back unchanged as the first parameter of the rejection.
  comIF.failNext(ADDRESS, SimComIF::SEND, 0x3455, 1);
  sendRaw({7});
  cycle();
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, CommandMessage::REPLY_REJECTED);
  EXPECT_EQ(got[0].p1, 0x3455u);
  EXPECT_TRUE(ipcStoreIsEmpty());
}

// A raw command taken in one step 0 and not sent before the next is answered and freed, so a
// second one neither overwrites it nor leaks its element.
TEST_F(DeviceHandlerRawDataTest, RawCommandNotSentBeforeTheNextStepZeroIsAnsweredAndFreed) {
  build(HasModesIF::MODE_RAW);
  sendRaw({1});
  sendRaw({2});
  // A sequence with step 0 twice before the send.
  handler->performOperation(0);
  // This step finds {1} still unsent, so it must reject that one as busy before taking {2}. Steps
  // 1 to 4 then send {2} alone, which gives a rejection followed by an OK and one command at the
  // device.
  handler->performOperation(0);
  for (uint8_t step = 1; step <= 4; step++) {
    handler->performOperation(step);
  }
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, CommandMessage::REPLY_REJECTED);
  EXPECT_EQ(got[0].p1, DH::DEVICE_BUSY);
  EXPECT_EQ(got[1].id, CommandMessage::GENERIC_REPLY_OK);
  EXPECT_EQ(device.commandsReceived(), (std::vector<Bytes>{{2}}));
  EXPECT_TRUE(ipcStoreIsEmpty());
}

TEST_F(DeviceHandlerRawDataTest, RawCommandNamingNoElementRaisesGetDataFailed) {
  build(HasModesIF::MODE_RAW);
  CommandMessage message;
  // Bypasses sendRaw() so that the id refers to nothing in the store.
  DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(&message, 0x00FF00FF);
  sendMessage(message);
  cycle();
  std::vector<Received> got = replies();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, CommandMessage::REPLY_REJECTED);
  std::vector<SeenEvent> seen = eventsOf({DeviceHandlerIF::GET_DATA_FAILED});
  ASSERT_EQ(seen.size(), 1u);
  // The event repeats the rejection's error code and adds the store id that could not be read.
  EXPECT_EQ(seen[0].p1, got[0].p1);
  EXPECT_EQ(seen[0].p2, 0x00FF00FFu);
  EXPECT_TRUE(device.commandsReceived().empty());
}

TEST_F(DeviceHandlerRawDataTest, WiretappingModes) {
  build(HasModesIF::MODE_NORMAL);
  MessageQueueIF* tap = newWiretap();
  struct Case {
    uint8_t mode;
    CommandId reply;
    uint32_t expectedMode;
  };
  // Row order matters: the invalid mode 3 follows WIRETAP_TM, so finding WIRETAP_OFF afterwards
  // shows that a rejected request resets the mode and does not keep the previous one.
  const Case cases[] = {
      {DeviceHandlerIF::WIRETAP_RAW, CommandMessage::GENERIC_REPLY_OK, DeviceHandlerIF::WIRETAP_RAW},
      {DeviceHandlerIF::WIRETAP_OFF, CommandMessage::GENERIC_REPLY_OK, DeviceHandlerIF::WIRETAP_OFF},
      {DeviceHandlerIF::WIRETAP_TM, CommandMessage::GENERIC_REPLY_OK, DeviceHandlerIF::WIRETAP_TM},
      {3, CommandMessage::REPLY_REJECTED, DeviceHandlerIF::WIRETAP_OFF},
  };
  for (const Case& c : cases) {
    tapFrom(tap, c.mode);
    cycle();
    std::vector<Received> got = drainWiretap();
    // The cast prints the mode as a number; a uint8_t would be streamed as a character.
    ASSERT_EQ(got.size(), 1u) << int(c.mode);
    EXPECT_EQ(got[0].id, c.reply);
    if (c.reply == CommandMessage::REPLY_REJECTED) {
      EXPECT_EQ(got[0].p1, DH::INVALID_COMMAND_PARAMETER);
    }
    EXPECT_EQ(dh->wiretapMode(), c.expectedMode);
    // The receiver is expected to be the tap after every row, including the off and the rejected
    // one.
    EXPECT_EQ(dh->wiretapReceiver(), tap->getQueueId());
  }
}

TEST_F(DeviceHandlerRawDataTest, RawWiretapCopiesOneCommandAndOneReplyPerExchange) {
  build(HasModesIF::MODE_NORMAL);
  MessageQueueIF* tap = newWiretap();
  tapFrom(tap, DeviceHandlerIF::WIRETAP_RAW);
  // Lets the handler process the request; the drain then removes its acknowledgement so that only
  // copies are counted.
  cycle();
  drainWiretap();
  device.onCommand({CMD_READ, 9}, {valueFrame(5)});
  sendAction(CMD_READ, {9});
  cycle();
  std::vector<Received> copies = drainWiretap();
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].id, DeviceHandlerMessage::DEVICE_REPLY_RAW_COMMAND);
  EXPECT_EQ(copies[0].p1, HANDLER_ID);
  EXPECT_EQ(copies[0].data, (Bytes{CMD_READ, 9}));
  EXPECT_EQ(copies[1].id, DeviceHandlerMessage::DEVICE_REPLY_RAW_REPLY);
  // The tap gets the complete frame as received, not the value decoded from it.
  EXPECT_EQ(copies[1].data, valueFrame(5));
  replies();
}

TEST_F(DeviceHandlerRawDataTest, TmWiretapWrapsForTheTapAndNotForTheCommander) {
  build(HasModesIF::MODE_NORMAL);
  MessageQueueIF* tap = newWiretap();
  tapFrom(tap, DeviceHandlerIF::WIRETAP_TM);
  cycle();
  drainWiretap();
  device.onCommand({CMD_READ}, {valueFrame(0x01020304)});
  sendAction(CMD_READ);
  cycle();
  std::vector<Received> toCommander = replies();
  // The data reply is the middle of three. It holds the bare value, 0x01020304 as {1, 2, 3, 4},
  // whereas the tap's copy has the eight identifier bytes in front, twelve in all.
  ASSERT_EQ(toCommander.size(), 3u);
  EXPECT_EQ(toCommander[1].id, ActionMessage::ACTION_REPLY_DATA);
  EXPECT_EQ(toCommander[1].data, (Bytes{1, 2, 3, 4}));
  std::vector<Received> toTap = drainWiretap();
  ASSERT_EQ(toTap.size(), 1u);
  EXPECT_EQ(toTap[0].id, ActionMessage::ACTION_REPLY_DATA);
  EXPECT_EQ(toTap[0].data, wrapped(HANDLER_ID, CMD_READ, {1, 2, 3, 4}));

  // A periodic reply, after its command completed, goes to the tap only, wrapped.
  device.onCommand({CMD_STREAM}, {frame(REPLY_PERIODIC, {8})});
  sendAction(CMD_STREAM);
  cycle();
  replies();
  drainWiretap();
  // Queued without a new command, so no commander is waiting for this reply.
  device.queueReply(frame(REPLY_PERIODIC, {9}));
  cycle();
  EXPECT_TRUE(replies().empty());
  toTap = drainWiretap();
  ASSERT_EQ(toTap.size(), 1u);
  EXPECT_EQ(toTap[0].data, wrapped(HANDLER_ID, REPLY_PERIODIC, {9}));
  dh->enablePeriodic(false);
}

TEST_F(DeviceHandlerRawDataTest, TmWiretapByTheCommanderGivesTheDataOnceUnwrapped) {
  build(HasModesIF::MODE_NORMAL);
  // Here the commander's queue is also the tap, so the same reply could reach it by both routes.
  tapFrom(commander, DeviceHandlerIF::WIRETAP_TM);
  cycle();
  replies();
  device.onCommand({CMD_READ}, {valueFrame(6)});
  sendAction(CMD_READ);
  cycle();
  std::vector<Received> got = replies();
  int data = 0;
  for (const Received& r : got) {
    // Counts data replies wherever they occur, since other answers to the action share the queue.
    if (r.id == ActionMessage::ACTION_REPLY_DATA) {
      data++;
      EXPECT_EQ(r.data, (Bytes{0, 0, 0, 6}));
    }
  }
  EXPECT_EQ(data, 1);
}

TEST_F(DeviceHandlerRawDataTest, ReportsForUnknownRepliesAndEmptyRawDataGoNowhere) {
  RawReceiver receiver;
  DH::defaultRawReceiverId = RAW_RECEIVER_ID;
  build(HasModesIF::MODE_NORMAL);
  const uint8_t bytes[] = {1, 2};
  // No reply is known under 0x99, so the only trace is an event with that id as its first
  // parameter.
  dh->handleDeviceTM(bytes, sizeof(bytes), 0x99);
  EXPECT_EQ(events(), (std::vector<SeenEvent>{{DeviceHandlerIF::DEVICE_UNKNOWN_REPLY, 0x99, 0}}));
  dh->sendRawData(bytes, 0, receiver.getDeviceResponseQueueId());
  EXPECT_TRUE(drain(receiver.queue).empty());
  // A periodic reply reported with force direct: to the raw receiver, wrapped, sender hidden.
  dh->handleDeviceTM(bytes, sizeof(bytes), REPLY_PERIODIC, true);
  CommandMessage message;
  QueueId sender = 1234;
  // Received by hand and not through drain(), because Received does not keep the sender. The
  // element must therefore be read and deleted here as well.
  ASSERT_EQ(receiver.queue->receiveMessage(&message, &sender), RESULT_OK);
  EXPECT_EQ(message.getSenderId(), NO_QUEUE);
  const uint8_t* data = nullptr;
  size_t size = 0;
  StoreId id = ActionMessage::getStoreId(&message);
  ASSERT_EQ(ipcStore.readData(id, &data, &size), RESULT_OK);
  EXPECT_EQ(Bytes(data, data + size), wrapped(HANDLER_ID, REPLY_PERIODIC, {1, 2}));
  ipcStore.deleteData(id);
  // Undecodable bytes go to the raw receiver as well.
  device.queueReply(frame(0x55, {4}));
  cycle();
  std::vector<Received> raw = drain(receiver.queue);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].data, frame(0x55, {4}));
  events();
}

TEST(DeviceTmReportingWrapperTest, SerialisesBothWordsThenTheDataInTheRequestedOrder) {
  const uint8_t payload[] = {0xAA, 0xBB};
  SerialBufferAdapter<size_t> data(payload, sizeof(payload), false);
  DeviceTmReportingWrapper wrapper(0x44FF0001, 0x13, &data);
  // Two four-byte words plus two payload bytes; the adapter adds no length field.
  EXPECT_EQ(wrapper.serializedLength(), 10u);
  uint8_t buffer[12] = {};
  uint8_t* cursor = buffer;
  size_t size = 0;
  ASSERT_EQ(wrapper.serialize(&cursor, &size, sizeof(buffer), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(Bytes(buffer, buffer + size), wrapped(0x44FF0001, 0x13, {0xAA, 0xBB}));
  // serialize() advances both cursor and size, so each run has to start from reset values.
  cursor = buffer;
  size = 0;
  ASSERT_EQ(wrapper.serialize(&cursor, &size, sizeof(buffer), ByteOrder::LITTLE), RESULT_OK);
  // Each word is reversed on its own, and their order stays the same: 0x44FF0001 becomes 01 00 FF
  // 44, then 0x13 becomes 13 00 00 00.
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{0x01, 0x00, 0xFF, 0x44, 0x13, 0, 0, 0}));
  // Three bytes cannot hold the first word; seven hold the first but not the second. Both points
  // of failure are thus covered.
  for (size_t maxSize : {size_t{3}, size_t{7}}) {
    cursor = buffer;
    size = 0;
    EXPECT_EQ(wrapper.serialize(&cursor, &size, maxSize, ByteOrder::BIG),
              SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  }
  const uint8_t* in = buffer;
  size_t remaining = sizeof(buffer);
  // The wrapper can only be written: reading it back is refused even though the buffer has bytes
  // left.
  EXPECT_EQ(wrapper.deserialize(&in, &remaining, ByteOrder::BIG), RESULT_FAILED);
}

}  // namespace
