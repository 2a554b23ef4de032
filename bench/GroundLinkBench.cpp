// The ground link beside bare loopback TCP moving the same bytes: telemetry from the services'
// helpers through the funnel, the bridge and the server to a client, and telecommands cut from
// the client's stream into the TC store and announced to the distributor's queue. The server
// runs with its own loop timing and every consumer blocks, so nothing busy-polls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "bench/RunStores.h"
#include "bench/support/BenchPairs.h"
#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/tcpip/TcpTmTcServer.h"
#include "framework/tmtc/tmsending/TmReporter.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"
#include "mission/tmtc/TmFunnel.h"

namespace {

constexpr int TM_PER_BATCH = 20;  // the bridge's queue depth
constexpr size_t TM_SOURCE_DATA = 64;
constexpr int TC_PER_BATCH = 80;  // 4240 bytes: one ring buffer full
constexpr size_t TC_APP_DATA = 40;

class DistributorQueue : public SystemObject, public AcceptsTelecommandsIF {
 public:
  DistributorQueue()
      : SystemObject(objects::CCSDS_PACKET_DISTRIBUTOR),
        queue(QueueFactory::singleton()->newMessageQueue(128)) {}
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override { return queue->getQueueId(); }
  MessageQueueIF* queue;
};

uint16_t crc(const std::vector<uint8_t>& b) {
  uint16_t c = 0xFFFF;
  for (uint8_t byte : b) {
    c ^= static_cast<uint16_t>(byte << 8);
    for (int i = 0; i < 8; i++)
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
  }
  return c;
}

std::vector<uint8_t> telecommandStream() {
  std::vector<uint8_t> stream;
  for (int n = 0; n < TC_PER_BATCH; n++) {
    std::vector<uint8_t> tc = {0x18, 0x65,
                               0xC0, static_cast<uint8_t>(n),
                               0,    static_cast<uint8_t>(TC_APP_DATA + 6),
                               0x2F, 17,
                               1,    0,
                               0};
    tc.insert(tc.end(), TC_APP_DATA, 0x33);
    uint16_t c = crc(tc);
    tc.push_back(static_cast<uint8_t>(c >> 8));
    tc.push_back(static_cast<uint8_t>(c));
    stream.insert(stream.end(), tc.begin(), tc.end());
  }
  return stream;
}

int connectLoopback(uint16_t port) {
  for (int attempt = 0; attempt < 200; attempt++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      return fd;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool receiveExactly(int fd, size_t bytes) {
  uint8_t buf[8192];
  size_t got = 0;
  while (got < bytes) {
    size_t want = std::min(sizeof(buf), bytes - got);
    ssize_t n = recv(fd, buf, want, 0);
    if (n <= 0) {
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// The link as the start-up builds it, once per process, with a client connected.
struct Link {
  InternalErrorReporterIF& errorReporter = runstores::errorReporter();
  PoolManager& tcStore = runTcStore();
  PoolManager& tmStore = runTmStore();
  CdsShortTimeStamper stamper{objects::TIME_STAMPER};
  DistributorQueue distributor;
  TmFunnel funnel{objects::TM_FUNNEL, stamper, 50, 0};
  TcpTmTcBridge bridge{objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR};
  TcpTmTcServer server{objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500, 4500, "0"};
  TmStoreWriter writer{101};
  TmQueueSender sender;
  TmReporter reporter{17, writer, sender};
  MessageQueueIF* serviceQueue = QueueFactory::singleton()->newMessageQueue(10);
  std::thread serverThread;
  int client = -1;
  bool ok = false;

  Link() {
    bridge.setMaxNumberOfPacketsStored(300);
    server.setValidPacketIds({0x1865});
    // Only the link's own objects: rigs of other benchmarks may be alive in any order.
    for (SystemObject* object : {static_cast<SystemObject*>(&tcStore),
                                 static_cast<SystemObject*>(&tmStore),
                                 static_cast<SystemObject*>(&stamper),
                                 static_cast<SystemObject*>(&funnel),
                                 static_cast<SystemObject*>(&bridge),
                                 static_cast<SystemObject*>(&server)}) {
      if (object->initialize() != RESULT_OK) return;
    }
    writer.setTmStore(tmStore);
    writer.setTimeStamper(stamper);
    writer.disableCrcCalculation();
    sender.setMsgQueue(*serviceQueue);
    sender.setDefaultDestination(funnel.getReportReceptionQueue(0));
    if (server.initializeInTaskContext() != RESULT_OK || server.getBoundPort() == 0 ||
        distributor.getTcQueueId() == NO_QUEUE) {
      return;
    }
    serverThread = std::thread([this] { server.performOperation(0); });
    client = connectLoopback(server.getBoundPort());
    ok = client >= 0;
  }
  ~Link() {
    server.requestStop();
    if (serverThread.joinable()) serverThread.join();
    if (client >= 0) close(client);
    QueueFactory::singleton()->destroyMessageQueue(serviceQueue);
  }
};


void BM_TelemetryThroughFunnelBridgeAndServer(benchmark::State& state) {
  // Its own link, whose server stops when the benchmark ends: no thread stays behind.
  Link l;
  if (!l.ok) {
    state.SkipWithError("ground link could not be set up (queues or socket)");
    return;
  }
  const uint8_t data[TM_SOURCE_DATA] = {};
  const size_t packetSize = 22 + TM_SOURCE_DATA;
  for (auto _ : state) {
    for (int i = 0; i < TM_PER_BATCH; i++) {
      l.reporter.prepareReport(2, data, sizeof(data));
      if (l.reporter.storeAndSend() != RESULT_OK) {
        state.SkipWithError("storeAndSend failed");
        return;
      }
    }
    l.funnel.performOperation(0);
    l.bridge.performOperation(0);
    if (!receiveExactly(l.client, TM_PER_BATCH * packetSize)) {
      state.SkipWithError("client lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * TM_PER_BATCH);
  state.SetBytesProcessed(state.iterations() * TM_PER_BATCH * static_cast<int64_t>(packetSize));
}
BENCHMARK(BM_TelemetryThroughFunnelBridgeAndServer)->UseRealTime();

void BM_TelecommandsCutFromTheStream(benchmark::State& state) {
  // Its own link, whose server stops when the benchmark ends: no thread stays behind.
  Link l;
  if (!l.ok) {
    state.SkipWithError("ground link could not be set up (queues or socket)");
    return;
  }
  const std::vector<uint8_t> stream = telecommandStream();
  TmTcMessage message;
  for (auto _ : state) {
    if (send(l.client, stream.data(), stream.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(stream.size())) {
      state.SkipWithError("send failed");
      return;
    }
    int received = 0;
    while (received < TC_PER_BATCH) {
      if (l.distributor.queue->receiveMessage(&message) == RESULT_OK) {
        l.tcStore.deleteData(message.getStoreId());
        received++;
        continue;
      }
      // The distributor's side waits on its queue's descriptor, as a task blocks, not spins.
      pollfd waiting{static_cast<int>(l.distributor.getTcQueueId()), POLLIN, 0};
      if (poll(&waiting, 1, 2000) <= 0) {
        state.SkipWithError("telecommands stopped arriving");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * TC_PER_BATCH);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_TelecommandsCutFromTheStream)->UseRealTime();

// The raw operation: a loopback TCP connection moving the same bytes in the same pieces.
struct BarePair {
  int server = -1;
  int client = -1;
  BarePair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      close(listener);
      return;
    }
    client = connectLoopback(ntohs(addr.sin_port));
    server = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~BarePair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
};

void BM_BareLoopbackTelemetryBytes(benchmark::State& state) {
  BarePair pair;
  if (pair.server < 0 || pair.client < 0) {
    state.SkipWithError("loopback pair failed");
    return;
  }
  const size_t packetSize = 22 + TM_SOURCE_DATA;
  std::vector<uint8_t> packet(packetSize, 0x5A);
  for (auto _ : state) {
    for (int i = 0; i < TM_PER_BATCH; i++) {
      send(pair.server, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
    if (!receiveExactly(pair.client, TM_PER_BATCH * packetSize)) {
      state.SkipWithError("receive failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * TM_PER_BATCH);
  state.SetBytesProcessed(state.iterations() * TM_PER_BATCH * static_cast<int64_t>(packetSize));
}
BENCHMARK(BM_BareLoopbackTelemetryBytes)->UseRealTime();

void BM_BareLoopbackTelecommandBytes(benchmark::State& state) {
  BarePair pair;
  if (pair.server < 0 || pair.client < 0) {
    state.SkipWithError("loopback pair failed");
    return;
  }
  const std::vector<uint8_t> stream = telecommandStream();
  for (auto _ : state) {
    send(pair.client, stream.data(), stream.size(), MSG_NOSIGNAL);
    if (!receiveExactly(pair.server, stream.size())) {
      state.SkipWithError("receive failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * TC_PER_BATCH);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_BareLoopbackTelecommandBytes)->UseRealTime();

RUZA_BENCH_PAIR("BM_TelemetryThroughFunnelBridgeAndServer/real_time", "BM_BareLoopbackTelemetryBytes/real_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_TelecommandsCutFromTheStream/real_time", "BM_BareLoopbackTelecommandBytes/real_time", benchpairs::Measure::REAL);

}  // namespace
