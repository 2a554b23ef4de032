/*
 * Builds a complete set of stores, distributors, services and funnel for tests, runs it step by
 * step on the calling thread and picks the resulting telemetry apart. A telecommand is put into
 * the TC store, its id is queued to the CCSDS distributor, and one cycle carries it through the
 * services to the funnel and into a sink that decodes and frees each packet. With the TCP link, a
 * bridge and server replace that sink. A rig must be built, then initialized, then cycled. It sets
 * process-wide defaults, and the clock seam is process-wide too, so tests in one process use them
 * in turn.
 */
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/StoreCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/tmtc/pus/CommandingServiceBase.h"
#include "framework/tmtc/pus/PusServiceBase.h"
#include "framework/tmtc/pus/Service17Test.h"
#include "framework/tmtc/pus/Service1TelecommandVerification.h"
#include "framework/tmtc/pus/Service5EventReporting.h"
#include "framework/tmtc/pus/Service9TimeManagement.h"
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "mission/tmtc/TmFunnel.h"
#include "tests/support/CaptureStdout.h"

namespace pusrig {

namespace {

const PoolConfiguration TC_STORE_CONFIG{{300, 16},  {300, 32},   {200, 64},
                                        {200, 128}, {100, 1024}, {10, 2048}};
const PoolConfiguration TM_STORE_CONFIG{{300, 16},  {300, 32},   {100, 64},
                                        {100, 128}, {100, 1024}, {10, 2048}};
const PoolConfiguration IPC_STORE_CONFIG{{300, 16},  {200, 32}, {150, 64},  {150, 128},
                                         {100, 256}, {50, 512}, {50, 1024}, {10, 2048}};

// Clock seam of the tests: reads the machine's clock plus an offset, writes only the offset.
std::atomic<int64_t> clockOffsetNs{0};
// Atomic, as the writes may come from a service's task while the test thread reads the counter.
std::atomic<int> clockWrites{0};
std::atomic<bool> clockFailWrites{false};
timespec clockLast{};

int seamRead(timespec* now) {
  timespec machine{};
  clock_gettime(CLOCK_REALTIME, &machine);
  // Adding up in nanoseconds takes care of the carry: 10.6 s on the machine plus an offset of 0.7
  // s gives 11300000000 ns, split into 11 s and 300000000 ns.
  int64_t ns =
      static_cast<int64_t>(machine.tv_sec) * 1000000000LL + machine.tv_nsec + clockOffsetNs.load();
  now->tv_sec = static_cast<time_t>(ns / 1000000000LL);
  now->tv_nsec = static_cast<long>(ns % 1000000000LL);
  return 0;
}

// Fails the way clock_settime() does, with -1 and errno, and then leaves offset, last time and
// count untouched, so a test can tell that nothing was set.
int seamWrite(const timespec* to) {
  if (clockFailWrites.load()) {
    errno = EPERM;
    return -1;
  }
  timespec machine{};
  clock_gettime(CLOCK_REALTIME, &machine);
  // Only the distance to the machine's clock is kept, so the set time runs on by itself. The
  // nanosecond part may be negative: from 100.9 s to 105.2 s is 5 s - 0.7 s = 4300000000 ns.
  clockOffsetNs.store(static_cast<int64_t>(to->tv_sec - machine.tv_sec) * 1000000000LL +
                      (to->tv_nsec - machine.tv_nsec));
  // Stored before the count goes up, so a thread that has seen writes() rise finds the time that
  // belongs to it.
  clockLast = *to;
  clockWrites++;
  return 0;
}

// SystemClock is handed the address of this object, so it has to live as long as the seam is
// installed; static storage provides that.
const RealtimeClockSeam recordingSeam{seamRead, seamWrite};

// The funnel's queue depth of the flight configuration.
constexpr uint32_t FUNNEL_QUEUE_DEPTH = 50;

}  // namespace

// Clears what an earlier test left, including a pending write failure, before the seam comes into
// use.
void ClockSeamRecorder::install() {
  clockOffsetNs = 0;
  clockWrites = 0;
  clockFailWrites = false;
  clockLast = {};
  SystemClock::setRealtimeSeam(&recordingSeam);
}
// The recorded values stay readable afterwards; the next install() clears them.
void ClockSeamRecorder::uninstall() { SystemClock::setRealtimeSeam(nullptr); }
timespec ClockSeamRecorder::lastWritten() { return clockLast; }
int ClockSeamRecorder::writes() { return clockWrites.load(); }
// Holds for all following writes until switched off here or by install(), not just for the next
// one.
void ClockSeamRecorder::failWrites(bool fail) { clockFailWrites = fail; }

DownlinkSink::DownlinkSink(ObjectId id) : SystemObject(id) {
  // The funnel forwards at most what its own queue held in one cycle, and every cycle drains
  // the sink; queue memory is one budget for all tests running at once, so no deeper.
  tmQueue = QueueFactory::singleton()->newMessageQueue(FUNNEL_QUEUE_DEPTH);
}

// The queue came from the factory and has to go back through it.
DownlinkSink::~DownlinkSink() { QueueFactory::singleton()->destroyMessageQueue(tmQueue); }

// All virtual channels share the one queue, so the sink cannot tell which channel a packet was
// meant for.
QueueId DownlinkSink::getReportReceptionQueue(uint8_t virtualChannel) {
  (void)virtualChannel;
  return tmQueue->getQueueId();
}

// The store is looked up here and not in the constructor, when all objects of the rig exist.
// drain() uses the pointer unchecked, so it may only be called after this succeeded.
ReturnCode DownlinkSink::initialize() {
  tmStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TM_STORE);
  return tmStore != nullptr ? RESULT_OK : ObjectManagerIF::OBJECT_MISSING;
}

