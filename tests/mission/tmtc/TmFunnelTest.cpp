/*
 * Exercises the stage that takes telemetry packets from a queue, numbers them, closes them with a
 * CRC and passes them to the downlink and, if one is set, to a storage receiver. The packets lie
 * in the TM store and only their ids travel through the queues, so usedElements() tells whether an
 * element was lost or left behind. A sink with a plain queue plays the downlink in the tests of
 * the funnel alone; the last test puts the real bridge, TCP server and a loopback client behind
 * it. Objects are created first and then initialized together, because the funnel looks for its
 * store and destinations at that point.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/tmtc/tcpip/TcpTmTcServer.h"
#include "framework/tmtc/tmsending/TmReporter.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"
#include "mission/tmtc/TmFunnel.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/TmTcTestEnvironment.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Stands in for the bridge: a telemetry queue of the bridge's depth.
class DownlinkSink : public SystemObject, public AcceptsTelemetryIF {
 public:
  // The default id is the one under which the funnel finds its downlink, so a sink built without
  // arguments takes the bridge's place.
  explicit DownlinkSink(uint32_t depth = 20, ObjectId id = objects::TMTC_BRIDGE)
      : SystemObject(id), queue(QueueFactory::singleton()->newMessageQueue(depth)) {}
  // The queue may already be gone through close(), hence the check.
  ~DownlinkSink() override {
    if (queue != nullptr) QueueFactory::singleton()->destroyMessageQueue(queue);
  }
  QueueId getReportReceptionQueue(uint8_t) override { return queue->getQueueId(); }
  using AcceptsTelemetryIF::getReportReceptionQueue;
  // The queue goes away: sends to it fail as to a destination that is gone.
  void close() {
    // The pointer is cleared so that the destructor does not destroy the queue again. After this
    // neither drain() nor getReportReceptionQueue() may be called, as both go through the pointer.
    QueueFactory::singleton()->destroyMessageQueue(queue);
    queue = nullptr;
  }
  // Returns the ids in arrival order and leaves the elements in the store. Deleting them is up to
  // the caller.
  std::vector<StoreId> drain() {
    std::vector<StoreId> ids;
    TmTcMessage message;
    while (queue->receiveMessage(&message) == RESULT_OK) {
      ids.push_back(message.getStoreId());
    }
    return ids;
  }

 private:
  MessageQueueIF* queue;
};

class Funnel : public ::testing::Test {
 protected:
  // By now all members are constructed, so the funnel can find the store and the sink.
  void SetUp() override { initializeObjects(); }
  // A service's packet as the TM helpers store it: count 0, CRC bytes 0.
  void fromService(uint8_t service, size_t dataLength = 3) {
    TmFields f;
    f.service = service;
    f.subservice = 1;
    f.withCrc = false;
    // The service number is also the fill byte of the source data.
    f.sourceData = Bytes(dataLength, service);
    StoreId id = storeBytes(tmStore, encodeTm(f));
    TmTcMessage message(id);
    ASSERT_EQ(sendMessageToQueue(funnel.getReportReceptionQueue(0), &message), RESULT_OK);
  }
  // Decodes each packet before deleting its element. Once this has run, any element still in use
  // was left by the funnel.
  std::vector<TmView> downlinked() {
    std::vector<TmView> packets;
    for (StoreId id : bridge.drain()) {
      packets.push_back(decodeTm(readBytes(tmStore, id)));
      tmStore.deleteData(id);
    }
    return packets;
  }

  CountingErrorReporter errorReporter;
  CountedStore tmStore{objects::TM_STORE, tmStoreLayout()};
  CdsShortTimeStamper stamper{objects::TIME_STAMPER};
  DownlinkSink bridge;
  // Declared after the stamper it is given by reference, so it is built later and destroyed
  // earlier.
  TmFunnel funnel{objects::TM_FUNNEL, stamper, 50, 0};
};

}  // namespace

TEST_F(Funnel, NumbersPacketsInArrivalOrderAndSealsThemWithTheirCrc) {
  fromService(17);
  // The three lengths, 3, 40 and 0 bytes, put the CRC at a different place in each packet.
  fromService(3, 40);
  fromService(5, 0);
  // One call works off everything that is waiting, not one packet per call.
  ASSERT_EQ(funnel.performOperation(0), RESULT_OK);
  auto packets = downlinked();
  ASSERT_EQ(packets.size(), 3u);
  const uint8_t services[] = {17, 3, 5};
  for (size_t i = 0; i < 3; i++) {
    ASSERT_TRUE(packets[i].valid);
    EXPECT_EQ(packets[i].seqCount, i);
    EXPECT_EQ(packets[i].service, services[i]);
    EXPECT_TRUE(packets[i].crcOk) << i;
    EXPECT_EQ(packets[i].seqFlags, 0);
  }
  EXPECT_EQ(tmStore.usedElements(), 0u);
}

TEST_F(Funnel, CountWrapsAfterFourteenBits) {
  // 0x4000 packets use up the numbers 0 to 16383, so the count is back at 0 after the loop. Each
  // packet is forwarded and deleted at once, which keeps the queues and the store from filling up.
  for (uint32_t i = 0; i < 0x4000; i++) {
    fromService(17);
    ASSERT_EQ(funnel.performOperation(0), RESULT_OK);
    auto ids = bridge.drain();
    ASSERT_EQ(ids.size(), 1u);
    tmStore.deleteData(ids[0]);
  }
  EXPECT_EQ(funnel.getSourceSequenceCount(), 0);
  fromService(17);
  ASSERT_EQ(funnel.performOperation(0), RESULT_OK);
  auto packets = downlinked();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].seqCount, 0) << "the 16385th packet";
  EXPECT_TRUE(packets[0].crcOk);
}

TEST_F(Funnel, FullDownlinkQueueKeepsThePacketForTheNextCycle) {
  // Two more than the 20 messages the sink can hold. Packets 1 to 20 go out with the numbers 0 to
  // 19, the 21st is given 20 and finds the queue full, and the 22nd is not yet numbered.
  for (int i = 0; i < 22; i++) {
    fromService(17);
  }
  CaptureStdout capture;
  // A full downlink is not an error: the call returns OK and, as checked below, prints nothing.
  EXPECT_EQ(funnel.performOperation(0), RESULT_OK);
  EXPECT_EQ(tmStore.usedElements(), 22u) << "nothing is lost: the 21st waits, the 22nd behind it";
  EXPECT_EQ(funnel.getSourceSequenceCount(), 21) << "the waiting packet keeps its number";
  auto first = downlinked();
  EXPECT_EQ(first.size(), 20u);
  // With room in the sink, the waiting packet goes first under its old number 20, then the 22nd as
  // 21.
  EXPECT_EQ(funnel.performOperation(0), RESULT_OK);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()), std::vector<std::string>{});
  auto second = downlinked();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].seqCount, 20);
  EXPECT_EQ(second[1].seqCount, 21);
}

TEST_F(Funnel, EmptyQueueAndBrokenPackets) {
  EXPECT_EQ(funnel.performOperation(0), RESULT_OK);
  EXPECT_EQ(funnel.getSourceSequenceCount(), 0);
  // Unreadable packets: deleted, not numbered, the parse code returned, and never silently.
  TmFields epochStamp;
  epochStamp.withCrc = false;
  // Replaces only the time stamp, so the packet is long enough and fails on its time alone.
  epochStamp.timeStamp = Bytes{0x40, 0x11, 0x1F, 0, 0, 0, 0};
  const struct {
    Bytes packet;
    ReturnCode code;
  } broken[] = {
      {Bytes{0x08, 0x65, 0x00, 0x00, 0x00, 0x20, 0x20}, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {encodeTm(epochStamp), CcsdsTimeCodec::TIME_INVALID},
  };
  // Grows by one per broken packet, so each must be reported exactly once.
  uint32_t lost = 0;
  for (const auto& b : broken) {
    StoreId id = storeBytes(tmStore, b.packet);
    TmTcMessage message(id);
    ASSERT_EQ(sendMessageToQueue(funnel.getReportReceptionQueue(0), &message), RESULT_OK);
    CaptureStdout capture;
    EXPECT_EQ(funnel.performOperation(0), b.code);
    capture.stop();
    EXPECT_EQ(tmStore.usedElements(), 0u);
    // A dropped packet uses up no number, otherwise the receiver would see a gap.
    EXPECT_EQ(funnel.getSourceSequenceCount(), 0);
    EXPECT_EQ(errorReporter.lostTm, ++lost);
    std::ostringstream line;
    // The code is printed in hex without padding, so the expected line is built the same way from
    // the code in the table.
    line << "ERROR: TmFunnel::handlePacket: Dropping unreadable packet, code 0x" << std::hex
         << b.code;
    auto lines = logMessagesWithLevel(capture.text());
    EXPECT_NE(std::find(lines.begin(), lines.end(), line.str()), lines.end())
        << ::testing::PrintToString(lines);
  }
  // An id without an element.
  TmTcMessage stale(storeid::make(2, 9));
  ASSERT_EQ(sendMessageToQueue(funnel.getReportReceptionQueue(0), &stale), RESULT_OK);
  EXPECT_EQ(funnel.performOperation(0), 0x2804);
}

// A downlink that refuses the packet for good (not merely full) loses it: deleted, its line
// printed, and counted as lost telemetry.
TEST_F(Funnel, PacketTheDownlinkRefusesIsCountedAsLost) {
  // Closed only after SetUp(), so the funnel has already been initialized with this queue and
  // finds out when it sends.
  bridge.close();
  fromService(17);
  CaptureStdout capture;
  EXPECT_NE(funnel.performOperation(0), RESULT_OK);
  capture.stop();
  EXPECT_EQ(tmStore.usedElements(), 0u);
  EXPECT_EQ(errorReporter.lostTm, 1u);
  auto lines = logMessagesWithLevel(capture.text());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR: TmFunnel::handlePacket: Error sending to downlink handler"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST(FunnelStorage, StorageReceiverGetsACopyOfItsOwn) {
  constexpr ObjectId STORAGE = 0x73000200;
  // A static member, so it is set before the funnel is built and initialized.
  TmFunnel::storageDestination = STORAGE;
  CountingErrorReporter errorReporter;
  CountedStore tmStore(objects::TM_STORE, tmStoreLayout());
  CdsShortTimeStamper stamper(objects::TIME_STAMPER);
  DownlinkSink bridge;
  DownlinkSink storage(1, STORAGE);
  TmFunnel funnel(objects::TM_FUNNEL, stamper, 50, 0);
  initializeObjects();
  for (int i = 0; i < 2; i++) {
    TmFields f;
    f.withCrc = false;
    TmTcMessage message(storeBytes(tmStore, encodeTm(f)));
    ASSERT_EQ(sendMessageToQueue(funnel.getReportReceptionQueue(0), &message), RESULT_OK);
  }
  CaptureStdout capture;
  // The storage queue takes one message: the second copy cannot go and is freed.
  EXPECT_EQ(funnel.performOperation(0), MessageQueueIF::QUEUE_FULL);
  capture.stop();
  auto down = bridge.drain();
  auto stored = storage.drain();
  ASSERT_EQ(down.size(), 2u);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(down[0], stored[0]) << "each receiver deletes its own element";
  // The same bytes in both elements mean that the copy carries the number and the CRC too.
  EXPECT_EQ(readBytes(tmStore, down[0]), readBytes(tmStore, stored[0]));
  EXPECT_TRUE(decodeTm(readBytes(tmStore, stored[0])).crcOk);
  // drain() deletes nothing, so two downlink elements and one stored copy remain. A fourth would
  // be the second copy, not freed after its failed send.
  EXPECT_EQ(tmStore.usedElements(), 3u);
  EXPECT_EQ(
      logMessagesWithLevel(capture.text()),
      std::vector<std::string>{"ERROR: TmFunnel::handlePacket: Error sending to storage handler"});
}

TEST(FunnelInit, MissingStoreOrDestination) {
  CdsShortTimeStamper stamper(objects::TIME_STAMPER);
  TmFunnel funnel(objects::TM_FUNNEL, stamper, 50, 0);
  CaptureStdout capture;
  EXPECT_EQ(funnel.initialize(), ObjectManagerIF::OBJECT_MISSING);
  // Its task still runs it: telemetry arriving without a TM store is refused, not a crash.
  TmTcMessage message(storeid::make(0, 0));
  // The funnel's queue exists from construction on, so it accepts messages even though
  // initialize() failed.
  ASSERT_EQ(sendMessageToQueue(funnel.getReportReceptionQueue(0), &message), RESULT_OK);
  EXPECT_EQ(funnel.performOperation(0), RESULT_FAILED);
  EXPECT_EQ(funnel.performOperation(0), RESULT_OK) << "the message was taken";
  CountingErrorReporter errorReporter;
  CountedStore tmStore(objects::TM_STORE, tmStoreLayout());
  // The store is there now, so this call gets past the first check and fails at the destination.
  // That is why the log holds two lines from each of the two calls, and none from the operations
  // between them.
  EXPECT_EQ(funnel.initialize(), ObjectManagerIF::OBJECT_MISSING);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "ERROR: TmFunnel::initialize: TM store not set.",
                "ERROR: Make sure the tm store is set up properly and implements StorageManagerIF",
                "ERROR: TmFunnel::initialize: Downlink Destination not set.",
                "ERROR: Make sure the downlink destination object is set up properly and "
                "implements AcceptsTelemetryIF"}));
}

// The whole telemetry road: services' helpers, the funnel, the TCP bridge and server, and a
// client on loopback.
TEST(TelemetryRoad, TelemetryMadeWithoutClientArrivesGapFreeAfterConnect) {
  CountingErrorReporter errorReporter;
  CountedStore tcStore(objects::TC_STORE, tcStoreLayout());
  CountedStore tmStore(objects::TM_STORE, tmStoreLayout());
  CdsShortTimeStamper stamper(objects::TIME_STAMPER);
  TcSink distributor(objects::CCSDS_PACKET_DISTRIBUTOR, 0, 128);
  TmFunnel funnel(objects::TM_FUNNEL, stamper, 50, 0);
  TcpTmTcBridge bridge(objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR);
  // The 120 packets made below all have to wait in the bridge until a client connects, so the
  // limit must lie above that.
  bridge.setMaxNumberOfPacketsStored(300);
  // Port "0" lets the system choose a free port, which the client later asks for with
  // getBoundPort().
  TcpTmTcServer server(objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500, 4500, "0");
  server.setValidPacketIds({TC_PACKET_ID_WORD});
  initializeObjects();
  ASSERT_EQ(server.initializeInTaskContext(), RESULT_OK);
  // performOperation() keeps this thread busy until requestStop().
  std::thread serverThread([&] { server.performOperation(0); });

  // Three services, each with its own helpers, as the service bases set them up.
  struct Service {
    TmStoreWriter writer{101};
    TmQueueSender sender;
    std::unique_ptr<TmReporter> reporter;
    // Not freed with the struct; the test returns it to the factory at its end.
    MessageQueueIF* queue = QueueFactory::singleton()->newMessageQueue(10);
  };
  std::vector<std::unique_ptr<Service>> services;
  const uint8_t ids[] = {1, 5, 17};
  for (uint8_t id : ids) {
    // Held on the heap, so the writer and sender handed to the reporter keep their addresses when
    // the vector grows.
    auto s = std::make_unique<Service>();
    s->writer.setTmStore(tmStore);
    s->writer.setTimeStamper(stamper);
    // The CRC covers the sequence count, which the funnel sets later, so a CRC made here would no
    // longer fit.
    s->writer.disableCrcCalculation();
    s->sender.setMsgQueue(*s->queue);
    s->sender.setDefaultDestination(funnel.getReportReceptionQueue(0));
    s->reporter = std::make_unique<TmReporter>(id, s->writer, s->sender);
    services.push_back(std::move(s));
  }
  const uint8_t body[5] = {1, 2, 3, 4, 5};
  // 40 rounds of three services make 120 packets, with data lengths running from 0 to 5 bytes, the
  // size of body.
  for (int round = 0; round < 40; round++) {
    for (auto& s : services) {
      s->reporter->prepareReport(2, body, static_cast<size_t>(round % 6));
      ASSERT_EQ(s->reporter->storeAndSend(), RESULT_OK);
    }
    // One DIST cycle and one bridge cycle.
    ASSERT_EQ(funnel.performOperation(0), RESULT_OK);
    // Run in each round, so the funnel and bridge queues never hold more than the round's three
    // packets.
    ASSERT_EQ(bridge.performOperation(0), RESULT_OK);
  }

  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(server.getBoundPort()));
  TmStreamDecoder decoder;
  EXPECT_TRUE(client.receiveUntil(decoder, [&] { return decoder.packetCount() >= 120; }));
  auto packets = decoder.take();
  ASSERT_EQ(packets.size(), 120u);
  for (size_t i = 0; i < packets.size(); i++) {
    EXPECT_TRUE(packets[i].valid);
    EXPECT_TRUE(packets[i].crcOk) << i;
    EXPECT_EQ(packets[i].seqCount, i) << "gap-free, in funnel order";
    // Packet 20, for example, is the third of its round: 20 % 3 = 2 gives service 17, 20 / 3 = 6
    // is that service's counter, and 6 % 6 = 0 its data length.
    EXPECT_EQ(packets[i].service, ids[i % 3]);
    EXPECT_EQ(packets[i].msgCounter, i / 3) << "counted per service";
    EXPECT_EQ(packets[i].sourceData.size(), (i / 3) % 6);
    EXPECT_EQ(packets[i].timeStamp[0], 0x40);
  }
  // The client may have the last bytes before the sending side has deleted their element, so the
  // empty store is waited for.
  EXPECT_TRUE(waitFor([&] { return tmStore.usedElements() == 0; }));
  server.requestStop();
  // The thread uses the server and the bridge, both locals of this test, and must have ended
  // before they are destroyed.
  serverThread.join();
  for (auto& s : services) {
    QueueFactory::singleton()->destroyMessageQueue(s->queue);
  }
}
