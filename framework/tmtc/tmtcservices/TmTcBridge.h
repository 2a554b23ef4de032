#pragma once

#include <memory>
#include <vector>

#include "framework/core/container/FIFO.h"
#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/PoolConfiguration.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"

// Base of a bridge between the telemetry road and a link: telemetry arriving on its queue is
// sent at once or kept in a bounded downlink FIFO; telecommands go to the TC destination.
class TmTcBridge : public AcceptsTelemetryIF,
                   public AcceptsTelecommandsIF,
                   public ExecutableObjectIF,
                   public SystemObject {
 public:
  static constexpr uint32_t TMTC_RECEPTION_QUEUE_DEPTH = 20;
  static constexpr uint8_t DEFAULT_STORED_DATA_SENT_PER_CYCLE = 5;
  static constexpr uint32_t DEFAULT_DOWNLINK_PACKETS_STORED = 10;
  static constexpr uint32_t MAX_DOWNLINK_PACKETS_STORED = 1000;

  TmTcBridge(ObjectId objectId, ObjectId tcDestination, ObjectId tmStoreId, ObjectId tcStoreId);
  ~TmTcBridge() override;

  // Up to 1000; only before initialize.
  ReturnCode setMaxNumberOfPacketsStored(uint32_t maxNumberOfPacketsStored);
  uint32_t getMaxNumberOfPacketsStored() const { return maxNumberOfPacketsStored; }

  QueueId getReportReceptionQueue(uint8_t virtualChannel) override;
  using AcceptsTelemetryIF::getReportReceptionQueue;
  virtual void registerCommConnect();
  virtual void registerCommDisconnect();

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;
  uint32_t getRoutingKey() const override { return 0; }
  QueueId getTcQueueId() const override;

  // Number of ids in the downlink FIFO (caller holds whatever lock guards it).
  uint32_t storedPacketCount() const;

  // Fits the FIFO to the TM store: of each sub-pool it keeps at most half the elements for
  // telemetry waiting for the link, and drops its oldest packet of that sub-pool (counted as
  // lost) to make room, so the services always find elements for the newest telemetry. Only
  // before initialize.
  void fitToStore(const PoolConfiguration& tmStoreConfig);

 protected:
  virtual ReturnCode handleTc();
  virtual ReturnCode handleTm();
  virtual ReturnCode handleTmQueue();
  virtual ReturnCode handleStoredTm();
  virtual ReturnCode sendTm(const uint8_t* data, size_t dataLen) = 0;
  // Puts the id at the FIFO's end, dropping (and deleting) the oldest when it is full, or the
  // oldest of its sub-pool when that holds its share.
  virtual ReturnCode storeDownlinkData(TmTcMessage* message);
  // The id leaves the FIFO's front (sent or given up).
  void removeFirst();

  // The front id is being sent (set and cleared by the drainer under the bridge's lock): it is
  // never dropped from under the sender.
  bool firstInFlight = false;

  bool warningLatch = true;
  ObjectId tmStoreId;
  ObjectId tcStoreId;
  ObjectId tcDestination;
  MessageQueueIF* tmTcReceptionQueue = nullptr;
  StorageManagerIF* tmStore = nullptr;
  StorageManagerIF* tcStore = nullptr;
  bool communicationLinkUp = true;
  bool tmStored = false;
  bool overwriteOld = true;
  uint8_t packetSentCounter = 0;
  std::vector<StoreId> fifoStorage;
  std::unique_ptr<FIFOBase<StoreId>> tmFifo;
  uint8_t sentPacketsPerCycle = DEFAULT_STORED_DATA_SENT_PER_CYCLE;
  uint32_t maxNumberOfPacketsStored = DEFAULT_DOWNLINK_PACKETS_STORED;
  // Counts ids overwritten in a full FIFO; none when the system has no reporter.
  InternalErrorReporterIF* errorReporter = nullptr;

 private:
  // Drops (deletes, counts) the oldest id the sender does not hold, of the sub-pool or of any
  // (subPool < 0); false when there is none.
  bool dropOldest(int subPool);
  void countStored(StoreId id, int change);

  std::vector<uint32_t> subPoolLimit;
  std::vector<uint32_t> subPoolStored;
};
