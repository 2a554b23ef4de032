#pragma once

#include <cstdint>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/datapool/AccessPoolManagerIF.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/MarkChangedIF.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/ProvidesDataPoolSubscriptionIF.h"
#include "framework/datapool/localPoolDefinitions.h"

class LocalPoolDataSetBase;

namespace hk {
constexpr ReturnCode HK_NO_QUEUE_OR_DESTINATION = makeReturnCode(ifid::HOUSEKEEPING_MANAGER, 0x00);
constexpr ReturnCode HK_WRONG_PACKET_TYPE = makeReturnCode(ifid::HOUSEKEEPING_MANAGER, 0x01);
constexpr ReturnCode HK_REPORTING_UNCHANGED = makeReturnCode(ifid::HOUSEKEEPING_MANAGER, 0x02);
constexpr ReturnCode HK_NO_PERIODIC_HELPER = makeReturnCode(ifid::HOUSEKEEPING_MANAGER, 0x03);
constexpr ReturnCode HK_POOL_OBJECT_NOT_FOUND = makeReturnCode(ifid::HOUSEKEEPING_MANAGER, 0x04);
constexpr ReturnCode HK_DATASET_NOT_FOUND = makeReturnCode(ifid::HOUSEKEEPING_MANAGER, 0x05);
// A collection interval that is negative, not a number, infinite or too large to count.
constexpr ReturnCode HK_INVALID_COLLECTION_INTERVAL =
    makeReturnCode(ifid::HOUSEKEEPING_MANAGER, 0x06);

enum class DataKind : uint8_t { POOL_VARIABLE = 0, DATASET = 1 };
enum class ReportKind : uint8_t {
  PERIODIC = 0,
  UPDATE_HK = 1,
  UPDATE_NOTIFICATION = 2,
  UPDATE_SNAPSHOT = 3
};

// What a receiver subscribed to: a set by its Sid, or one of the owner's pool variables.
struct DataId {
  Sid sid;
  LocalPoolId localPoolId = NO_PARAMETER;
};

struct HkReceiver {
  ObjectId objectId = NO_OBJECT;
  DataKind dataKind = DataKind::DATASET;
  DataId dataId;
  ReportKind reportKind = ReportKind::PERIODIC;
  QueueId destinationQueue = 0;
};

struct UpdateResetEntry {
  DataKind dataKind = DataKind::DATASET;
  DataId dataId;
  uint8_t updateCounter = 0;
  uint8_t currentUpdateCounter = 0;
};
}  // namespace hk

// An owner's local data pool with its mutex, its housekeeping subscriptions, the reports it
// generates and the housekeeping commands it answers. Runs in the owner's task.
class LocalDataPoolManager : public ProvidesDataPoolSubscriptionIF, public AccessPoolManagerIF {
 public:
  // Receiver of housekeeping reports and replies; NO_OBJECT means none.
  static ObjectId defaultHkDestination;
  // Every owner uses this factor for its non-diagnostic sets.
  static constexpr uint8_t NON_DIAG_INTERVAL_FACTOR = 5;

  LocalDataPoolManager(HasLocalDataPoolIF* owner, MessageQueueIF* queueToUse,
                       bool appendValidityBuffer = true);
  ~LocalDataPoolManager() override;
  LocalDataPoolManager(const LocalDataPoolManager&) = delete;
  LocalDataPoolManager& operator=(const LocalDataPoolManager&) = delete;

  ReturnCode initialize(MessageQueueIF* queueToUse);
  ReturnCode initializeHousekeepingPoolEntriesOnce(uint8_t nonDiagInvlFactor);

  // No lock taken: callers hold the pool mutex.
  template <typename T>
  ReturnCode fetchPoolEntry(LocalPoolId localPoolId, PoolEntry<T>** poolEntry);

  MutexIF* getPoolMutex() override { return mutex; }
  LocalDataPoolManager* getManager() override { return this; }
  ObjectId getOwnerObjectId() const;
  HasLocalDataPoolIF* getOwner() const { return owner; }
  QueueId getHkDestinationQueue() const { return hkDestinationQueue; }
  bool isMapInitialized() const { return mapInitialized; }
  // Changes whenever the map is filled: an entry found before stays valid while it holds.
  // Read under the pool lock, like the entries.
  uint32_t getMapGeneration() const { return mapGeneration; }
  // Where the generation is kept, for the variables' resolved copies (PoolCopy).
  const uint32_t* mapGenerationAddress() const { return &mapGeneration; }