// Messages carry only a store id, and the sink is the last owner of the packet behind it. Packets
// come back in the order the funnel sent them.
std::vector<TmView> DownlinkSink::drain() {
  std::vector<TmView> packets;
  TmTcMessage message;
  while (tmQueue->receiveMessage(&message) == RESULT_OK) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    StoreId id = message.getStoreId();
    EXPECT_EQ(tmStore->readData(id, &data, &size), RESULT_OK);
    // A packet that cannot be read has already failed the test above; it is left out of the
    // result, but its id is still given to deleteData().
    if (data != nullptr) {
      packets.push_back(testsupport::decodeTm(data, size));
    }
    // Only after decoding, since `data` refers to the packet in the store.
    tmStore->deleteData(id);
  }
  return packets;
}

Rig::Rig() { build(Options{}); }

Rig::Rig(const Options& options) { build(options); }

// The static defaults are process-wide, so they are set afresh for every rig and before any object
// that may use them is constructed. Construction goes from the basic objects to those that depend
// on them; the destructor relies on this order.
void Rig::build(const Options& options) {
  // Forgets an event queue found by an earlier rig, whose event manager no longer exists.
  EventManagerIF::resetEventQueueCache();
  VerificationReporter::DEFAULT_RECEIVER = objects::PUS_SERVICE_1_VERIFICATION;
  // The sink and the real bridge are both created under this id, so the funnel's set-up is the
  // same for either link.
  TmFunnel::downlinkDestination = objects::TMTC_BRIDGE;
  TmFunnel::storageDestination = NO_OBJECT;
  PusServiceBase::defaultPacketSource = objects::PUS_PACKET_DISTRIBUTOR;
  PusServiceBase::defaultPacketDestination = objects::TM_FUNNEL;
  CommandingServiceBase::defaultPacketSource = objects::PUS_PACKET_DISTRIBUTOR;
  CommandingServiceBase::defaultPacketDestination = objects::TM_FUNNEL;

  errorReporter = std::make_unique<CountingErrorReporter>(objects::INTERNAL_ERROR_REPORTER);
  eventManager = std::make_unique<EventManager>(objects::EVENT_MANAGER);
  // Spilling, as the flight TC store.
  tcStore = std::make_unique<PoolManager>(objects::TC_STORE, TC_STORE_CONFIG, true);
  tmStore = std::make_unique<PoolManager>(objects::TM_STORE, TM_STORE_CONFIG);
  ipcStore = std::make_unique<PoolManager>(objects::IPC_STORE, IPC_STORE_CONFIG);
  timeStamper = std::make_unique<CdsShortTimeStamper>(objects::TIME_STAMPER);
  verificationReporter = std::make_unique<VerificationReporter>(objects::VERIFICATION_REPORTER);
  ccsdsDistributor =
      std::make_unique<CCSDSDistributor>(APID, objects::CCSDS_PACKET_DISTRIBUTOR, nullptr);
  pusDistributor = std::make_unique<PusDistributor>(APID, objects::PUS_PACKET_DISTRIBUTOR,
                                                    ccsdsDistributor.get(), nullptr);
  if (options.tcpLink) {
    bridge =
        std::make_unique<TcpTmTcBridge>(objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR);
    bridge->setMaxNumberOfPacketsStored(300);
    // Any free port; the test asks the server which one it got.
    server = std::make_unique<TcpTmTcServer>(objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500,
                                             4500, "0");
    server->setValidPacketIds({TC_PACKET_ID});
  } else {
    sink = std::make_unique<DownlinkSink>(objects::TMTC_BRIDGE);
  }
  funnel = std::make_unique<TmFunnel>(objects::TM_FUNNEL, *timeStamper, FUNNEL_QUEUE_DEPTH, 0);
  service1 = std::make_unique<Service1TelecommandVerification>(objects::PUS_SERVICE_1_VERIFICATION,
                                                               APID, 1, objects::TM_FUNNEL, 20);
  service5 = std::make_unique<Service5EventReporting>(
      PusServiceParams(objects::PUS_SERVICE_5_EVENT_REPORTING, APID, 5), 15, 45);
  service9 = std::make_unique<Service9TimeManagement>(
      PusServiceParams(objects::PUS_SERVICE_9_TIME_MGMT, APID, 9));
  PusServiceParams params17(objects::PUS_SERVICE_17_TEST, APID, 17);
  // A depth above 0 lets a test give service 17 a queue of its own size. The rig owns that queue
  // and destroys it after the service; with 0, reqQueue keeps its default.
  if (options.service17QueueDepth > 0) {
    service17Queue = QueueFactory::singleton()->newMessageQueue(options.service17QueueDepth);
    params17.reqQueue = service17Queue;
  }
  service17 = std::make_unique<Service17Test>(params17);
}

