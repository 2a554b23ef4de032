#pragma once

// The ground road of telecommands and telemetry, built from the flight objects (stores,
// distributors, verification reporter, TM funnel, event manager, services 1, 5, 9 and 17) and
// run step by step in the order of the flight task table. The downlink end is a sink that takes
// every packet out of the TM store and decodes it with the test side's own PUS decoder.

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"
#include "tests/support/EndOfTestChecks.h"
#include "tests/support/ManualUptime.h"
#include "tests/support/ObjectFixture.h"
#include "tests/support/PusTestCodec.h"

#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/tmtc/pus/Service17Test.h"
#include "framework/tmtc/pus/Service1TelecommandVerification.h"
#include "framework/tmtc/pus/Service5EventReporting.h"
#include "framework/tmtc/pus/Service9TimeManagement.h"
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/tcpip/TcpTmTcServer.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "mission/tmtc/TmFunnel.h"

namespace pusrig {

using testsupport::Bytes;
using testsupport::TmView;

constexpr uint16_t APID = 101;
// Packet identification of every ground telecommand.
constexpr uint16_t TC_PACKET_ID = 0x1865;
// Sequence control of a ground telecommand (sequence flags 3, unsegmented).
constexpr uint16_t seqCtrlOf(uint16_t count) { return static_cast<uint16_t>(0xC000 | count); }

// Counts what the flight objects report as lost.
class CountingErrorReporter : public SystemObject, public InternalErrorReporterIF {
 public:
  explicit CountingErrorReporter(ObjectId id) : SystemObject(id) {}
  void reportQueueSendFailure() override { queueSendFailures++; }
  void reportLostTm() override { lostTm++; }
  void reportStoreFull() override { storeFull++; }
  uint32_t queueSendFailures = 0;
  uint32_t lostTm = 0;
  uint32_t storeFull = 0;
};

// The funnel's downlink destination: takes every packet out of the TM store.
class DownlinkSink : public SystemObject, public AcceptsTelemetryIF {
 public:
  explicit DownlinkSink(ObjectId id);
  ~DownlinkSink() override;
  QueueId getReportReceptionQueue(uint8_t virtualChannel) override;
  ReturnCode initialize() override;
  // Every packet that arrived since the last call, decoded; each is deleted from the TM store.
  std::vector<TmView> drain();
  MessageQueueIF* queue() { return tmQueue; }

 private:
  MessageQueueIF* tmQueue;
  StorageManagerIF* tmStore = nullptr;
};

// A raw object that raises events, as any object of the system does.
class EventSource : public SystemObject {
 public:
  explicit EventSource(ObjectId id) : SystemObject(id) {}
};

// Where service 9 sets the clock in these tests: the machine's clock is never touched.
struct ClockSeamRecorder {
  static void install();
  static void uninstall();
  // The time last written through the seam, and how many writes there were.
  static timespec lastWritten();
  static int writes();
  static void failWrites(bool fail);
};

using testsupport::ManualUptime;

// A telecommand its service refuses before starting it.
struct RefusedTc {
  const char* what;
  uint8_t subservice;
  Bytes data;
  ReturnCode code;
  // Whether the refusal prints the line the check is given.
  bool printsLine = false;
};

class Rig {
 public:
  struct Options {
    // Request queue given to service 17 (its own depth), or none for the base's default.
    uint32_t service17QueueDepth = 0;
    // The real TCP bridge and server at the downlink end instead of the sink.
    bool tcpLink = false;
  };

  Rig();
  explicit Rig(const Options& options);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Every flight object, in ascending object id order: initialize, then checkConnections.
  // The results are checked by the caller through these lists (all RESULT_OK for a good rig).
  void initializeAll(std::vector<ReturnCode>* initResults = nullptr);

