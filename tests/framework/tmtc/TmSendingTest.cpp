/*
 * Exercises the path of a telemetry report from its body to the funnel queue: the reporter has the
 * writer build the packet in the TM store, then the sender queues only the store id, and the tests
 * read the packet back through that id. The failure cases check that a report which can't be built
 * or sent leaves no store element behind and uses up no message number. The remaining tests cover
 * parsing a telecommand held in a store and freeing the store element that a command message
 * carries.
 */
#include <gtest/gtest.h>

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/tmtc/packets/pus/PusTcReader.h"
#include "framework/tmtc/tmsending/Category8Clear.h"
#include "framework/tmtc/tmsending/TmReporter.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/TmTcTestEnvironment.h"

using namespace testsupport;

namespace {

// A service's helpers sending to a funnel queue of the given depth.
class TmSending : public ::testing::Test {
 protected:
  void SetUp() override {
    initializeObjects();
    writer.setTmStore(tmStore);
    writer.setTimeStamper(stamper);
    writer.disableCrcCalculation();
    sender.setMsgQueue(*serviceQueue);
    sender.setErrorReporter(errorReporter);
    sender.setDefaultDestination(funnelQueue->getQueueId());
  }
  void TearDown() override {
    QueueFactory::singleton()->destroyMessageQueue(serviceQueue);
    QueueFactory::singleton()->destroyMessageQueue(funnelQueue);
  }
  // Empties the funnel queue and returns the ids in order of arrival. The store elements aren't
  // deleted here, so the ids can still be read afterwards, and a second call returns only what was
  // sent since the first.
  std::vector<StoreId> funnelIds() {
    std::vector<StoreId> ids;
    TmTcMessage message;
    while (funnelQueue->receiveMessage(&message) == RESULT_OK) {
      ids.push_back(message.getStoreId());
    }
    return ids;
  }

  CountingErrorReporter errorReporter;
  CountedStore tmStore{objects::TM_STORE, tmStoreLayout()};
  CdsShortTimeStamper stamper{objects::TIME_STAMPER};
  MessageQueueIF* serviceQueue = QueueFactory::singleton()->newMessageQueue(10);
  // The depth of two lets a test fill the queue with two reports and see the third refused.
  MessageQueueIF* funnelQueue = QueueFactory::singleton()->newMessageQueue(2);
  TmStoreWriter writer{101};
  TmQueueSender sender;
  // Members are initialised in the order of declaration, so the writer and the sender have to stay
  // above the reporter that is built from them.
  TmReporter reporter{17, writer, sender};
};

// A body that claims more bytes than it writes and then fails.
class FailingBody : public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  ReturnCode serialize(uint8_t**, size_t*, size_t, ByteOrder) const override {
    return SERIALIZE_BUFFER_TOO_SHORT;
  }
  // The length is non-zero so that the packet claims room for a body before serialize() reports
  // the failure.
  size_t serializedLength() const override { return 4; }
  ReturnCode deserialize(const uint8_t**, size_t*, ByteOrder) override { return RESULT_FAILED; }
};

}  // namespace

TEST_F(TmSending, ReportIsStoredWithExactSizeAndSentToTheFunnel) {
  const uint8_t body[3] = {1, 2, 3};
  reporter.prepareReport(2, body, sizeof(body));
  ASSERT_EQ(reporter.storeAndSend(), RESULT_OK);
  auto ids = funnelIds();
  ASSERT_EQ(ids.size(), 1u);
  Bytes stored = readBytes(tmStore, ids[0]);
  // The packet takes 22 bytes besides its source data, so three body bytes give 25. A larger
  // element size here would mean that padding of the store is passed on as telemetry.
  ASSERT_EQ(stored.size(), 22u + 3);
  TmView v = decodeTm(stored);
  ASSERT_TRUE(v.valid);
  EXPECT_EQ(v.service, 17);
  EXPECT_EQ(v.subservice, 2);
  EXPECT_EQ(v.msgCounter, 0);
  EXPECT_EQ(v.sourceData, Bytes({1, 2, 3}));
  EXPECT_EQ(v.seqCount, 0);
  EXPECT_EQ(v.timeStamp[0], 0x40);
  EXPECT_EQ(reporter.getMessageTypeCounter(), 1);

  reporter.prepareReport(1);
  ASSERT_EQ(reporter.storeAndSend(), RESULT_OK);
  ids = funnelIds();
  ASSERT_EQ(ids.size(), 1u);
  v = decodeTm(readBytes(tmStore, ids[0]));
  // The packet carries the counter as it stood before the send: 0 in the first report, 1 in this
  // one. The service shares one counter across the subservices 2 and 1.
  EXPECT_EQ(v.msgCounter, 1);
  EXPECT_TRUE(v.sourceData.empty());
}

