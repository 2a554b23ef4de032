// The ground link over real loopback sockets: a TCP bridge and server with real stores and
// queues, a stand-in for the CCSDS distributor, and the test side's own client and codec.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/tmtc/tcpip/TcpTmTcServer.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/TmTcTestEnvironment.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The system's TM store plus room for more telemetry than a loopback socket buffers.
PoolConfiguration linkTmLayout() {
  PoolConfiguration layout = tmStoreLayout();
  layout.add(1000, 8192);
  return layout;
}

class GroundLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(bridge.setMaxNumberOfPacketsStored(300), RESULT_OK);
    server.setValidPacketIds({TC_PACKET_ID_WORD});
  }
  void TearDown() override { stopServer(); }

  // Initialises all objects and runs the server in its own thread, as its task would.
  void startServer() {
    initializeObjects();
    ASSERT_EQ(server.initializeInTaskContext(), RESULT_OK);
    port = server.getBoundPort();
    ASSERT_NE(port, 0);
    serverThread = std::thread([this] { server.performOperation(0); });
  }
  void stopServer() {
    if (serverThread.joinable()) {
      server.requestStop();
      serverThread.join();
    }
  }

  // Telemetry as the funnel hands it on: stored, announced to the bridge, moved into the FIFO.
  // A full bridge queue loses the packet, as at the funnel.
  StoreId downlink(const Bytes& tm, bool mustArrive = true) {
    StoreId id = storeBytes(tmStore, tm);
    TmTcMessage message(id);
    ReturnCode sent = sendMessageToQueue(bridge.getReportReceptionQueue(0), &message);
    if (sent != RESULT_OK) {
      tmStore.deleteData(id);
    }
    if (mustArrive) {
      EXPECT_EQ(sent, RESULT_OK);
    }
    EXPECT_EQ(bridge.performOperation(0), RESULT_OK);
    return id;
  }
  Bytes tm(uint16_t counter, size_t dataLength = 4) {
    TmFields f;
    f.service = 17;
    f.subservice = 2;
    f.msgCounter = counter;
    f.seqCount = counter & 0x3FFF;
    f.sourceData = Bytes(dataLength, static_cast<uint8_t>(counter));
    return encodeTm(f);
  }
  // The telecommands that reached the distributor so far, taken out of the TC store.
  std::vector<Bytes> takeTcs() {
    std::vector<Bytes> tcs;
    for (StoreId id : distributor.drain()) {
      tcs.push_back(readBytes(tcStore, id));
      tcStore.deleteData(id);
    }
    return tcs;
  }
  std::vector<Bytes> waitForTcs(size_t count, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) {
    std::vector<Bytes> tcs;
    waitFor(
        [&] {
          auto more = takeTcs();
          tcs.insert(tcs.end(), more.begin(), more.end());
          return tcs.size() >= count;
        },
        timeout);
    return tcs;
  }
  uint32_t fifoCount() { return bridge.storedPacketCount(); }

  CountingErrorReporter errorReporter;
  CountedStore tcStore{objects::TC_STORE, tcStoreLayout()};
  CountedStore tmStore{objects::TM_STORE, linkTmLayout()};
  TcSink distributor{objects::CCSDS_PACKET_DISTRIBUTOR, 0, 128};
  TcpTmTcBridge bridge{objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR};
  TcpTmTcServer server{objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500, 4500, "0"};
  std::thread serverThread;
  uint16_t port = 0;
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace

TEST_F(GroundLink, TelecommandsInOneWriteWithJunkAroundThemArriveOnceEach) {
  startServer();
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  Bytes a = encodeTc(17, 1, {}, 1);
  Bytes b = encodeTc(8, 128, {0, 1, 2, 3, 4, 5, 6, 7}, 2);
  Bytes c = encodeTc(200, 1, Bytes(100, 0x18), 3);
  ASSERT_TRUE(client.sendAll(concat({{0x00, 0x18, 0x66}, a, {0x65, 0x18}, b, c, {0x18}})));
  auto tcs = waitForTcs(3);
  EXPECT_EQ(tcs, (std::vector<Bytes>{a, b, c}));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(takeTcs().empty()) << "nothing else, and nothing twice";
}

