/*
 * Holds an owner's local data pool with its subscriptions and turns changed or due items into
 * housekeeping messages. initialize finds the store and destination queue,
 * initializeHousekeepingPoolEntriesOnce lets the owner fill the map under the pool mutex, and the
 * subscribe methods append to hkReceivers. runHousekeepingCycle walks that list, fetches each item
 * from the owner and sends a packet, a notification or a snapshot; packets and snapshots go into
 * the IPC store and the message carries the store id. updateResetList counts subscribers per item,
 * so that one subscriber does not clear the changed flag before the next has seen it.
 * handleHousekeepingMessage applies commands to the same sets.
 */
#include "framework/datapool/LocalDataPoolManager.h"

#include <cstring>
#include <iomanip>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/StorageAccessor.h"
#include "framework/core/timemanager/CcsdsTimeCodec.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/datapool/PoolCopy.h"
#include "framework/datapool/AcceptsHkPacketsIF.h"
#include "framework/datapool/LocalPoolDataSetBase.h"
#include "framework/datapool/LocalPoolObjectBase.h"
#include "framework/datapool/housekeeping/HkMessage.h"
#include "framework/datapool/housekeeping/HousekeepingPackets.h"

using namespace hk;

// Within this class initialize alone reads this value, so another destination must be set before
// an owner calls it; a later change leaves that owner's hkDestinationQueue as it was.
ObjectId LocalDataPoolManager::defaultHkDestination = objects::PUS_SERVICE_3_HOUSEKEEPING;

namespace {
constexpr size_t CDS_SHORT_SIZE = CdsShortTimeCode::SIZE;
}

// A null owner or a failed mutex is reported but does not stop construction. That is why later
// methods test owner before use, and why the map is filled with a test for the mutex. The
// initializer list must set owner before the body runs, because printWarningOrError reads the
// owner's id.
LocalDataPoolManager::LocalDataPoolManager(HasLocalDataPoolIF* owner, MessageQueueIF* queueToUse,
                                           bool)
    : owner(owner), hkQueue(queueToUse) {
  if (owner == nullptr) {
    printWarningOrError(MessageLevel::WARNING, "LocalDataPoolManager", RESULT_FAILED,
                        "Invalid supplied owner");
  }
  mutex = MutexFactory::singleton()->newMutex();
  if (mutex == nullptr) {
    printWarningOrError(MessageLevel::ERROR, "LocalDataPoolManager", RESULT_FAILED,
                        "Could not create mutex");
  }
}

LocalDataPoolManager::~LocalDataPoolManager() {
  // The mutex was made by MutexFactory, so it is given back there and not deleted here.
  if (mutex != nullptr) {
    MutexFactory::singleton()->destroyMutex(mutex);
  }
}

ReturnCode LocalDataPoolManager::initialize(MessageQueueIF* queueToUse) {
  if (queueToUse == nullptr) {
    printWarningOrError(MessageLevel::ERROR, "initialize", HK_NO_QUEUE_OR_DESTINATION);
  }
  // Replaces the queue given to the constructor. A null queue is reported but still stored, so the
  // paths that send test hkQueue first.
  hkQueue = queueToUse;
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr) {
    printWarningOrError(MessageLevel::ERROR, "initialize", RESULT_FAILED,
                        "Could not set IPC store.");
    return RESULT_FAILED;
  }
  // Without a default destination hkDestinationQueue keeps its initial 0.
  // generateHousekeepingPacket then needs an explicit destination, and sendHkReply returns false,
  // so a failed command comes back to the caller as its error code.
  if (defaultHkDestination == NO_OBJECT) {
    return RESULT_OK;
  }
  auto* destination =
      ObjectManager::singleton()->findObjectAs<AcceptsHkPacketsIF>(defaultHkDestination);
  if (destination == nullptr) {
    printWarningOrError(MessageLevel::ERROR, "initialize", HK_NO_QUEUE_OR_DESTINATION);
    return HK_NO_QUEUE_OR_DESTINATION;
  }
  hkDestinationQueue = destination->getHkReportQueue();
  return RESULT_OK;
}