TEST_F(TmSending, FullFunnelQueueLosesThePacketsButNoStoreElementAndNoNumber) {
  reporter.prepareReport(1);
  ASSERT_EQ(reporter.storeAndSend(), RESULT_OK);
  // One prepared report can be sent repeatedly; each call stores a new packet, and this second one
  // fills the queue.
  ASSERT_EQ(reporter.storeAndSend(), RESULT_OK);
  EXPECT_EQ(tmStore.usedElements(), 2u);
  EXPECT_EQ(reporter.getMessageTypeCounter(), 2);
  EXPECT_EQ(reporter.storeAndSend(), MessageQueueIF::QUEUE_FULL);
  EXPECT_EQ(reporter.storeAndSend(), MessageQueueIF::QUEUE_FULL);
  // The counter moves only after a successful send, so the ground sees no gap in the numbers for
  // packets that never left. The loss shows in the error reporter instead.
  EXPECT_EQ(reporter.getMessageTypeCounter(), 2);
  EXPECT_EQ(tmStore.usedElements(), 2u);
  EXPECT_EQ(errorReporter.lostTm, 2u);
}

TEST_F(TmSending, CounterWrapsAfterTheLastValue) {
  reporter.setMessageTypeCounter(0xFFFF);
  reporter.prepareReport(1);
  ASSERT_EQ(reporter.storeAndSend(), RESULT_OK);
  // The counter has 16 bits: the packet goes out with 0xFFFF and the next number is 0.
  EXPECT_EQ(reporter.getMessageTypeCounter(), 0);
  EXPECT_EQ(decodeTm(readBytes(tmStore, funnelIds().at(0))).msgCounter, 0xFFFF);
}

TEST_F(TmSending, FailedSerialisationFreesTheReservedElement) {
  FailingBody body;
  reporter.prepareReport(1, body);
  EXPECT_EQ(reporter.storeAndSend(), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(tmStore.usedElements(), 0u);
  // The writer also forgets the id, so that no later call can reach an element that has already
  // been freed.
  EXPECT_EQ(writer.getStoreId(), INVALID_STORE_ID);
  EXPECT_TRUE(funnelIds().empty());
  EXPECT_EQ(reporter.getMessageTypeCounter(), 0);
}

TEST_F(TmSending, TooLargeAReportFailsAtTheStore) {
  Bytes huge(3000, 0x11);
  reporter.prepareReport(1, huge.data(), huge.size());
  // The store's own error code comes back unchanged through the writer and the reporter.
  EXPECT_EQ(reporter.storeAndSend(), 0x2801);
  EXPECT_EQ(tmStore.usedElements(), 0u);
}

TEST(TmQueueSender, WithoutQueueSendingFails) {
  TmQueueSender sender;
  EXPECT_EQ(sender.sendPacket(1), RESULT_FAILED);
  sender.setDefaultDestination(5);  // nothing to set it on; must not crash
}

TEST(LoadTcPacket, ParsesInPlaceOrLeavesTheReaderAlone) {
  CountingErrorReporter errorReporter;
  CountedStore tcStore(objects::TC_STORE, tcStoreLayout());
  initializeObjects();
  Bytes tc = encodeTc(8, 128, {1, 2, 3, 4});
  StoreId id = storeBytes(tcStore, tc);
  PusTcReader reader;
  ASSERT_EQ(loadTcPacket(tcStore, id, reader), RESULT_OK);
  EXPECT_EQ(reader.getService(), 8);
  EXPECT_EQ(reader.getUserDataLength(), 4u);
  EXPECT_TRUE(tcStore.hasEntry(id)) << "the element stays";

  const uint8_t* before = reader.getRawPacket();
  // Nothing was stored under this id, so the lookup fails before the reader is touched: it still
  // points at the first packet, whose element is still held.
  EXPECT_EQ(loadTcPacket(tcStore, storeid::make(0, 7), reader), 0x2804);
  EXPECT_EQ(reader.getRawPacket(), before);
  EXPECT_EQ(reader.getService(), 8);
}

TEST(Category8Clear, FreesTheIpcElementOfItsOneStoreCommand) {
  CountingErrorReporter errorReporter;
  CountedStore ipcStore(objects::IPC_STORE, tcStoreLayout());
  initializeObjects();
  StoreId kept = storeBytes(ipcStore, {1, 2, 3});
  StoreId freed = storeBytes(ipcStore, {4, 5, 6});
  // Both messages carry a store id in the same place and share the upper byte 0x08. Only the whole
  // command value decides whether the id is freed, so a message that doesn't own an element can't
  // delete one.
  CommandMessage other(0x0801, 0, kept);
  CommandMessageCleaner::clearCommandMessage(&other);
  EXPECT_TRUE(ipcStore.hasEntry(kept));
  CommandMessage storeCommand(0x080A, 0, freed);
  CommandMessageCleaner::clearCommandMessage(&storeCommand);
  EXPECT_FALSE(ipcStore.hasEntry(freed));
  EXPECT_TRUE(tmsending::installCategory8Clear()) << "installed once, at start";
}