TEST_F(GroundLink, TelecommandSplitOverSeveralWritesArrivesOnce) {
  startServer();
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  Bytes tc = encodeTc(8, 128, Bytes(40, 0x77), 9);
  // Pieces cut inside the identification, inside the header and inside the data; the pauses
  // let the server run a parsing pass on each partial state.
  size_t cuts[] = {1, 2, 5, 20, tc.size()};
  size_t from = 0;
  for (size_t to : cuts) {
    ASSERT_TRUE(client.sendAll(Bytes(tc.begin() + static_cast<std::ptrdiff_t>(from),
                                     tc.begin() + static_cast<std::ptrdiff_t>(to))));
    from = to;
    std::this_thread::sleep_for(300ms);
  }
  auto tcs = waitForTcs(1);
  ASSERT_EQ(tcs.size(), 1u);
  EXPECT_EQ(tcs[0], tc);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(takeTcs().empty());
}

TEST_F(GroundLink, OversizedAndImpossibleTelecommandsNeverReachTheDistributor) {
  VerificationSink service1;
  VerificationReporter reporter{objects::VERIFICATION_REPORTER};
  startServer();
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  // A header announcing 65542 bytes, more than the link can ever buffer.
  Bytes impossible = {0x18, 0x65, 0xC0, 0x00, 0xFF, 0xFF, 1, 2, 3};
  // A whole telecommand of 3000 bytes: it fits the link but no TC store element.
  Bytes tooLarge = encodeTc(8, 128, Bytes(3000 - 13, 0x42));
  Bytes good = encodeTc(17, 1, {}, 5);
  CaptureStdout capture;
  ASSERT_TRUE(client.sendAll(concat({impossible, good})));
  auto tcs = waitForTcs(1);
  ASSERT_TRUE(client.sendAll(concat({tooLarge, good})));
  auto more = waitForTcs(1);
  std::this_thread::sleep_for(300ms);
  capture.stop();
  tcs.insert(tcs.end(), more.begin(), more.end());
  EXPECT_EQ(tcs, (std::vector<Bytes>{good, good}));
  EXPECT_TRUE(takeTcs().empty());
  EXPECT_EQ(tcStore.usedElements(), 0u);
  auto lines = logMessagesWithLevel(capture.text());
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(
      has("WARNING: TcpTmTcServer::handleServerOperation: Data storage with packet "
          "size3000 failed"))
      << ::testing::PrintToString(lines);
  // The whole one is a telecommand: its refusal is reported with its identity, and counted.
  auto reports = service1.drain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].getReportId(), 2);
  EXPECT_EQ(reports[0].getErrorCode(), StorageManagerIF::STORE_DATA_TOO_LARGE);
  EXPECT_EQ(reports[0].getTcPacketId(), be16(tooLarge, 0) & 0x1FFF);
  EXPECT_EQ(reports[0].getTcSequenceControl(), be16(tooLarge, 2));
  EXPECT_EQ(errorReporter.storeFull.load(), 1u);
}

// A TC store without a free element for the telecommand (a spilling one says "too large"
// then) is only full for now: the telecommand waits in the server and arrives once there is
// room; nothing is refused.
TEST(GroundLinkFullStore, TelecommandsWaitForRoomInTheStore) {
  CountingErrorReporter errorReporter;
  VerificationSink service1;
  VerificationReporter reporter{objects::VERIFICATION_REPORTER};
  CountedStore tmStore{objects::TM_STORE, tmStoreLayout()};
  PoolManager tcStore{objects::TC_STORE, PoolConfiguration{{2, 16}, {1, 32}}, true};
  TcSink distributor{objects::CCSDS_PACKET_DISTRIBUTOR, 0, 128};
  TcpTmTcBridge bridge{objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR};
  TcpTmTcServer server{objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500, 4500, "0"};
  server.setValidPacketIds({TC_PACKET_ID_WORD});
  initializeObjects();
  ASSERT_EQ(server.initializeInTaskContext(), RESULT_OK);
  std::thread serverThread([&] { server.performOperation(0); });
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(server.getBoundPort()));
  std::vector<Bytes> sent;
  Bytes burst;
  for (uint16_t seq = 0; seq < 5; seq++) {
    sent.push_back(encodeTc(17, 1, {}, seq));
    burst.insert(burst.end(), sent.back().begin(), sent.back().end());
  }
  ASSERT_TRUE(client.sendAll(burst));
  std::vector<Bytes> arrived;
  // The distributor frees each element as it takes the telecommand.
  ASSERT_TRUE(waitFor(
      [&] {
        for (StoreId id : distributor.drain()) {
          arrived.push_back(readBytes(tcStore, id));
          tcStore.deleteData(id);
        }
        return arrived.size() == sent.size();
      },
      20s));
  EXPECT_EQ(arrived, sent);
  EXPECT_TRUE(service1.drain().empty());
  // Each wait counts once, not once per retry.
  EXPECT_LE(errorReporter.storeFull.load(), 3u);
  server.requestStop();
  serverThread.join();
}