ReturnCode LocalDataPoolManager::initializeHousekeepingPoolEntriesOnce(uint8_t nonDiagInvlFactor) {
  // A repeated call after a successful fill leaves the map alone and still returns RESULT_OK.
  // After a failed fill mapInitialized is still false, so another call asks the owner to fill the
  // same map again.
  if (mapInitialized) {
    printWarningOrError(MessageLevel::WARNING, "initializeHousekeepingPoolEntriesOnce",
                        RESULT_FAILED, "The map should only be initialized once");
    return RESULT_OK;
  }
  if (owner == nullptr) {
    return RESULT_FAILED;
  }
  // Stored before the owner is called: the owner receives this manager and may subscribe from
  // there, and subscribeReport hands the factor to the set's periodic helper.
  nonDiagIntervalFactor = nonDiagInvlFactor;
  // Views in other tasks may already read this pool while the owner's task fills the map: fill
  // it under the pool lock that every reader takes.
  const bool locked = mutex != nullptr && mutex->lock(LockWaitMode::WAIT_FOREVER, 0) == RESULT_OK;
  ReturnCode result = owner->initializeLocalPoolEntries(localPoolMap, *this);
  // Raised even when the owner returned a failure, since some entries may already have been added
  // by then. It belongs inside the locked section because readers compare the generation under the
  // same lock.
  mapGeneration++;
  // Copies resolved in the map before no longer hold; neither do the set plans made with them.
  PoolCopy::changed();
  // Only a lock that was really taken may be released.
  if (locked) {
    mutex->unlock();
  }
  if (result == RESULT_OK) {
    mapInitialized = true;
  }
  return result;
}

ObjectId LocalDataPoolManager::getOwnerObjectId() const {
  return owner != nullptr ? owner->getOwnerId() : NO_OBJECT;
}

