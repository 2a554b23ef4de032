#pragma once

#include <cstdint>

#include "framework/core/ipc/Mutex.h"
#include "framework/datapool/MarkChangedIF.h"
#include "framework/datapool/PeriodicHkHelper.h"
#include "framework/datapool/PoolDataSetBase.h"
#include "framework/datapool/localPoolDefinitions.h"

class HasLocalDataPoolIF;
class LocalDataPoolManager;

// A dataset in one owner's local data pool, named by its Sid. Its passes take the owner's pool
// mutex; its serialisation appends one validity bit per variable.
class LocalPoolDataSetBase : public PoolDataSetBase, public MarkChangedIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  // Validity bytes fit the pool-id list's 8-bit count of variables.
  static constexpr size_t MAX_VALIDITY_BYTES = 32;

  // Binds the set to its owner; with periodic handling the set gets its periodic helper.
  LocalPoolDataSetBase(HasLocalDataPoolIF* hkOwner, SetId setId,
                       PoolVariableIF** registeredVariablesArray, uint32_t maxNumberOfVariables,
                       bool periodicHandling = true);
  // View of a set that another object owns.
  LocalPoolDataSetBase(Sid sid, PoolVariableIF** registeredVariablesArray,
                       uint32_t maxNumberOfVariables);
  ~LocalPoolDataSetBase() override;

  ReturnCode registerVariable(PoolVariableIF* variable) override;
  ReturnCode lockOwnerPool(LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                           uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS) override;
  ReturnCode unlockOwnerPool() override;
  bool isDataValid() const override { return valid; }
  void setDataValid(bool valid, bool setEntriesRecursively = false);

  void markChanged(bool changed) override { this->changed = changed; }
  bool wasChanged() const override { return changed; }

  Sid getSetSid() const { return sid; }
  void setDiagnosticSet(bool diagnostic) { this->diagnostic = diagnostic; }
  bool isDiagnosticSet() const { return diagnostic; }
  void enableReporting(bool enabled) { reportingEnabled = enabled; }
  bool isReportingEnabled() const { return reportingEnabled; }
  void appendValidityBytes(bool append) { withValidityBytes = append; }
  // Ignored for a set without periodic helper (a view).
  void setupPeriodicHelper(float collectionIntervalSeconds, uint32_t taskPeriodMs,
                           uint8_t nonDiagIntervalFactor);
  PeriodicHkHelper* getPeriodicHelper() { return periodicHelper; }
  const PeriodicHkHelper* getPeriodicHelper() const { return periodicHelper; }
  LocalDataPoolManager* getPoolManager() const { return poolManager; }

  ReturnCode serialize(uint8_t** cursor, size_t* written, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override;
  ReturnCode deserialize(const uint8_t** cursor, size_t* remaining, ByteOrder order) override;

  // The pool ids of the registered variables, optionally preceded by their count as one byte.
  ReturnCode serializeLocalPoolIds(uint8_t** cursor, size_t* written, size_t maxSize,
                                   ByteOrder order, bool serializeFillCount = true) const;
  size_t localPoolIdsSize(bool serializeFillCount = true) const;

  virtual void printSet() {}

 protected:
  bool passAllowed() const override;
  // Marks what is still registered invalid and commits it when the set is destroyed while read,
  // then lets go of the variables. Runs once; a derived set that owns the variable array calls
  // it from its own destructor, while the array still exists.
  void teardown();

 private:
  size_t validityByteCount() const { return (static_cast<size_t>(fillCount) + 7) / 8; }

  Sid sid;
  MutexIF* mutexIfSingleDataCreator = nullptr;
  // The same mutex as its concrete type, whose uncontended lock is inline; none for another kind.
  Mutex* concreteMutex = nullptr;
  bool diagnostic = false;
  bool reportingEnabled = false;
  bool valid = false;
  bool changed = false;
  bool withValidityBytes = true;
  PeriodicHkHelper* periodicHelper = nullptr;
  LocalDataPoolManager* poolManager = nullptr;
};