TEST_F(GroundLink, HeadersAnnouncingMoreThanTheTcStoreHoldsAreSkippedAtOnce) {
  startServer();
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  auto falseHeader = [](size_t totalLength) {
    Bytes header = {0x18, 0x65, 0xC0, 0x00};
    putBe16(header, static_cast<uint16_t>(totalLength - 7));
    header.insert(header.end(), {1, 2, 3});
    return header;
  };
  // Complete in the stream, but no telecommand: its CRC does not check.
  Bytes completeFalse = falseHeader(2049);
  Bytes good = encodeTc(17, 1, {}, 6);
  completeFalse.insert(completeFalse.end(), good.begin(), good.end());
  completeFalse.resize(2049 + 5, 0x42);
  const struct {
    size_t announced;
    Bytes stream;
  } cases[] = {
      {2049, concat({falseHeader(2049), good})},
      {3000, concat({falseHeader(3000), good})},
      {4499, concat({falseHeader(4499), good})},
      {2049, completeFalse},
  };
  CaptureStdout capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    ASSERT_TRUE(client.sendAll(c.stream));
    auto tcs = waitForTcs(1, 10s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(tcs, std::vector<Bytes>{good});
    EXPECT_TRUE(takeTcs().empty());
  }
  // One burst of skipped headers: its first line, then once it is quiet, the count.
  const std::string skipped =
      "WARNING: TcpTmTcServer::handleServerOperation: Skipping packet of impossible length 2049";
  ASSERT_TRUE(waitFor([&] { return capture.text().find(" (3 more)") != std::string::npos; }));
  capture.stop();
  auto lines = logMessagesWithLevel(capture.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), skipped), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), skipped + " (3 more)"), 1);
  EXPECT_EQ(tcStore.usedElements(), 0u);
}

TEST_F(GroundLink, StreamWithoutTelecommandLeavesNothing) {
  startServer();
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  Bytes junk(2000, 0x65);
  junk[100] = 0x18;
  junk[101] = 0x64;
  ASSERT_TRUE(client.sendAll(junk));
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(takeTcs().empty());
  EXPECT_EQ(tcStore.usedElements(), 0u);
  // The link still works afterwards.
  Bytes good = encodeTc(17, 1);
  ASSERT_TRUE(client.sendAll(good));
  EXPECT_EQ(waitForTcs(1), std::vector<Bytes>{good});
}

TEST_F(GroundLink, TelemetryWaitingBeforeTheClientArrivesInOrder) {
  startServer();
  std::vector<Bytes> sent;
  for (uint16_t i = 0; i < 40; i++) {
    sent.push_back(tm(i, i));
    downlink(sent.back());
  }
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  TmStreamDecoder decoder;
  ASSERT_TRUE(client.receiveUntil(decoder, [&] { return decoder.packetCount() >= 40; }));
  auto packets = decoder.take();
  ASSERT_EQ(packets.size(), 40u);
  for (size_t i = 0; i < packets.size(); i++) {
    EXPECT_EQ(packets[i].raw, sent[i]) << i;
    EXPECT_TRUE(packets[i].crcOk);
  }
  EXPECT_TRUE(waitFor([&] { return tmStore.usedElements() == 0; }));
  EXPECT_EQ(fifoCount(), 0u);

  // Telemetry made while connected follows.
  downlink(tm(100));
  ASSERT_TRUE(client.receiveUntil(decoder, [&] { return decoder.packetCount() >= 1; }));
  EXPECT_EQ(decoder.take().at(0).msgCounter, 100);
}