  // Subscriptions.
  ReturnCode subscribePeriodicReport(const HkSubscriptionParams& params) override;
  ReturnCode subscribePeriodicDiagReport(const HkSubscriptionParams& params) override;
  ReturnCode subscribePeriodic(Sid sid, bool enableReporting, float collectionInterval,
                               bool isDiagnostics) override;
  ReturnCode subscribeReportOnUpdate(const HkSubscriptionParams& params) override;
  ReturnCode subscribeDiagReportOnUpdate(const HkSubscriptionParams& params) override;
  ReturnCode subscribeOnUpdate(Sid sid, bool enableReporting, float collectionInterval,
                               bool isDiagnostics) override;
  ReturnCode subscribeSetUpdateMessage(SetId setId, ObjectId destinationObject, QueueId targetQueue,
                                       bool generateSnapshot) override;
  ReturnCode subscribeVariableUpdateMessage(LocalPoolId localPoolId, ObjectId destinationObject,
                                            QueueId targetQueue, bool generateSnapshot) override;

  // Serves every subscription once; called once per cycle of the owner's work.
  virtual ReturnCode runHousekeepingCycle();
  // RESULT_OK when the message was taken; a failed command is answered with its failure reply
  // and also counts as taken. Any other code: the owner offers the message elsewhere.
  virtual ReturnCode handleHousekeepingMessage(CommandMessage* message);

  ReturnCode generateHousekeepingPacket(Sid sid, LocalPoolDataSetBase* dataSet, bool forDownlink,
                                        QueueId destination = 0);
  void performPeriodicHkGeneration(hk::HkReceiver& receiver);
  ReturnCode togglePeriodicGeneration(Sid sid, bool enable, bool isDiagnostics);
  ReturnCode generateSetStructurePacket(Sid sid, bool isDiagnostics);

  const std::vector<hk::HkReceiver>& getReceivers() const { return hkReceivers; }

  enum class MessageLevel : uint8_t { WARNING, ERROR };
  void printWarningOrError(MessageLevel level, const char* functionName, ReturnCode error,
                           const char* message = nullptr) const;

 private:
  ReturnCode handleNotificationUpdate(hk::HkReceiver& receiver, ReturnCode& status);
  ReturnCode handleNotificationSnapshot(hk::HkReceiver& receiver, ReturnCode& status);
  void clearChangedAfterUpdate(hk::DataKind kind, const hk::DataId& id, MarkChangedIF* item);
  void registerForUpdateReset(hk::DataKind kind, const hk::DataId& id);
  ReturnCode subscribeReport(const HkSubscriptionParams& params, hk::ReportKind kind);
  ReturnCode changeCollectionInterval(Sid sid, float newInterval, bool isDiagnostics);
  // Sends a reply to the default housekeeping destination; false when there is none.
  bool sendHkReply(CommandMessage& reply);
  ReturnCode answerFailure(Sid sid, ReturnCode error);

  LocalDataPool localPoolMap;
  MutexIF* mutex = nullptr;
  HasLocalDataPoolIF* owner = nullptr;
  QueueId hkDestinationQueue = 0;
  std::vector<hk::HkReceiver> hkReceivers;
  std::vector<hk::UpdateResetEntry> updateResetList;
  bool mapInitialized = false;
  uint32_t mapGeneration = 0;
  uint8_t nonDiagIntervalFactor = NON_DIAG_INTERVAL_FACTOR;
  MessageQueueIF* hkQueue = nullptr;
  StorageManagerIF* ipcStore = nullptr;
};

template <typename T>
ReturnCode LocalDataPoolManager::fetchPoolEntry(LocalPoolId localPoolId, PoolEntry<T>** poolEntry) {
  if (poolEntry == nullptr) {
    return RESULT_FAILED;
  }
  auto iter = localPoolMap.find(localPoolId);
  if (iter == localPoolMap.end()) {
    printWarningOrError(MessageLevel::WARNING, "fetchPoolEntry", localpool::POOL_ENTRY_NOT_FOUND);
    return localpool::POOL_ENTRY_NOT_FOUND;
  }
  PoolEntryIF* stored = iter->second;
  if (stored == nullptr || stored->typeTag() != PoolEntry<T>::tag()) {
    printWarningOrError(MessageLevel::WARNING, "fetchPoolEntry",
                        localpool::POOL_ENTRY_TYPE_CONFLICT);
    return localpool::POOL_ENTRY_TYPE_CONFLICT;
  }
  *poolEntry = static_cast<PoolEntry<T>*>(stored);
  return RESULT_OK;
}