// Takes the objects down in the exact reverse of build(), so each one goes before those it was
// built on. Resetting the link objects that were not built does nothing.
Rig::~Rig() {
  service17.reset();
  // Only after service 17 is gone, as it was using this queue.
  if (service17Queue != nullptr) {
    QueueFactory::singleton()->destroyMessageQueue(service17Queue);
  }
  service9.reset();
  service5.reset();
  service1.reset();
  funnel.reset();
  server.reset();
  bridge.reset();
  sink.reset();
  pusDistributor.reset();
  ccsdsDistributor.reset();
  verificationReporter.reset();
  timeStamper.reset();
  ipcStore.reset();
  tmStore.reset();
  tcStore.reset();
  eventManager.reset();
  errorReporter.reset();
  // The event manager is gone now, so no cached queue of it may survive into the next test.
  EventManagerIF::resetEventQueueCache();
}

// With `initResults`, the codes are handed over in order of object id for the caller to judge;
// without it, each must be RESULT_OK. The connection checks must succeed in either case.
void Rig::initializeAll(std::vector<ReturnCode>* initResults) {
  std::vector<SystemObjectIF*> all = {errorReporter.get(),
                                      eventManager.get(),
                                      tcStore.get(),
                                      tmStore.get(),
                                      ipcStore.get(),
                                      timeStamper.get(),
                                      verificationReporter.get(),
                                      ccsdsDistributor.get(),
                                      pusDistributor.get(),
                                      funnel.get(),
                                      service1.get(),
                                      service5.get(),
                                      service9.get(),
                                      service17.get()};
  // Exactly one kind of link was built: the sink, or the bridge together with the server.
  if (sink != nullptr) {
    all.push_back(sink.get());
  } else {
    all.push_back(bridge.get());
    all.push_back(server.get());
  }
  // Objects a test brought along are sorted in among the rig's own, not initialized after them.
  all.insert(all.end(), initOrder.begin(), initOrder.end());
  // Object ids alone decide the order, so the order of the list above has no effect.
  std::sort(all.begin(), all.end(), [](SystemObjectIF* a, SystemObjectIF* b) {
    return a->getIdentifier() < b->getIdentifier();
  });
  for (SystemObjectIF* object : all) {
    ReturnCode result = object->initialize();
    if (initResults != nullptr) {
      initResults->push_back(result);
    } else {
      EXPECT_EQ(result, RESULT_OK) << "object 0x" << std::hex << object->getIdentifier();
    }
  }
  // A second pass, because an object may check its connections only when all the others are
  // initialized.
  for (SystemObjectIF* object : all) {
    EXPECT_EQ(object->checkConnections(), RESULT_OK);
  }
}