TEST_F(GroundLink, ClientLostDuringSendingLeavesTheLinkUsable) {
  ASSERT_EQ(bridge.setMaxNumberOfPacketsStored(1000), RESULT_OK);
  startServer();
  // More telemetry than the kernel buffers, so the server is still sending when the client goes.
  const uint16_t total = 1000;
  for (uint16_t i = 0; i < total; i++) {
    downlink(tm(i, 8000));
  }
  {
    // A small receive window, so the server's sends block while the client goes.
    LoopbackClient first;
    ASSERT_TRUE(first.connectTo(port, DEFAULT_TIMEOUT, 4096));
    // Without telemetry a plain recv would wait for ever.
    pollfd readable{first.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, static_cast<int>(DEFAULT_TIMEOUT.count())), 1);
    uint8_t some[3000];
    ASSERT_GT(recv(first.fd(), some, sizeof(some), 0), 0);
    first.abort();
  }
  uint32_t left = 0;
  ASSERT_TRUE(waitFor([&] {
    // The FIFO stops shrinking once the server has noticed the lost client.
    uint32_t now = fifoCount();
    bool stable = now == left;
    left = now;
    std::this_thread::sleep_for(300ms);
    return stable && now == fifoCount();
  }));
  ASSERT_GT(left, 0u) << "the client left while telemetry was still waiting";

  LoopbackClient second;
  ASSERT_TRUE(second.connectTo(port));
  TmStreamDecoder decoder;
  ASSERT_TRUE(second.receiveUntil(
      decoder, [&] { return decoder.packetCount() >= left; }, 2 * DEFAULT_TIMEOUT));
  auto packets = decoder.take();
  ASSERT_EQ(packets.size(), left);
  // Whole packets from the first byte on, numbered without gaps up to the last one.
  for (size_t i = 0; i < packets.size(); i++) {
    ASSERT_TRUE(packets[i].valid);
    EXPECT_TRUE(packets[i].crcOk);
    EXPECT_EQ(packets[i].msgCounter, total - left + i);
  }
  EXPECT_TRUE(waitFor([&] { return tmStore.usedElements() == 0; }));
  Bytes tc = encodeTc(17, 1);
  ASSERT_TRUE(second.sendAll(tc));
  EXPECT_EQ(waitForTcs(1), std::vector<Bytes>{tc});
}

TEST_F(GroundLink, StalledClientIsDroppedAndTheNextOneGetsTheTelemetry) {
  ASSERT_EQ(bridge.setMaxNumberOfPacketsStored(1000), RESULT_OK);
  startServer();
  LoopbackClient stalled;
  ASSERT_TRUE(stalled.connectTo(port, DEFAULT_TIMEOUT, 4096));
  // The client never reads; the server's send must give up rather than hold the FIFO lock.
  // More than the kernel buffers towards a client that takes nothing.
  // While the server's send is blocked it holds the FIFO lock, so some of these wait in the
  // bridge's queue or are lost there; the lock must come free again within the send limit.
  for (uint16_t i = 0; i < 1000; i++) {
    downlink(tm(i, 8000), false);
  }
  LoopbackClient next;
  ASSERT_TRUE(next.connectTo(port));  // waits in the backlog until the stalled one is dropped
  TmStreamDecoder decoder;
  EXPECT_TRUE(next.receiveUntil(
      decoder, [&] { return fifoCount() == 0 && tmStore.usedElements() == 0; },
      2 * DEFAULT_TIMEOUT));
  // The bridge kept working meanwhile: telemetry added now reaches the new client.
  downlink(tm(999));
  EXPECT_TRUE(next.receiveUntil(decoder, [&] {
    for (const auto& p : decoder.take()) {
      if (p.msgCounter == 999) return true;
    }
    return false;
  }));
}

TEST_F(GroundLink, UnreadableFifoHeadIsDroppedNotBlocking) {
  startServer();
  StoreId lost = downlink(tm(1));
  tmStore.deleteData(lost);
  Bytes good = tm(2, 100);  // another sub-pool, so it cannot take the lost one's id
  downlink(good);
  CaptureStdout capture;
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  TmStreamDecoder decoder;
  bool got = client.receiveUntil(decoder, [&] { return decoder.packetCount() >= 1; });
  capture.stop();
  ASSERT_TRUE(got);
  EXPECT_EQ(decoder.take().at(0).raw, good);
  auto lines = logMessagesWithLevel(capture.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("WARNING: TcpTmTcServer::handleTmSending: Dropping unreadable", 0), 0u)
      << lines[0];
}

TEST_F(GroundLink, ReconnectingClientsAreServedOneAfterAnother) {
  startServer();
  for (int round = 0; round < 3; round++) {
    LoopbackClient client;
    ASSERT_TRUE(client.connectTo(port));
    Bytes tc = encodeTc(17, 1, {}, static_cast<uint16_t>(round));
    ASSERT_TRUE(client.sendAll(tc));
    EXPECT_EQ(waitForTcs(1), std::vector<Bytes>{tc});
    downlink(tm(static_cast<uint16_t>(round)));
    TmStreamDecoder decoder;
    ASSERT_TRUE(client.receiveUntil(decoder, [&] { return decoder.packetCount() >= 1; }));
    if (round == 1) {
      client.abort();
    } else {
      client.close();
    }
  }
}