  // Puts a telecommand into the TC store and announces it to the CCSDS distributor, as the
  // TCP server does.
  StoreId sendTc(const Bytes& packet);
  // One pass of every task's work in the order of the task table; returns what reached the
  // ground.
  std::vector<TmView> cycle();
  // Cycles until a pass brings nothing more (at most maxCycles).
  std::vector<TmView> runUntilQuiet(int maxCycles = 10);
  std::vector<TmView> drainGround() { return sink->drain(); }
  // Passes of the telecommand and telemetry road with one service and none of the targets, so
  // the targets' queues stay as they are; returns what reached the ground.
  std::vector<TmView> runRoadWith(ExecutableObjectIF* service, int passes);

  // Sends each case as TC[service, subservice], sequence counts from firstCount on, and checks
  // that it gets its acceptance and a start failure with its code, and leaves no store element.
  // With a line, a case prints it exactly when it says so.
  void expectRefusedAtStart(uint8_t service, const std::vector<RefusedTc>& cases,
                            uint16_t firstCount, const char* line = nullptr);

  // Elements in use in TC, TM and IPC store together.
  uint32_t usedStoreElements();
  std::vector<testsupport::NamedStore> stores();
  uint32_t usedElements(StorageManagerIF* store);

  // Extra objects of a test run in each cycle after the services, in the order added.
  void addToCycle(ExecutableObjectIF* object) { extraObjects.push_back(object); }
  void addObject(SystemObjectIF* object) { initOrder.push_back(object); }

  std::unique_ptr<CountingErrorReporter> errorReporter;
  std::unique_ptr<EventManager> eventManager;
  std::unique_ptr<PoolManager> tcStore;
  std::unique_ptr<PoolManager> tmStore;
  std::unique_ptr<PoolManager> ipcStore;
  std::unique_ptr<CdsShortTimeStamper> timeStamper;
  std::unique_ptr<VerificationReporter> verificationReporter;
  std::unique_ptr<CCSDSDistributor> ccsdsDistributor;
  std::unique_ptr<PusDistributor> pusDistributor;
  std::unique_ptr<DownlinkSink> sink;
  std::unique_ptr<TcpTmTcBridge> bridge;
  std::unique_ptr<TcpTmTcServer> server;
  std::unique_ptr<TmFunnel> funnel;
  std::unique_ptr<Service1TelecommandVerification> service1;
  std::unique_ptr<Service5EventReporting> service5;
  std::unique_ptr<Service9TimeManagement> service9;
  std::unique_ptr<Service17Test> service17;
  MessageQueueIF* service17Queue = nullptr;

 private:
  void build(const Options& options);

  std::vector<ExecutableObjectIF*> extraObjects;
  std::vector<SystemObjectIF*> initOrder;
};

// The fixture of every service test: the rig, the case's objects and the end-of-case checks.
using ServiceTest = testsupport::ObjectFixture<Rig>;

// TM[service, subservice] of a list, in order.
std::vector<TmView> select(const std::vector<TmView>& packets, uint8_t service, uint8_t subservice);
// The verification reports of one telecommand (by sequence control), in order.
std::vector<TmView> verificationOf(const std::vector<TmView>& packets, uint16_t seqCtrl);
// Subservices of the service-1 reports for one telecommand, in order.
std::vector<uint8_t> verificationSubservices(const std::vector<TmView>& packets, uint16_t seqCtrl);

// The fields of a TM[1,2], [1,4] or [1,8] (14 bytes); all zero, and a failed check, otherwise.
struct FailureReport {
  uint16_t seqCtrl;
  ReturnCode code;
  uint32_t parameter1;
  uint32_t parameter2;
};
FailureReport failureOf(const TmView& tm);
inline ReturnCode failureCode(const TmView& tm) { return failureOf(tm).code; }

// The fields of a TM[5,x] (14 bytes); all zero, and a failed check, otherwise.
struct EventReport {
  uint16_t eventId;
  uint32_t reporter;
  uint32_t parameter1;
  uint32_t parameter2;
  bool operator==(const EventReport&) const = default;
};
EventReport eventReport(const TmView& tm);

}  // namespace pusrig
