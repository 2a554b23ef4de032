/*
 * Lets a test play the object that owns a local data pool. Entries made by addEntry wait in a list
 * until initializeLocalPoolEntries puts their pointers into the manager's map, so they must be
 * added before initPool runs. Messages reach the manager from the owner's queue, one for each call
 * of handleOneMessage. Data sets and pool objects are kept as plain pointers, so the test has to
 * keep them alive while the manager may look them up.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/LocalPoolDataSetBase.h"
#include "framework/datapool/LocalPoolObjectBase.h"
#include "framework/datapool/PoolEntry.h"

namespace testpool {

// A pool owner for tests: entries are declared before the pool is initialised and belong to the
// owner; sets and pool objects are looked up from what the test registered.
class TestPoolOwner : public SystemObject, public HasLocalDataPoolIF {
 public:
  // Members are initialised in declaration order: the queue exists before the manager receives it,
  // while periodMs gets its value after the manager has been built.
  explicit TestPoolOwner(ObjectId id, uint32_t periodMs = 400, uint32_t queueDepth = 20)
      : SystemObject(id),
        queue(QueueFactory::singleton()->newMessageQueue(queueDepth)),
        poolManager(this, queue),
        periodMs(periodMs) {}
  ~TestPoolOwner() override { QueueFactory::singleton()->destroyMessageQueue(queue); }

  // The returned pointer stays valid as long as this owner lives: the vector may move its
  // unique_ptrs when it grows, but not the entries they point to.
  template <typename T>
  PoolEntry<T>* addEntry(LocalPoolId id, std::initializer_list<T> values, bool valid = false) {
    auto entry = std::make_unique<PoolEntry<T>>(values, valid);
    // Taken before the move below, which leaves the local unique_ptr empty.
    PoolEntry<T>* raw = entry.get();
    pending.emplace_back(id, raw);
    entries.push_back(std::move(entry));
    return raw;
  }

  // Runs the owner's pool initialisation once, as the owner's task would.
  ReturnCode initPool() { return poolManager.initializeHousekeepingPoolEntriesOnce(5); }

  // Takes one message from the owner's queue and offers it to the manager, as the owner's cycle
  // would; QUEUE_EMPTY when nothing waited.
  ReturnCode handleOneMessage() {
    CommandMessage message;
    ReturnCode result = queue->receiveMessage(&message);
    if (result != RESULT_OK) {
      return result;
    }
    return poolManager.handleHousekeepingMessage(&message);
  }

  // Keyed by the raw set id, so registering a second set with the same id replaces the first.
  void addSet(LocalPoolDataSetBase* set) { sets[set->getSetSid().raw()] = set; }
  void addPoolObject(LocalPoolObjectBase* object) {
    poolObjects[object->getLocalPoolId()] = object;
  }

  ObjectId getOwnerId() const override { return getIdentifier(); }
  QueueId getCommandQueueId() const override { return queue->getQueueId(); }
  ReturnCode initializeLocalPoolEntries(LocalDataPool& map,
                                        LocalDataPoolManager& manager) override {
    // The counter lets a test see how often initialisation really reached the owner. The pending
    // list is not emptied, so a repeated call offers the same entries again.
    initializeCalls++;
    for (auto& [id, entry] : pending) {
      map.emplace(id, entry);
    }
    // A hook, if set, decides the result and initializeResult is ignored. Either way the pending
    // entries are already in the map, also when a failure is returned.
    return onInitialize ? onInitialize(map, manager) : initializeResult;
  }
  uint32_t getTaskPeriodMs() const override { return periodMs; }
  LocalDataPoolManager* getPoolManager() override { return &poolManager; }
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override {
    auto iter = sets.find(sid.raw());
    return iter == sets.end() ? nullptr : iter->second;
  }
  LocalPoolObjectBase* getPoolObjectHandle(LocalPoolId id) override {
    auto iter = poolObjects.find(id);
    return iter == poolObjects.end() ? nullptr : iter->second;
  }
  // Records the notification first, whatever happens to the message. With keepSnapshots set the
  // clear flag becomes false; otherwise, or when no flag was passed, the base class decides.
  void handleChangedDataset(Sid sid, StoreId storeId, bool* clearMessage) override {
    changedSets.push_back({sid, storeId});
    if (keepSnapshots && clearMessage != nullptr) {
      *clearMessage = false;
      return;
    }
    HasLocalDataPoolIF::handleChangedDataset(sid, storeId, clearMessage);
  }

  MessageQueueIF* queue;
  LocalDataPoolManager poolManager;
  uint32_t periodMs;
  int initializeCalls = 0;
  ReturnCode initializeResult = RESULT_OK;
  bool keepSnapshots = false;
  std::function<ReturnCode(LocalDataPool&, LocalDataPoolManager&)> onInitialize;
  std::vector<std::pair<Sid, StoreId>> changedSets;

 private:
  // Borrowed pointers; the objects belong to the entries vector below.
  std::vector<std::pair<LocalPoolId, PoolEntryIF*>> pending;
  std::vector<std::unique_ptr<PoolEntryIF>> entries;
  std::map<uint64_t, LocalPoolDataSetBase*> sets;
  std::map<LocalPoolId, LocalPoolObjectBase*> poolObjects;
};

}  // namespace testpool