TEST_F(GroundLink, BindIsRetriedUntilThePortIsFree) {
  // Another socket holds a port; the server is given that port.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t len = sizeof(addr);
  getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t taken = ntohs(addr.sin_port);

  TcpTmTcServer late(0x50000401, objects::TMTC_BRIDGE, 4500, 4500, std::to_string(taken));
  late.setValidPacketIds({TC_PACKET_ID_WORD});
  CaptureStdout capture;
  initializeObjects();  // the late server's bind fails here
  ASSERT_EQ(late.initializeInTaskContext(), RESULT_OK);
  std::thread runner([&] { late.performOperation(0); });
  std::this_thread::sleep_for(700ms);
  ::close(blocker);
  LoopbackClient client;
  bool connected = client.connectTo(taken);
  Bytes tc = encodeTc(17, 1);
  bool sent = connected && client.sendAll(tc);
  auto tcs = waitForTcs(1);
  late.requestStop();
  runner.join();
  capture.stop();
  EXPECT_TRUE(connected);
  EXPECT_TRUE(sent);
  EXPECT_EQ(tcs, std::vector<Bytes>{tc});
  auto lines = logMessagesWithLevel(capture.text());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARNING: tcpip::handleError: TCP | bind call | EADDRINUSE"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST(TcpTmTcServerInit, UnresolvablePortFailsWithOneLine) {
  CountingErrorReporter errorReporter;
  CountedStore tcStore(objects::TC_STORE, tcStoreLayout());
  TcpTmTcServer server(objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 100, 100, "no-such");
  CaptureStdout capture;
  EXPECT_EQ(server.initialize(), RESULT_FAILED);
  capture.stop();
  auto lines = logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("WARNING: tcpip::handleError: TCP | getaddrinfo call | ", 0), 0u);
  EXPECT_EQ(server.initializeInTaskContext(), ObjectManagerIF::OBJECT_MISSING) << "no bridge";
}

TEST(TcpTmTcServerInit, MissingTcStoreIsReported) {
  TcpTmTcServer server(objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 100, 100, "0");
  CaptureStdout capture;
  EXPECT_EQ(server.initialize(), ObjectManagerIF::OBJECT_MISSING);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            std::vector<std::string>{"ERROR: TcpTmTcServer::initialize: TC store uninitialized!"});
  EXPECT_EQ(server.getTcpPort(), "0");
}

TEST(GroundLinkFullDistributor, TelecommandsWaitInTheServerUntilTheDistributorTakesThem) {
  CountingErrorReporter errorReporter;
  CountedStore tcStore(objects::TC_STORE, tcStoreLayout());
  CountedStore tmStore(objects::TM_STORE, tmStoreLayout());
  TcSink distributor(objects::CCSDS_PACKET_DISTRIBUTOR, 0, 1);
  TcpTmTcBridge bridge(objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR);
  TcpTmTcServer server(objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500, 4500, "0");
  server.setValidPacketIds({TC_PACKET_ID_WORD});
  server.enableWiretapping(true);
  initializeObjects();
  ASSERT_EQ(server.initializeInTaskContext(), RESULT_OK);
  CaptureStdout capture;
  std::thread runner([&] { server.performOperation(0); });
  LoopbackClient client;
  bool connected = client.connectTo(server.getBoundPort());
  Bytes a = encodeTc(17, 1, {}, 1);
  Bytes b = encodeTc(17, 1, {}, 2);
  bool sent = connected && client.sendAll(concat({a, b}));
  // The queue takes one; the second waits in the server, its element freed meanwhile. Each
  // retry stores it for a moment before the full queue refuses it, so a preempted server can
  // show two elements at any instant: after some retries the count must come back to one.
  bool settled = waitFor([&] { return tcStore.usedElements() == 1; });
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(waitFor([&] { return tcStore.usedElements() == 1; }))
      << tcStore.usedElements() << " elements used";
  auto first = distributor.drain();
  std::vector<StoreId> second;
  bool followed = waitFor([&] {
    auto more = distributor.drain();
    second.insert(second.end(), more.begin(), more.end());
    return !second.empty();
  });
  server.requestStop();
  runner.join();
  capture.stop();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(settled);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(readBytes(tcStore, first[0]), a);
  ASSERT_TRUE(followed);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(readBytes(tcStore, second[0]), b);
  auto lines = logMessagesWithLevel(capture.text());
  auto count = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  // A full queue is no failure: the telecommand waits, and is shown once, when taken.
  EXPECT_EQ(count("WARNING: TcpTmTcServer::handleServerOperation:  Sending message to queue "
                  "failed"),
            0)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(count("INFO: Received TC:"), 2);
}

