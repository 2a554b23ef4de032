#pragma once

#include <cstdint>

#include "framework/core/ipc/Mutex.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/datapool/PoolCopy.h"
#include "framework/datapool/PoolDataSetIF.h"
#include "framework/datapool/PoolVariableIF.h"

// Registration and the locked read and commit passes over a set of pool variables. The derived
// class supplies the variable array; the set does not own the variables.
class PoolDataSetBase : public PoolDataSetIF, public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  PoolDataSetBase(PoolVariableIF** registeredVariablesArray, uint32_t maxFillCount);
  ~PoolDataSetBase() override = default;
  PoolDataSetBase(const PoolDataSetBase&) = delete;
  PoolDataSetBase& operator=(const PoolDataSetBase&) = delete;

  ReturnCode registerVariable(PoolVariableIF* variable) override;
  uint16_t getVariableCount() const override { return fillCount; }
  ReturnCode lockOwnerPool(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                           uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) override;
  ReturnCode unlockOwnerPool() override;
  ReturnCode read(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                  uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) override;
  ReturnCode commit(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                    uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) override;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override;
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

  bool isReadState() const { return state == State::WAS_READ; }
  void abandonRead() override { state = State::UNREAD; }
  PoolVariableIF* getVariable(uint16_t index) const {
    return index < fillCount ? registeredVariables[index] : nullptr;
  }
  // Drops a variable that is being destroyed, so no pass reaches it afterwards.
  void forgetVariable(PoolVariableIF* variable);

  // One variable's share of a planned pass, side by side with the others' in the set's own
  // storage: a pass reads these instead of going through each variable to its copy.
  struct PassStep {
    uint8_t* value;
    uint8_t* entryData;
    bool* entryValid;
    PoolCopy* copy;  // its flags and scalar read copy; its own read and commit for other sizes
  };

 protected:
  void setVariableArray(PoolVariableIF** array) { registeredVariables = array; }
  // Room for maxFillCount steps, owned by the derived set; without it a set makes no plan.
  void setPassSteps(PassStep* steps) { passSteps = steps; }
  // Whether a pass may reach the pool at all (a set without its owner's lock may not).
  virtual bool passAllowed() const { return true; }
  // A derived set whose owner lock is this concrete mutex (and whose passes it therefore allows)
  // names it here: the passes lock it inline instead of through lockOwnerPool.
  void setPassMutex(Mutex* mutex) { passMutex = mutex; }

  enum class State : uint8_t { UNREAD, WAS_READ };
  uint16_t fillCount = 0;
  State state = State::UNREAD;
  PoolVariableIF** registeredVariables = nullptr;
  uint32_t maxFillCount = 0;
  Mutex* passMutex = nullptr;

 private:
  // The pass plan: made after a pass in which every registered variable had a copy resolved in
  // one and the same map generation, with one step per variable. While no copy of the process
  // has changed since (a map filled again counts as a change of its copies), a pass runs the
  // steps one after the other, without looking at each variable's mode and resolution again;
  // otherwise it takes the general loop, which makes the plan anew.
  struct PassPlan {
    bool made = false;
    bool reads = false;    // every variable may be read
    bool commits = false;  // every variable may be committed
    // 1, 2, 4 or 8 when every copy is one scalar of that width with its read copy inline; 0
    // for any other mix.
    uint8_t scalarBytes = 0;
    uint32_t copyChanges = 0;
  };
  [[gnu::always_inline]] bool planCurrent() const {
    return plan.made && plan.copyChanges == PoolCopy::changes.load(std::memory_order_relaxed);
  }
  // A plan not made allows neither pass.
  [[gnu::always_inline]] bool planHolds(bool reading) const {
    return (reading ? plan.reads : plan.commits) &&
           plan.copyChanges == PoolCopy::changes.load(std::memory_order_relaxed);
  }
  void makePlan();
  void dropPlan() { plan = PassPlan{}; }
  // The general passes, out of the planned passes' way.
  [[gnu::noinline]] ReturnCode readEachVariable();
  [[gnu::noinline]] void commitEachVariable();
  [[gnu::noinline]] static ReturnCode readInWrongState();
  PassPlan plan;
  PassStep* passSteps = nullptr;

  bool passMayRun() const { return passMutex != nullptr || passAllowed(); }
  ReturnCode lockForPass(LockWaitMode mode, uint32_t timeoutMs) {
    return passMutex != nullptr ? passMutex->lock(mode, timeoutMs) : lockOwnerPool(mode, timeoutMs);
  }
  void unlockAfterPass() {
    if (passMutex != nullptr) {
      passMutex->unlock();
    } else {
      unlockOwnerPool();
    }
  }
  ReturnCode commitWithoutRead(LockWaitMode mode, uint32_t timeoutMs);
};