// Once the message is queued, the stored packet belongs to the receiving side; the returned id is
// for checks only. Nothing is processed until the distributors run, for instance in cycle().
StoreId Rig::sendTc(const Bytes& packet) {
  StoreId id = INVALID_STORE_ID;
  EXPECT_EQ(tcStore->storeData(&id, packet.data(), packet.size()), RESULT_OK);
  TmTcMessage message(id);
  EXPECT_EQ(sendMessageToQueue(ccsdsDistributor->getTcQueueId(), &message), RESULT_OK);
  return id;
}

std::vector<TmView> Rig::cycle() {
  // DIST: distributors first, funnel last (below, after the services have sent).
  ccsdsDistributor->performOperation(0);
  pusDistributor->performOperation(0);
  // Services 17 and 9 come before the event manager, and that before service 5, so an event raised
  // while handling a telecommand can be reported in the same cycle. Service 1 follows to report on
  // what the others have done.
  service17->performOperation(0);
  service9->performOperation(0);
  // Run before the event manager and service 1, so their events and verification reports also get
  // out in this cycle.
  for (ExecutableObjectIF* object : extraObjects) {
    object->performOperation(0);
  }
  eventManager->performOperation(0);
  service5->performOperation(0);
  service1->performOperation(0);
  funnel->performOperation(0);
  // With the TCP link this is always empty; the telemetry then has to be read by the client.
  return sink != nullptr ? sink->drain() : std::vector<TmView>{};
}

// Runs just the given service between the distributors and service 1. The event manager and
// service 5 are left out, so events raised here are not reported until something else runs them.
std::vector<TmView> Rig::runRoadWith(ExecutableObjectIF* service, int passes) {
  std::vector<TmView> tm;
  for (int i = 0; i < passes; i++) {
    ccsdsDistributor->performOperation(0);
    pusDistributor->performOperation(0);
    service->performOperation(0);
    service1->performOperation(0);
    funnel->performOperation(0);
    std::vector<TmView> more = drainGround();
    tm.insert(tm.end(), more.begin(), more.end());
  }
  return tm;
}

std::vector<TmView> Rig::runUntilQuiet(int maxCycles) {
  std::vector<TmView> all;
  for (int i = 0; i < maxCycles; i++) {
    std::vector<TmView> packets = cycle();
    // An empty first cycle does not count as quiet, since work may still be on its way between
    // queues. If the cycles yield 0, 3 and 0 packets, the loop ends in the third and returns 3.
    // Reaching maxCycles ends it without an error.
    if (packets.empty() && i > 0) {
      break;
    }
    all.insert(all.end(), packets.begin(), packets.end());
  }
  return all;
}