TEST(GroundLinkSmallBuffer, BurstLargerThanTheReceptionBufferIsParsedInRounds) {
  CountingErrorReporter errorReporter;
  CountedStore tcStore(objects::TC_STORE, tcStoreLayout());
  CountedStore tmStore(objects::TM_STORE, tmStoreLayout());
  TcSink distributor(objects::CCSDS_PACKET_DISTRIBUTOR, 0, 64);
  TcpTmTcBridge bridge(objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR);
  TcpTmTcServer server(objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 64, 4500, "0");
  server.setValidPacketIds({TC_PACKET_ID_WORD});
  initializeObjects();
  ASSERT_EQ(server.initializeInTaskContext(), RESULT_OK);
  std::thread runner([&] { server.performOperation(0); });
  LoopbackClient client;
  std::vector<Bytes> sent;
  Bytes burst;
  for (uint16_t i = 0; i < 10; i++) {
    sent.push_back(encodeTc(17, 1, {}, i));
    burst.insert(burst.end(), sent.back().begin(), sent.back().end());
  }
  // A telecommand longer than the reception buffer can never be taken: it is skipped.
  Bytes tooLong = encodeTc(17, 1, Bytes(80, 0x18));
  burst.insert(burst.begin() + 26, tooLong.begin(), tooLong.end());
  bool ok = client.connectTo(server.getBoundPort()) && client.sendAll(burst);
  std::vector<Bytes> got;
  waitFor([&] {
    for (StoreId id : distributor.drain()) {
      got.push_back(readBytes(tcStore, id));
      tcStore.deleteData(id);
    }
    return got.size() >= 10;
  });
  std::this_thread::sleep_for(300ms);
  for (StoreId id : distributor.drain()) {
    got.push_back(readBytes(tcStore, id));
  }
  server.requestStop();
  runner.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(got, sent);
}

TEST_F(GroundLink, HalfATelecommandOfAGoneClientIsNotJoinedToTheNext) {
  startServer();
  Bytes tc = encodeTc(8, 128, Bytes(30, 0x44), 1);
  {
    LoopbackClient first;
    ASSERT_TRUE(first.connectTo(port));
    ASSERT_TRUE(first.sendAll(Bytes(tc.begin(), tc.begin() + 20)));
    std::this_thread::sleep_for(300ms);
  }
  LoopbackClient second;
  ASSERT_TRUE(second.connectTo(port));
  Bytes next = encodeTc(17, 1, {}, 2);
  // The rest of the first packet followed by a whole one: only the whole one is a packet.
  ASSERT_TRUE(second.sendAll(concat({Bytes(tc.begin() + 20, tc.end()), next})));
  EXPECT_EQ(waitForTcs(1), std::vector<Bytes>{next});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(takeTcs().empty());
}

// Telemetry that reaches the bridge wakes the server: it is on the socket before the client's
// next telecommand, however long the server would otherwise wait.
TEST_F(GroundLink, TelemetryLeavesWhenItReachesTheBridge) {
  server.setLoopDelay(60000);
  startServer();
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(port));
  Bytes first = encodeTc(17, 1, {}, 1);
  ASSERT_TRUE(client.sendAll(first));
  ASSERT_EQ(waitForTcs(1), std::vector<Bytes>{first});
  // The server is idle now, waiting; the bridge takes a packet.
  const Bytes packet = tm(7);
  downlink(packet);
  TmStreamDecoder decoder;
  std::vector<TmView> received;
  ASSERT_TRUE(client.receiveUntil(
      decoder,
      [&] {
        auto more = decoder.take();
        received.insert(received.end(), more.begin(), more.end());
        return !received.empty();
      },
      20s))
      << "the telemetry waited for the next telecommand";
  EXPECT_EQ(received[0].raw, packet);
  Bytes next = encodeTc(17, 1, {}, 2);
  ASSERT_TRUE(client.sendAll(next));
  EXPECT_EQ(waitForTcs(1), std::vector<Bytes>{next});
}