// An explicit message takes precedence; without one the text is derived from the error code, and
// for RESULT_FAILED also from the level. The level picks the stream as well.
void LocalDataPoolManager::printWarningOrError(MessageLevel level, const char* functionName,
                                               ReturnCode error, const char* message) const {
  const char* text = message;
  if (text == nullptr) {
    if (error == localpool::POOL_ENTRY_NOT_FOUND) {
      text = "Pool entry not found";
    } else if (error == localpool::POOL_ENTRY_TYPE_CONFLICT) {
      text = "Pool entry type conflict";
    } else if (error == HK_NO_QUEUE_OR_DESTINATION) {
      text = "Queue or destination not set";
    } else if (error == HK_WRONG_PACKET_TYPE) {
      text = "Wrong Packet Type";
    } else if (error == HK_POOL_OBJECT_NOT_FOUND) {
      text = "Pool Object not found";
    } else if (error == HK_DATASET_NOT_FOUND) {
      text = "Dataset not found";
    } else if (error == HK_INVALID_COLLECTION_INTERVAL) {
      text = "Invalid collection interval";
    } else if (error == RESULT_FAILED) {
      text = level == MessageLevel::WARNING ? "Generic Warning" : "Generic error";
    } else {
      text = "Unknown error";
    }
  }
  std::ostream& stream = level == MessageLevel::WARNING ? static_cast<std::ostream&>(warningStream)
                                                        : static_cast<std::ostream&>(errorStream);
  // std::hex and std::setfill stay in force on a stream, so both are undone after the id, while
  // std::setw ends by itself after one output. An id of 0x1A2B is printed as 0x00001a2b.
  stream << "LocalDataPoolManager::" << functionName << ": Object ID 0x" << std::hex << std::setw(8)
         << std::setfill('0') << getOwnerObjectId() << std::dec << std::setfill(' ') << " | "
         << text << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Subscriptions

ReturnCode LocalDataPoolManager::subscribeReport(const HkSubscriptionParams& params,
                                                 ReportKind kind) {
  // The receiver keeps the Sid and not a pointer to the set, so the cycle asks the owner for the
  // set each time. A set that is not found here does not prevent the subscription, but its
  // reporting and diagnostic flags are then left untouched.
  HkReceiver receiver;
  receiver.objectId = NO_OBJECT;
  receiver.dataKind = DataKind::DATASET;
  receiver.dataId.sid = params.sid;
  receiver.reportKind = kind;
  receiver.destinationQueue = params.destination != 0 ? params.destination : hkDestinationQueue;
  LocalPoolDataSetBase* set = owner != nullptr ? owner->getDataSetHandle(params.sid) : nullptr;
  if (set != nullptr) {
    if (kind == ReportKind::PERIODIC) {
      set->enableReporting(params.enableReporting);
      set->setDiagnosticSet(params.isDiagnostics);
      // The task period and the factor are passed on at this moment, so both must have their final
      // values before a periodic subscription is made.
      set->setupPeriodicHelper(params.collectionIntervalSeconds, owner->getTaskPeriodMs(),
                               nonDiagIntervalFactor);
    } else {
      // An update report has no interval to set up, and subscribing switches reporting on whatever
      // params.enableReporting says.
      set->enableReporting(true);
      set->setDiagnosticSet(params.isDiagnostics);
    }
  }
  hkReceivers.push_back(receiver);
  // Periodic reports neither test nor clear the changed flag, so they must not be counted as
  // subscribers that have to see it.
  if (kind == ReportKind::UPDATE_HK) {
    registerForUpdateReset(DataKind::DATASET, receiver.dataId);
  }
  return RESULT_OK;
}

ReturnCode LocalDataPoolManager::subscribePeriodicReport(const HkSubscriptionParams& params) {
  return subscribeReport(params, ReportKind::PERIODIC);
}

// Passes the same arguments as subscribePeriodicReport: whether the set becomes diagnostic is
// decided by params.isDiagnostics, not by the choice between the two methods.
ReturnCode LocalDataPoolManager::subscribePeriodicDiagReport(const HkSubscriptionParams& params) {
  return subscribeReport(params, ReportKind::PERIODIC);
}

ReturnCode LocalDataPoolManager::subscribePeriodic(Sid sid, bool enableReporting,
                                                   float collectionInterval, bool isDiagnostics) {
  HkSubscriptionParams params{sid, enableReporting, collectionInterval, 0, isDiagnostics};
  return isDiagnostics ? subscribePeriodicDiagReport(params) : subscribePeriodicReport(params);
}

ReturnCode LocalDataPoolManager::subscribeReportOnUpdate(const HkSubscriptionParams& params) {
  return subscribeReport(params, ReportKind::UPDATE_HK);
}

ReturnCode LocalDataPoolManager::subscribeDiagReportOnUpdate(const HkSubscriptionParams& params) {
  return subscribeReport(params, ReportKind::UPDATE_HK);
}

ReturnCode LocalDataPoolManager::subscribeOnUpdate(Sid sid, bool enableReporting,
                                                   float collectionInterval, bool isDiagnostics) {
  HkSubscriptionParams params{sid, enableReporting, collectionInterval, 0, isDiagnostics};
  return isDiagnostics ? subscribeDiagReportOnUpdate(params) : subscribeReportOnUpdate(params);
}

ReturnCode LocalDataPoolManager::subscribeSetUpdateMessage(SetId setId, ObjectId destinationObject,
                                                           QueueId targetQueue,
                                                           bool generateSnapshot) {
  HkReceiver receiver;
  receiver.objectId = destinationObject;
  receiver.dataKind = DataKind::DATASET;
  // Combining the owner's id with setId limits this subscription to sets of this owner. Unlike in
  // subscribeReport, targetQueue is taken as given, with no fallback to hkDestinationQueue when it
  // is 0.
  receiver.dataId.sid = Sid(getOwnerObjectId(), setId);
  receiver.reportKind =
      generateSnapshot ? ReportKind::UPDATE_SNAPSHOT : ReportKind::UPDATE_NOTIFICATION;
  receiver.destinationQueue = targetQueue;
  hkReceivers.push_back(receiver);
  registerForUpdateReset(DataKind::DATASET, receiver.dataId);
  return RESULT_OK;
}

ReturnCode LocalDataPoolManager::subscribeVariableUpdateMessage(LocalPoolId localPoolId,
                                                                ObjectId destinationObject,
                                                                QueueId targetQueue,
                                                                bool generateSnapshot) {
  HkReceiver receiver;
  receiver.objectId = destinationObject;
  receiver.dataKind = DataKind::POOL_VARIABLE;
  // Only the local id is stored and the Sid stays at its default. The owner's id is added when the
  // message is built, through GlobalPoolId.
  receiver.dataId.localPoolId = localPoolId;
  receiver.reportKind =
      generateSnapshot ? ReportKind::UPDATE_SNAPSHOT : ReportKind::UPDATE_NOTIFICATION;
  receiver.destinationQueue = targetQueue;
  hkReceivers.push_back(receiver);
  registerForUpdateReset(DataKind::POOL_VARIABLE, receiver.dataId);
  return RESULT_OK;
}

namespace {
// The kinds are compared first because a DataId carries both fields but only the one that belongs
// to its kind is filled in. Comparing the other field would match unrelated items through their
// default values.
bool sameItem(DataKind kind, const DataId& a, DataKind otherKind, const DataId& b) {
  if (kind != otherKind) {
    return false;
  }
  return kind == DataKind::DATASET ? a.sid == b.sid : a.localPoolId == b.localPoolId;
}
}  // namespace

// Keeps one entry per item, with updateCounter as its number of subscribers. Three subscriptions
// to one set, of any update kind, give a single entry with both counters at 3. Raising
// currentUpdateCounter too makes a new subscriber count in the next cycle already.
void LocalDataPoolManager::registerForUpdateReset(DataKind kind, const DataId& id) {
  for (auto& entry : updateResetList) {
    if (sameItem(entry.dataKind, entry.dataId, kind, id)) {
      // Counters are 8-bit; more than 255 subscribers of one item are not counted further.
      if (entry.updateCounter < UINT8_MAX) {
        entry.updateCounter++;
        entry.currentUpdateCounter++;
      }
      return;
    }
  }
  UpdateResetEntry entry;
  entry.dataKind = kind;
  entry.dataId = id;
  entry.updateCounter = 1;
  entry.currentUpdateCounter = 1;
  updateResetList.push_back(entry);
}

// Called after a subscriber has been served; it clears the item's changed flag only at the last
// one. With three subscribers currentUpdateCounter starts the cycle at 3: the first call lowers it
// to 2, the second to 1, and the third clears the flag and sets it to 0. Clearing at the first
// call would make the other two skip the change.
void LocalDataPoolManager::clearChangedAfterUpdate(DataKind kind, const DataId& id,
                                                   MarkChangedIF* item) {
  if (item == nullptr) {
    return;
  }
  for (auto& entry : updateResetList) {
    if (!sameItem(entry.dataKind, entry.dataId, kind, id)) {
      continue;
    }
    // With a single subscriber there is nobody to wait for, so the flag is cleared without
    // touching the countdown.
    if (entry.updateCounter <= 1) {
      item->markChanged(false);
    } else if (entry.currentUpdateCounter > 1) {
      entry.currentUpdateCounter--;
    } else {
      item->markChanged(false);
      entry.currentUpdateCounter = 0;
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// The housekeeping cycle

ReturnCode LocalDataPoolManager::runHousekeepingCycle() {
  // Receivers are served in the order of subscription, and status keeps the last failure while the
  // loop goes on. The subscribe methods append to the vector walked here, which can invalidate its
  // iterators, so nothing called from this loop may subscribe. Periodic failures are only logged
  // and do not reach status.
  ReturnCode status = RESULT_OK;
  for (auto& receiver : hkReceivers) {
    switch (receiver.reportKind) {
      case ReportKind::PERIODIC:
        if (receiver.dataKind == DataKind::DATASET) {
          performPeriodicHkGeneration(receiver);
        }
        break;
      case ReportKind::UPDATE_HK: {
        if (receiver.dataKind != DataKind::DATASET || owner == nullptr) {
          break;
        }
        LocalPoolDataSetBase* set = owner->getDataSetHandle(receiver.dataId.sid);
        if (set == nullptr) {
          break;
        }
        if (set->wasChanged()) {
          ReturnCode result = generateHousekeepingPacket(receiver.dataId.sid, set, true);
          if (result != RESULT_OK) {
            status = result;
          }
        }
        // Must come after the packet is generated, because wasChanged decides whether there is
        // one. This subscriber is counted down even if the set had not changed; the loop after all
        // receivers restores the counter.
        clearChangedAfterUpdate(DataKind::DATASET, receiver.dataId, set);
        break;
      }
      case ReportKind::UPDATE_NOTIFICATION:
        handleNotificationUpdate(receiver, status);
        break;
      case ReportKind::UPDATE_SNAPSHOT:
        handleNotificationSnapshot(receiver, status);
        break;
      default:
        return RESULT_FAILED;
    }
  }
  // Starts the next cycle with full counters. If a counter stayed at 0, the first of three
  // subscribers would clear the flag next time and the other two would see no change.
  for (auto& entry : updateResetList) {
    entry.currentUpdateCounter = entry.updateCounter;
  }
  return status;
}

// The cycle ignores the return value; what it should report goes through status. An unchanged item
// returns early without a countdown, which is enough because there is no flag to clear.
ReturnCode LocalDataPoolManager::handleNotificationUpdate(HkReceiver& receiver,
                                                          ReturnCode& status) {
  if (owner == nullptr) {
    return RESULT_FAILED;
  }
  CommandMessage notification;
  MarkChangedIF* item = nullptr;
  if (receiver.dataKind == DataKind::DATASET) {
    LocalPoolDataSetBase* set = owner->getDataSetHandle(receiver.dataId.sid);
    if (set == nullptr) {
      printWarningOrError(MessageLevel::WARNING, "handleNotificationUpdate", HK_DATASET_NOT_FOUND);
      return HK_DATASET_NOT_FOUND;
    }
    if (!set->wasChanged()) {
      return RESULT_OK;
    }
    HkMessage::setUpdateNotification(&notification, receiver.dataId.sid);
    item = set;
  } else {
    LocalPoolObjectBase* variable = owner->getPoolObjectHandle(receiver.dataId.localPoolId);
    if (variable == nullptr) {
      printWarningOrError(MessageLevel::WARNING, "handleNotificationUpdate",
                          HK_POOL_OBJECT_NOT_FOUND);
      return HK_POOL_OBJECT_NOT_FOUND;
    }
    if (!variable->wasChanged()) {
      return RESULT_OK;
    }
    HkMessage::setUpdateNotification(&notification,
                                     GlobalPoolId(getOwnerObjectId(), receiver.dataId.localPoolId));
    item = variable;
  }
  if (hkQueue == nullptr) {
    status = HK_NO_QUEUE_OR_DESTINATION;
  } else {
    ReturnCode result = hkQueue->send(receiver.destinationQueue, &notification);
    if (result != RESULT_OK) {
      status = result;
    }
  }
  // The countdown also happens when the send failed: the loss shows in status, and this subscriber
  // does not hold the flag for another cycle.
  clearChangedAfterUpdate(receiver.dataKind, receiver.dataId, item);
  return RESULT_OK;
}

// Works like handleNotificationUpdate, but sends the item's content as well: a time stamp followed
// by the serialized set or variable, placed in the IPC store. item and content point to the same
// object, seen once through its changed flag and once as something to serialize.
ReturnCode LocalDataPoolManager::handleNotificationSnapshot(HkReceiver& receiver,
                                                            ReturnCode& status) {
  if (owner == nullptr) {
    return RESULT_FAILED;
  }
  MarkChangedIF* item = nullptr;
  const SerializeIF* content = nullptr;
  if (receiver.dataKind == DataKind::DATASET) {
    LocalPoolDataSetBase* set = owner->getDataSetHandle(receiver.dataId.sid);
    if (set == nullptr) {
      printWarningOrError(MessageLevel::WARNING, "handleNotificationSnapshot",
                          HK_DATASET_NOT_FOUND);
      return HK_DATASET_NOT_FOUND;
    }
    if (!set->wasChanged()) {
      return RESULT_OK;
    }
    item = set;
    content = set;
  } else {
    LocalPoolObjectBase* variable = owner->getPoolObjectHandle(receiver.dataId.localPoolId);
    if (variable == nullptr) {
      printWarningOrError(MessageLevel::WARNING, "handleNotificationSnapshot",
                          HK_POOL_OBJECT_NOT_FOUND);
      return HK_POOL_OBJECT_NOT_FOUND;
    }
    if (!variable->wasChanged()) {
      return RESULT_OK;
    }
    item = variable;
    content = variable;
  }
  if (ipcStore == nullptr) {
    return HK_NO_QUEUE_OR_DESTINATION;
  }
  CdsShortTimeCode timeStamp;
  timeval now{};
  SystemClock::readRealtime(now);
  CcsdsTimeCodec::timevalToCdsShort(now, timeStamp);

  // The reservation must cover both parts, since the stamp and the content share one store
  // element.
  const size_t size = CDS_SHORT_SIZE + content->serializedLength();
  // A snapshot that cannot be made is a lost report: the cycle's status says so. The changed
  // flag stays, so the next cycle tries again.
  auto [result, element] = StorageAccessor::reserve(ipcStore, size);
  if (result != RESULT_OK) {
    status = result;
    return result;
  }
  std::memcpy(element.getWritablePointer(), &timeStamp, CDS_SHORT_SIZE);
  uint8_t* cursor = element.getWritablePointer() + CDS_SHORT_SIZE;
  // written starts at the stamp's length because size, the limit given to serialize, counts the
  // whole element. With 20 bytes of content, size is CDS_SHORT_SIZE + 20, which leaves exactly 20
  // for the content. Starting at 0 would overstate the room by the length of the stamp.
  size_t written = CDS_SHORT_SIZE;
  // Snapshots use host byte order, so whoever reads one must deserialize it the same way; packets
  // for downlink are big endian instead.
  result = content->serialize(&cursor, &written, size, ByteOrder::HOST);
  if (result != RESULT_OK) {
    status = result;
    return result;
  }
  CommandMessage snapshot;
  if (receiver.dataKind == DataKind::DATASET) {
    HkMessage::setUpdateSnapshot(&snapshot, receiver.dataId.sid, element.getId());
  } else {
    HkMessage::setUpdateSnapshot(
        &snapshot, GlobalPoolId(getOwnerObjectId(), receiver.dataId.localPoolId),
        element.getId());
  }
  result = hkQueue != nullptr ? hkQueue->send(receiver.destinationQueue, &snapshot)
                              : HK_NO_QUEUE_OR_DESTINATION;
  // The message holds only the store id, so the element has to outlive this method once the
  // message is on its way. It is handed over only after a successful send, because otherwise no
  // receiver exists to take charge of it.
  if (result == RESULT_OK) {
    element.handOver();
  } else {
    status = result;
  }
  // Reached once the snapshot was built, whatever the send returned. The returns above for a
  // failed reservation or serialization skip this step, and that is what keeps the changed flag
  // for another try.
  clearChangedAfterUpdate(receiver.dataKind, receiver.dataId, item);
  return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// Reports

void LocalDataPoolManager::performPeriodicHkGeneration(HkReceiver& receiver) {
  LocalPoolDataSetBase* set =
      owner != nullptr ? owner->getDataSetHandle(receiver.dataId.sid) : nullptr;
  if (set == nullptr) {
    printWarningOrError(MessageLevel::WARNING, "performPeriodicHkGeneration", HK_DATASET_NOT_FOUND);
    return;
  }
  PeriodicHkHelper* helper = set->getPeriodicHelper();
  // The order of the tests matters: the helper is checked for null before it is used, and it is
  // asked for a due report only while reporting is enabled.
  if (!set->isReportingEnabled() || helper == nullptr || !helper->isReportDue()) {
    return;
  }
  ReturnCode result = generateHousekeepingPacket(receiver.dataId.sid, set, true);
  if (result != RESULT_OK) {
    warningStream << "LocalDataPoolManager::performPeriodicHkOperation: HK generation failed."
                  << std::endl;
  }
}

// Serializes the set into the IPC store and sends a message with the store id. The cycle and the
// one-shot report command both use it, so it leaves the changed flag alone; clearing is up to the
// cycle.
ReturnCode LocalDataPoolManager::generateHousekeepingPacket(Sid sid, LocalPoolDataSetBase* dataSet,
                                                            bool forDownlink, QueueId destination) {
  if (dataSet == nullptr) {
    printWarningOrError(MessageLevel::WARNING, "generateHousekeepingPacket", HK_DATASET_NOT_FOUND);
    return HK_DATASET_NOT_FOUND;
  }
  if (ipcStore == nullptr) {
    printWarningOrError(MessageLevel::WARNING, "generateHousekeepingPacket",
                        HK_NO_QUEUE_OR_DESTINATION);
    return HK_NO_QUEUE_OR_DESTINATION;
  }
  HousekeepingPacketDownlink packet(sid, dataSet);
  auto [result, element] = StorageAccessor::serializeInto(
      ipcStore, packet, forDownlink ? ByteOrder::BIG : ByteOrder::HOST);
  if (result != RESULT_OK) {
    return result;
  }
  CommandMessage report;
  // The message type follows the set's own flag, not the caller's wish. A caller that was asked
  // for one particular kind has to compare it beforehand, as handleHousekeepingMessage does.
  if (dataSet->isDiagnosticSet()) {
    HkMessage::setDiagnosticsReportReply(&report, sid, element.getId());
  } else {
    HkMessage::setReportReply(&report, sid, element.getId());
  }
  // A destination of 0 means the default queue. If that is 0 too, the report is refused, and the
  // element, not handed over, stays with its accessor.
  QueueId target = destination != 0 ? destination : hkDestinationQueue;
  if (hkQueue == nullptr || target == 0) {
    printWarningOrError(MessageLevel::WARNING, "generateHousekeepingPacket",
                        HK_NO_QUEUE_OR_DESTINATION);
    return HK_NO_QUEUE_OR_DESTINATION;
  }
  result = hkQueue->send(target, &report);
  if (result == RESULT_OK) {
    element.handOver();
  }
  return result;
}

ReturnCode LocalDataPoolManager::togglePeriodicGeneration(Sid sid, bool enable,
                                                          bool isDiagnostics) {
  LocalPoolDataSetBase* set = owner != nullptr ? owner->getDataSetHandle(sid) : nullptr;
  if (set == nullptr) {
    printWarningOrError(MessageLevel::WARNING, "togglePeriodicGeneration", HK_DATASET_NOT_FOUND);
    return HK_DATASET_NOT_FOUND;
  }
  // A command must name the right kind: a diagnostic set cannot be switched with the plain
  // command, nor a plain set with the diagnostic one.
  if (set->isDiagnosticSet() != isDiagnostics) {
    return HK_WRONG_PACKET_TYPE;
  }
  // Not a success: enabling a set that already reports returns HK_REPORTING_UNCHANGED, which
  // handleHousekeepingMessage turns into a failure reply.
  if (set->isReportingEnabled() == enable) {
    return HK_REPORTING_UNCHANGED;
  }
  set->enableReporting(enable);
  return RESULT_OK;
}

ReturnCode LocalDataPoolManager::generateSetStructurePacket(Sid sid, bool isDiagnostics) {
  LocalPoolDataSetBase* set = owner != nullptr ? owner->getDataSetHandle(sid) : nullptr;
  if (set == nullptr) {
    printWarningOrError(MessageLevel::WARNING, "generateSetStructurePacket", HK_DATASET_NOT_FOUND);
    return HK_DATASET_NOT_FOUND;
  }
  if (set->isDiagnosticSet() != isDiagnostics) {
    return HK_WRONG_PACKET_TYPE;
  }
  // A set without periodic helper has no collection interval: it is reported as 0.
  const PeriodicHkHelper* helper = set->getPeriodicHelper();
  float interval = helper != nullptr ? helper->getIntervalSeconds() : 0.0f;
  HousekeepingSetPacket packet(sid, set->isReportingEnabled(), set->isDataValid(), interval, set);
  const size_t expectedSize = 14 + set->localPoolIdsSize(true);
  if (ipcStore == nullptr || hkQueue == nullptr) {
    printWarningOrError(MessageLevel::ERROR, "generateSetStructurePacket",
                        HK_NO_QUEUE_OR_DESTINATION);
    return HK_NO_QUEUE_OR_DESTINATION;
  }
  auto [result, element] = StorageAccessor::reserve(ipcStore, expectedSize);
  if (result != RESULT_OK) {
    printWarningOrError(MessageLevel::ERROR, "generateSetStructurePacket", result,
                        "Could not get free element from IPC store.");
    return result;
  }
  uint8_t* cursor = element.getWritablePointer();
  size_t written = 0;
  result = packet.serialize(&cursor, &written, expectedSize, ByteOrder::BIG);
  if (result != RESULT_OK) {
    return result;
  }
  // A difference is only logged, and the reply still goes out with the bytes that were written.
  if (written != expectedSize) {
    printWarningOrError(MessageLevel::WARNING, "generateSetStructurePacket", RESULT_FAILED,
                        "Expected size is not equal to serialized size");
  }
  CommandMessage reply;
  if (isDiagnostics) {
    HkMessage::setDiagnosticsStructureReply(&reply, sid, element.getId());
  } else {
    HkMessage::setStructureReply(&reply, sid, element.getId());
  }
  // replyToSender takes no target, so a structure report does not depend on hkDestinationQueue,
  // unlike the success and failure replies.
  result = hkQueue->replyToSender(&reply);
  if (result == RESULT_OK) {
    element.handOver();
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Housekeeping commands

bool LocalDataPoolManager::sendHkReply(CommandMessage& reply) {
  // The result says only whether a queue and a destination exist. The outcome of the send itself
  // is not part of it, so answerFailure counts a command as answered once the send was attempted.
  if (hkQueue == nullptr || hkDestinationQueue == 0) {
    return false;
  }
  hkQueue->send(hkDestinationQueue, &reply);
  return true;
}

ReturnCode LocalDataPoolManager::answerFailure(Sid sid, ReturnCode error) {
  CommandMessage reply;
  HkMessage::setRequestFailure(&reply, sid, error);
  // Once answered, the command is taken: a second answer (a rejection by the owner) would be
  // matched against the next command service 3 has open with this owner.
  return sendHkReply(reply) ? RESULT_OK : error;
}

ReturnCode LocalDataPoolManager::changeCollectionInterval(Sid sid, float newInterval,
                                                          bool isDiagnostics) {
  LocalPoolDataSetBase* set = owner != nullptr ? owner->getDataSetHandle(sid) : nullptr;
  if (set == nullptr) {
    printWarningOrError(MessageLevel::WARNING, "changeCollectionInterval", HK_DATASET_NOT_FOUND);
    return HK_DATASET_NOT_FOUND;
  }
  if (set->isDiagnosticSet() != isDiagnostics) {
    printWarningOrError(MessageLevel::WARNING, "changeCollectionInterval", HK_WRONG_PACKET_TYPE);
    return HK_WRONG_PACKET_TYPE;
  }
  PeriodicHkHelper* helper = set->getPeriodicHelper();
  // A set gets its helper through a periodic subscription in this class, so a set subscribed only
  // for updates may have none and then has no interval to change.
  if (helper == nullptr) {
    return HK_NO_PERIODIC_HELPER;
  }
  // The helper judges the value; any refusal is reported as HK_INVALID_COLLECTION_INTERVAL,
  // whatever code the helper gave.
  if (helper->setIntervalSeconds(newInterval) != RESULT_OK) {
    printWarningOrError(MessageLevel::WARNING, "changeCollectionInterval",
                        HK_INVALID_COLLECTION_INTERVAL);
    return HK_INVALID_COLLECTION_INTERVAL;
  }
  return RESULT_OK;
}

ReturnCode LocalDataPoolManager::handleHousekeepingMessage(CommandMessage* message) {
  if (message == nullptr) {
    return RESULT_FAILED;
  }
  const CommandId command = message->getCommandId();
  // Read before the command is known. The two variable cases do not use it and read a GlobalPoolId
  // from the message instead.
  const Sid sid = HkMessage::readSid(message);
  switch (command) {
    case HkMessage::HK_ENABLE_PERIODIC:
    case HkMessage::HK_DISABLE_PERIODIC:
    case HkMessage::HK_ENABLE_PERIODIC_DIAG:
    case HkMessage::HK_DISABLE_PERIODIC_DIAG: {
      bool enable =
          command == HkMessage::HK_ENABLE_PERIODIC || command == HkMessage::HK_ENABLE_PERIODIC_DIAG;
      // Four commands share this case, so two flags are derived from the id.
      // HK_DISABLE_PERIODIC_DIAG, for example, gives enable false and isDiagnostics true.
      bool isDiagnostics = command == HkMessage::HK_ENABLE_PERIODIC_DIAG ||
                           command == HkMessage::HK_DISABLE_PERIODIC_DIAG;
      ReturnCode result = togglePeriodicGeneration(sid, enable, isDiagnostics);
      if (result == RESULT_OK) {
        CommandMessage reply;
        HkMessage::setRequestSuccess(&reply, sid);
        sendHkReply(reply);
        return RESULT_OK;
      }
      if (result == HK_WRONG_PACKET_TYPE) {
        printWarningOrError(MessageLevel::WARNING, "handleHousekeepingMessage", result);
      }
      return answerFailure(sid, result);
    }
    case HkMessage::HK_REPORT_STRUCTURE:
    case HkMessage::HK_REPORT_STRUCTURE_DIAG: {
      ReturnCode result =
          generateSetStructurePacket(sid, command == HkMessage::HK_REPORT_STRUCTURE_DIAG);
      // No success reply is sent here, since the structure report is itself the answer. The same
      // holds for the one-shot reports below.
      if (result == RESULT_OK) {
        return RESULT_OK;
      }
      if (result == HK_WRONG_PACKET_TYPE) {
        printWarningOrError(MessageLevel::WARNING, "handleHousekeepingMessage", result);
      }
      return answerFailure(sid, result);
    }
    case HkMessage::HK_GENERATE_ONE_REPORT:
    case HkMessage::HK_GENERATE_ONE_DIAG_REPORT: {
      LocalPoolDataSetBase* set = owner != nullptr ? owner->getDataSetHandle(sid) : nullptr;
      if (set == nullptr) {
        // Answered like every other request for an unknown set: an owner without a fallback
        // answer (the internal error reporter) would leave the ground's command open otherwise.
        printWarningOrError(MessageLevel::WARNING, "handleHousekeepingMessage",
                            HK_DATASET_NOT_FOUND);
        return answerFailure(sid, HK_DATASET_NOT_FOUND);
      }
      bool isDiagnostics = command == HkMessage::HK_GENERATE_ONE_DIAG_REPORT;
      if (set->isDiagnosticSet() != isDiagnostics) {
        printWarningOrError(MessageLevel::WARNING, "handleHousekeepingMessage",
                            HK_WRONG_PACKET_TYPE);
        return answerFailure(sid, HK_WRONG_PACKET_TYPE);
      }
      ReturnCode result = generateHousekeepingPacket(sid, set, true);
      if (result == RESULT_OK) {
        return RESULT_OK;
      }
      // If no destination queue is set, generation fails with HK_NO_QUEUE_OR_DESTINATION, the
      // failure reply cannot be sent either, and that code is returned to the owner.
      return answerFailure(sid, result);
    }
    case HkMessage::HK_CHANGE_INTERVAL:
    case HkMessage::HK_CHANGE_INTERVAL_DIAG: {
      float newInterval = 0;
      HkMessage::readIntervalChange(message, &newInterval);
      ReturnCode result =
          changeCollectionInterval(sid, newInterval, command == HkMessage::HK_CHANGE_INTERVAL_DIAG);
      if (result != RESULT_OK) {
        return answerFailure(sid, result);
      }
      CommandMessage reply;
      HkMessage::setRequestSuccess(&reply, sid);
      sendHkReply(reply);
      return RESULT_OK;
    }
    case HkMessage::HK_SET_CHANGED:
      if (owner != nullptr) {
        // A plain change notice carries no stored content, so the owner gets INVALID_STORE_ID and
        // no clear flag: there is nothing to release.
        owner->handleChangedDataset(sid, INVALID_STORE_ID, nullptr);
      }
      return RESULT_OK;
    case HkMessage::HK_VARIABLE_CHANGED:
      if (owner != nullptr) {
        owner->handleVariableChange(HkMessage::readGlobalPoolId(message), INVALID_STORE_ID,
                                    nullptr);
      }
      return RESULT_OK;
    case HkMessage::HK_SET_SNAPSHOT: {
      // A snapshot message refers to a store element that somebody must release. The default true
      // does it here after the owner's handler returns, also when there is no owner; a handler
      // that wants to keep the content sets the flag to false and takes over that duty.
      bool clearMessage = true;
      if (owner != nullptr) {
        owner->handleChangedDataset(sid, HkMessage::readStoreId(message), &clearMessage);
      }
      if (clearMessage) {
        HkMessage::clearHkCommand(message);
      }
      return RESULT_OK;
    }
    case HkMessage::HK_VARIABLE_SNAPSHOT: {
      bool clearMessage = true;
      if (owner != nullptr) {
        owner->handleVariableChange(HkMessage::readGlobalPoolId(message),
                                    HkMessage::readStoreId(message), &clearMessage);
      }
      // Same rule as for set snapshots: the message is cleared only after the handler had its
      // chance to read or keep the element.
      if (clearMessage) {
        HkMessage::clearHkCommand(message);
      }
      return RESULT_OK;
    }
    default:
      return CommandMessage::COMMAND_UNKNOWN;
  }
}
