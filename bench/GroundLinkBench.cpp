// The ground link beside bare loopback TCP moving the same bytes: telemetry from the services'
// helpers through the funnel, the bridge and the server to a client, and telecommands cut from
// the client's stream into the TC store and announced to the distributor's queue. The server
// runs with its own loop timing and every consumer blocks, so nothing busy-polls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <mqueue.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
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
// One telecommand is 11 header bytes, 40 data bytes and 2 CRC bytes, 53 in all, and 80 of them
// make the 4240. A change of TC_APP_DATA changes this product too.
constexpr int TC_PER_BATCH = 80;  // 4240 bytes: one ring buffer full
constexpr size_t TC_APP_DATA = 40;

// Takes the place of the packet distributor: it carries the object id that Link also hands to the
// bridge, and offers only a queue for the benchmark to empty. The queue's depth of 128 leaves room
// for a whole batch of 80 announcements.
class DistributorQueue : public SystemObject, public AcceptsTelecommandsIF {
 public:
  DistributorQueue()
      : SystemObject(objects::CCSDS_PACKET_DISTRIBUTOR),
        queue(QueueFactory::singleton()->newMessageQueue(128)) {}
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override { return queue->getQueueId(); }
  MessageQueueIF* queue;
};

// Bitwise CRC with polynomial 0x1021, start value 0xFFFF, highest bit first and no final
// inversion. For a first byte 0x18 the register becomes 0xE7FF; its top bit is set, so the first
// step shifts it to 0xCFFE and xors it to 0xDFDF. The casts drop the bit shifted out of the 16.
uint16_t crc(const std::vector<uint8_t>& b) {
  uint16_t c = 0xFFFF;
  for (uint8_t byte : b) {
    c ^= static_cast<uint16_t>(byte << 8);
    for (int i = 0; i < 8; i++)
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
  }
  return c;
}

// Builds one batch of telecommands back to back, as a client would send them. Only the count byte
// and the CRC differ between packets.
std::vector<uint8_t> telecommandStream() {
  std::vector<uint8_t> stream;
  for (int n = 0; n < TC_PER_BATCH; n++) {
    // The first two bytes are the identification 0x1865 that the server and the bare reader look
    // for. The length field holds the packet's total length less 7: 40 + 6 = 46 for 53 bytes. The
    // count n stays below 80, so it fits in the low byte alone.
    std::vector<uint8_t> tc = {0x18, 0x65,
                               0xC0, static_cast<uint8_t>(n),
                               0,    static_cast<uint8_t>(TC_APP_DATA + 6),
                               0x2F, 17,
                               1,    0,
                               0};
    tc.insert(tc.end(), TC_APP_DATA, 0x33);
    uint16_t c = crc(tc);
    // The CRC goes in high byte first, and it covers everything before it, so it must be computed
    // before these two bytes are added.
    tc.push_back(static_cast<uint8_t>(c >> 8));
    tc.push_back(static_cast<uint8_t>(c));
    stream.insert(stream.end(), tc.begin(), tc.end());
  }
  return stream;
}

// Tries up to 200 times with a pause of 10 ms, about two seconds, so that a server still starting
// up is not taken for a failure. Each try uses a new socket, because a socket whose connect failed
// is not portably usable again. The caller owns the returned descriptor; -1 means no connection.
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