void Rig::expectRefusedAtStart(uint8_t service, const std::vector<RefusedTc>& cases,
                               uint16_t firstCount, const char* line) {
  uint16_t count = firstCount;
  for (const RefusedTc& c : cases) {
    SCOPED_TRACE(c.what);
    // Started before the telecommand is sent, to catch what the handling prints, and stopped
    // before the checks, so that their messages reach the real output.
    testsupport::CaptureStdout capture;
    sendTc(testsupport::encodeTc(service, c.subservice, c.data, count));
    std::vector<TmView> tm = runUntilQuiet();
    capture.stop();
    // Accepted (1), then failed at start (4), with no further report. Each case has its own
    // sequence count, so with firstCount 10 the third case looks for 12 and cannot match reports
    // of the first two.
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 4}));
    std::vector<TmView> failure = select(tm, 1, 4);
    EXPECT_EQ(failure.size(), 1u);
    if (!failure.empty()) {
      EXPECT_EQ(failureCode(failure[0]), c.code);
    }
    // A null `line` skips the check. Otherwise it works both ways: the line must appear where
    // printsLine is set and must be missing where it is not.
    if (line != nullptr) {
      EXPECT_EQ(capture.text().find(line) != std::string::npos, c.printsLine);
    }
    // A refused telecommand must free its packet too, and its reports must have left the TM store.
    EXPECT_EQ(usedStoreElements(), 0u);
    count++;
  }
}

uint32_t Rig::usedElements(StorageManagerIF* store) { return testsupport::usedElements(*store); }

uint32_t Rig::usedStoreElements() {
  return usedElements(tcStore.get()) + usedElements(tmStore.get()) + usedElements(ipcStore.get());
}

std::vector<testsupport::NamedStore> Rig::stores() {
  return {{"TC", tcStore.get()}, {"TM", tmStore.get()}, {"IPC", ipcStore.get()}};
}

std::vector<TmView> select(const std::vector<TmView>& packets, uint8_t service,
                           uint8_t subservice) {
  std::vector<TmView> out;
  for (const TmView& tm : packets) {
    if (tm.service == service && tm.subservice == subservice) {
      out.push_back(tm);
    }
  }
  return out;
}

std::vector<TmView> verificationOf(const std::vector<TmView>& packets, uint16_t seqCtrl) {
  std::vector<TmView> out;
  for (const TmView& tm : packets) {
    // The sequence control field takes up bytes 2 and 3, so shorter data is passed over before
    // be16() reads it. `seqCtrl` is the whole 16-bit field, as seqCtrlOf() yields it, not the bare
    // count.
    if (tm.service == 1 && tm.sourceData.size() >= 4 &&
        testsupport::be16(tm.sourceData, 2) == seqCtrl) {
      out.push_back(tm);
    }
  }
  return out;
}

// Keeps the order of arrival, so comparing with {1, 7} also checks that acceptance was reported
// before completion.
std::vector<uint8_t> verificationSubservices(const std::vector<TmView>& packets, uint16_t seqCtrl) {
  std::vector<uint8_t> out;
  for (const TmView& tm : verificationOf(packets, seqCtrl)) {
    out.push_back(tm.subservice);
  }
  return out;
}

FailureReport failureOf(const TmView& tm) {
  EXPECT_EQ(tm.sourceData.size(), 14u) << "not a failure report";
  // EXPECT does not stop the function, so this return keeps the reads below within the data. The
  // 14 bytes are 2 + 2 for the telecommand's identification, of which the first 2 are not
  // returned, then 2 for the code and 4 + 4 for the parameters.
  if (tm.sourceData.size() != 14) {
    return {};
  }
  return {testsupport::be16(tm.sourceData, 2), testsupport::be16(tm.sourceData, 4),
          testsupport::be32(tm.sourceData, 6), testsupport::be32(tm.sourceData, 10)};
}

EventReport eventReport(const TmView& tm) {
  EXPECT_EQ(tm.sourceData.size(), 14u) << "not an event report";
  // The layout is 2 bytes event id, 4 reporter and 4 + 4 parameters, again 14. A failure report
  // has the same length and would pass this check, so the caller has to select service 5 packets
  // first.
  if (tm.sourceData.size() != 14) {
    return {};
  }
  return {testsupport::be16(tm.sourceData, 0), testsupport::be32(tm.sourceData, 2),
          testsupport::be32(tm.sourceData, 6), testsupport::be32(tm.sourceData, 10)};
}

}  // namespace pusrig