// Reads and discards exactly the given number of bytes, however the stream splits them. It blocks
// until they have come and returns false on an error or when the peer has closed.
bool receiveExactly(int fd, size_t bytes) {
  uint8_t buf[8192];
  size_t got = 0;
  while (got < bytes) {
    // Asking for no more than is still missing keeps bytes of a following batch in the socket.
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
  // Port "0" leaves the choice of a free port to the system, so the client must ask getBoundPort
  // for the real one.
  TcpTmTcServer server{objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500, 4500, "0"};
  TmStoreWriter writer{101};
  TmQueueSender sender;
  TmReporter reporter{17, writer, sender};
  MessageQueueIF* serviceQueue = QueueFactory::singleton()->newMessageQueue(10);
  std::thread serverThread;
  int client = -1;
  // Set only at the very end of the constructor. An early return leaves it false, and the
  // benchmarks must test it before they use the link.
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
      // A plain return still counts as a finished constructor, so the destructor runs and has to
      // cope with a link that has no thread and no client.
      if (object->initialize() != RESULT_OK) return;
    }
    writer.setTmStore(tmStore);
    writer.setTimeStamper(stamper);
    // Without a CRC a report is 22 bytes of headers and 64 of data, the 86 that the benchmark
    // waits for.
    writer.disableCrcCalculation();
    sender.setMsgQueue(*serviceQueue);
    sender.setDefaultDestination(funnel.getReportReceptionQueue(0));
    // The port must be known before the client can connect, so this comes before the thread
    // starts.
    if (server.initializeInTaskContext() != RESULT_OK || server.getBoundPort() == 0 ||
        distributor.getTcQueueId() == NO_QUEUE) {
      return;
    }
    // The thread works on this object's server through the captured pointer, so a Link must stay
    // where it was built.
    serverThread = std::thread([this] { server.performOperation(0); });
    client = connectLoopback(server.getBoundPort());
    ok = client >= 0;
  }
  ~Link() {
    // The stop request has to come before the join, or the join would wait for a loop that nobody
    // ends. Both come before the members are destroyed, since the thread still uses the server.
    // The joinable test covers a link whose set-up ended early, where join would throw.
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
  // The 22 bytes are 6 of primary header, 9 of secondary header and 7 of time stamp, as the bare
  // version further down lays them out.
  const size_t packetSize = 22 + TM_SOURCE_DATA;
  for (auto _ : state) {
    for (int i = 0; i < TM_PER_BATCH; i++) {
      l.reporter.prepareReport(2, data, sizeof(data));
      if (l.reporter.storeAndSend() != RESULT_OK) {
        state.SkipWithError("storeAndSend failed");
        return;
      }
    }
    // The funnel must run before the bridge, which passes on what the funnel sent it. The server's
    // thread then does the sending.
    l.funnel.performOperation(0);
    l.bridge.performOperation(0);
    // Waiting for the whole batch, 20 times 86 or 1720 bytes, keeps batches from piling up in the
    // queues and the store.
    if (!receiveExactly(l.client, TM_PER_BATCH * packetSize)) {
      state.SkipWithError("client lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * TM_PER_BATCH);
  state.SetBytesProcessed(state.iterations() * TM_PER_BATCH * static_cast<int64_t>(packetSize));
}
// Much of the work happens in the server's thread, which the benchmark thread's CPU time does not
// include, so elapsed time is measured. This also adds "/real_time" to the benchmark's name.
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
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end the
    // whole process.
    if (send(l.client, stream.data(), stream.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(stream.size())) {
      state.SkipWithError("send failed");
      return;
    }
    int received = 0;
    while (received < TC_PER_BATCH) {
      // The queue is tried first and waited on only when it gives nothing, so messages that came
      // in a burst are taken without a poll for each.
      if (l.distributor.queue->receiveMessage(&message) == RESULT_OK) {
        // The message carries only the store id; whoever takes it must free the packet, or the
        // store fills up over the iterations.
        l.tcStore.deleteData(message.getStoreId());
        received++;
        continue;
      }
      // The distributor's side waits on its queue's descriptor, as a task blocks, not spins.
      pollfd waiting{static_cast<int>(l.distributor.getTcQueueId()), POLLIN, 0};
      // The limit of 2000 ms applies to each wait, not to the batch, so a slow but steady stream
      // does not fail.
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
    // The address keeps port 0, so bind picks a free one and getsockname reads it back for the
    // client. If any of the three calls fails, both descriptors stay -1.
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
    // One thread can connect and then accept, because the kernel completes the connection in the
    // listener's backlog. Closing the listener afterwards leaves the accepted connection open.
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
    // Twenty sends of 86 bytes, not one of 1720, so the number of system calls matches sending
    // packet by packet.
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
    // The same thread sends and then reads, so the kernel's socket buffers have to hold the full
    // 4240 bytes.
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

// The telemetry's road written bare, with the same hops and hand-off: each packet's header fields
// byte-swapped into place with its data, stored in the same store and sent to a funnel queue; the
// funnel's step takes it, sets its sequence count in the store and sends it on to a bridge queue;
// the bridge's step takes the batch into its list and signals a sender thread, which sends each
// packet from the store on the connection and frees it.
void BM_BareTelemetryThroughTwoQueuesAndASender(benchmark::State& state) {
  BarePair pair;
  MessageQueueIF* funnelQueue = QueueFactory::singleton()->newMessageQueue(TM_PER_BATCH);
  MessageQueueIF* bridgeQueue = QueueFactory::singleton()->newMessageQueue(TM_PER_BATCH);
  const int signal = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // This exit must come before the sender thread is started, since destroying a thread that was
  // not joined ends the process.
  if (pair.server < 0 || pair.client < 0 || signal < 0) {
    if (signal >= 0) close(signal);
    QueueFactory::singleton()->destroyMessageQueue(funnelQueue);
    QueueFactory::singleton()->destroyMessageQueue(bridgeQueue);
    state.SkipWithError("loopback pair failed");
    return;
  }
  PoolManager& store = runTmStore();
  const size_t packetSize = 22 + TM_SOURCE_DATA;
  std::mutex listLock;
  std::vector<StoreId> list;
  list.reserve(TM_PER_BATCH);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> lost{0};
  std::thread sender([&] {
    std::vector<StoreId> taken;
    taken.reserve(TM_PER_BATCH);
    while (!stop.load()) {
      pollfd waiting{signal, POLLIN, 0};
      // The timeout of 200 ms lets the thread look at the stop flag again even when no batch
      // arrives. The wait at the end falls outside the timed loop.
      if (poll(&waiting, 1, 200) <= 0) continue;
      // Reading resets the event counter to zero; without it, poll would report the descriptor
      // ready again at once.
      uint64_t count = 0;
      (void)!read(signal, &count, sizeof(count));
      {
        std::lock_guard<std::mutex> guard(listLock);
        // The swap keeps the lock short, and no send happens under it. The two reserved buffers
        // change places each time, so neither list has to allocate for a batch of 20.
        taken.swap(list);
      }
      for (StoreId id : taken) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (store.readData(id, &data, &size) != RESULT_OK ||
            send(pair.server, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
          lost++;
        }
        // Freed only after the send, which reads straight from the store, and freed also when the
        // send failed, so a lost packet does not hold its slot.
        store.deleteData(id);
      }
      taken.clear();
    }
  });
  const uint8_t data[TM_SOURCE_DATA] = {};
  uint16_t sequence = 0;
  bool ok = true;
  auto sendId = [&](MessageQueueIF* to, StoreId id) {
    TmTcMessage message(id);
    return mq_send(static_cast<mqd_t>(to->getQueueId()),
                   reinterpret_cast<const char*>(message.getRawBuffer()),
                   message.getMessageLength(), 0) == 0;
  };
  for (auto _ : state) {
    // After a failure the remaining iterations pass without work. Leaving the function here would
    // skip the join of the sender.
    if (!ok) continue;
    for (int i = 0; i < TM_PER_BATCH; i++) {
      uint8_t* packet = nullptr;
      StoreId id = INVALID_STORE_ID;
      if (store.reserveElement(&id, packetSize, &packet) != RESULT_OK) {
        ok = false;
        break;
      }
      // The length field is 86 - 7 = 79. The sequence count is still zero here; the funnel's step
      // fills it in.
      const uint16_t fields[3] = {htons(0x0865), htons(0xC000),
                                  htons(static_cast<uint16_t>(packetSize - 7))};
      std::memcpy(packet, fields, sizeof(fields));
      const uint8_t secondary[9] = {0x20, 17, 2, 0, 0, 0, 0, 0, 0};
      std::memcpy(packet + 6, secondary, sizeof(secondary));
      // The time stamp: the clock read and put in days and milliseconds of the day.
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      // For a clock at 90061 seconds the day is 1 + 4383 = 4384, and the 3661 seconds left over
      // make 3661000 ms. The milliseconds reach 86399999, so they need 32 bits.
      const auto days = static_cast<uint16_t>(now.tv_sec / 86400 + 4383);
      const auto msOfDay = static_cast<uint32_t>((now.tv_sec % 86400) * 1000 + now.tv_nsec / 1000000);
      packet[15] = 0x40;
      const uint16_t bigDays = htons(days);
      const uint32_t bigMs = htonl(msOfDay);
      std::memcpy(packet + 16, &bigDays, sizeof(bigDays));
      std::memcpy(packet + 18, &bigMs, sizeof(bigMs));
      std::memcpy(packet + 22, data, sizeof(data));
      // The send stands left of the && so that it still runs when an earlier one has failed.
      ok = sendId(funnelQueue, id) && ok;
    }
    // The funnel's step: each packet gets its sequence count and goes on.
    TmTcMessage message;
    while (funnelQueue->receiveMessage(&message) == RESULT_OK) {
      uint8_t* packet = nullptr;
      size_t size = 0;
      if (store.accessData(message.getStoreId(), &packet, &size) != RESULT_OK) {
        ok = false;
        continue;
      }
      // The upper two bits stay set and the lower 14 count, so 5 gives 0xC005 and 16383 is
      // followed by 0. The wrap of the 16-bit counter at 65536 falls on a multiple of 16384, so it
      // causes no jump.
      const uint16_t field = htons(static_cast<uint16_t>(0xC000 | (sequence++ & 0x3FFF)));
      std::memcpy(packet + 2, &field, sizeof(field));
      ok = sendId(bridgeQueue, message.getStoreId()) && ok;
    }
    // The bridge's step: the batch into its list, and the sender woken.
    {
      std::lock_guard<std::mutex> guard(listLock);
      while (bridgeQueue->receiveMessage(&message) == RESULT_OK) list.push_back(message.getStoreId());
    }
    // One signal serves the whole batch. It is written after the list is filled, so the woken
    // sender finds the ids there.
    const uint64_t one = 1;
    (void)!write(signal, &one, sizeof(one));
    ok = receiveExactly(pair.client, TM_PER_BATCH * packetSize) && ok;
  }
  stop = true;
  // The descriptor may be closed only after the join, because the sender polls it until it ends.
  // The count of lost packets is final from here on as well.
  sender.join();
  close(signal);
  QueueFactory::singleton()->destroyMessageQueue(funnelQueue);
  QueueFactory::singleton()->destroyMessageQueue(bridgeQueue);
  if (!ok || lost.load() != 0) state.SkipWithError("telemetry lost");
  state.SetItemsProcessed(state.iterations() * TM_PER_BATCH);
  state.SetBytesProcessed(state.iterations() * TM_PER_BATCH * static_cast<int64_t>(packetSize));
}
BENCHMARK(BM_BareTelemetryThroughTwoQueuesAndASender)->UseRealTime();

// The telecommands' road written bare, with the same hand-off between threads: a reader thread
// blocks on the connection, appends what arrives to its buffer, cuts the packets of the
// identification by their length, stores each in the same store and announces it on a queue;
// the consumer takes them as the distributor's side does.
void BM_BareTelecommandsCutFromTheStream(benchmark::State& state) {
  BarePair pair;
  MessageQueueIF* queue = QueueFactory::singleton()->newMessageQueue(128);
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (pair.server < 0 || pair.client < 0 || wake < 0) {
    if (wake >= 0) close(wake);
    QueueFactory::singleton()->destroyMessageQueue(queue);
    state.SkipWithError("loopback pair failed");
    return;
  }
  PoolManager& store = runTcStore();
  const auto destination = static_cast<mqd_t>(queue->getQueueId());
  std::atomic<uint32_t> lost{0};
  std::thread reader([&] {
    std::vector<uint8_t> buffered;
    buffered.reserve(16384);
    // A batch of 4240 bytes does not fit in one chunk. A full chunk holds 77 packets and 15 bytes
    // of the next, which stay buffered until the rest arrives.
    uint8_t chunk[4096];
    for (;;) {
      pollfd fds[2] = {{pair.server, POLLIN, 0}, {wake, POLLIN, 0}};
      // The wait has no timeout, so the wake descriptor is what ends this thread. It is tested
      // before the connection is read.
      if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
      const ssize_t n = recv(pair.server, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n <= 0) continue;
      buffered.insert(buffered.end(), chunk, chunk + n);
      size_t at = 0;
      // Six bytes are needed before the length field at offsets 4 and 5 can be read.
      while (buffered.size() - at >= 6) {
        const uint8_t* packet = buffered.data() + at;
        // Bytes that do not start the expected identification are skipped one at a time until it
        // is found again.
        if (((packet[0] << 8) | packet[1]) != 0x1865) {
          at++;
          continue;
        }
        // A field of 46 gives 46 + 7 = 53 bytes. An incomplete packet ends the cutting and keeps
        // its bytes for the next read.
        const size_t length = ((static_cast<size_t>(packet[4]) << 8) | packet[5]) + 7;
        if (buffered.size() - at < length) break;
        StoreId id = INVALID_STORE_ID;
        if (store.storeData(&id, packet, length) != RESULT_OK) {
          lost++;
        } else {
          TmTcMessage message(id);
          if (mq_send(destination, reinterpret_cast<const char*>(message.getRawBuffer()),
                      message.getMessageLength(), 0) != 0) {
            // Nobody learns the id when the announcement fails, so the packet has to be freed
            // here.
            store.deleteData(id);
            lost++;
          }
        }
        at += length;
      }
      // The cut packets are removed together after the loop, so the remaining bytes move once per
      // read and not once per packet.
      buffered.erase(buffered.begin(), buffered.begin() + static_cast<std::ptrdiff_t>(at));
    }
  });
  const std::vector<uint8_t> stream = telecommandStream();
  TmTcMessage message;
  bool ok = true;
  for (auto _ : state) {
    if (!ok) continue;
    if (send(pair.client, stream.data(), stream.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(stream.size())) {
      ok = false;
      continue;
    }
    int received = 0;
    while (ok && received < TC_PER_BATCH) {
      if (queue->receiveMessage(&message) == RESULT_OK) {
        store.deleteData(message.getStoreId());
        received++;
        continue;
      }
      pollfd waiting{static_cast<int>(queue->getQueueId()), POLLIN, 0};
      // A wait that runs out clears ok, which ends this loop and turns the later iterations into
      // empty passes, so the reader is still woken and joined below.
      ok = poll(&waiting, 1, 2000) > 0;
    }
  }
  // Wakes the reader out of its endless poll; without this the join would never return.
  const uint64_t one = 1;
  (void)!write(wake, &one, sizeof(one));
  reader.join();
  close(wake);
  QueueFactory::singleton()->destroyMessageQueue(queue);
  if (!ok || lost.load() != 0) state.SkipWithError("telecommands stopped arriving or were lost");
  state.SetItemsProcessed(state.iterations() * TC_PER_BATCH);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_BareTelecommandsCutFromTheStream)->UseRealTime();

// The names must carry the "/real_time" that UseRealTime adds, and elapsed time is what is
// compared. The baselines here are the versions with stores, queues and a second thread; the two
// plain loopback benchmarks are in no pair.
RUZA_BENCH_PAIR("BM_TelemetryThroughFunnelBridgeAndServer/real_time", "BM_BareTelemetryThroughTwoQueuesAndASender/real_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_TelecommandsCutFromTheStream/real_time", "BM_BareTelecommandsCutFromTheStream/real_time", benchpairs::Measure::REAL);

}  // namespace
