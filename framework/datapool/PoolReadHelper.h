#pragma once

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/ReadCommitIF.h"

// Reads a set or variable for the length of a scope and commits it at the end. A read that
// failed (for example a lock time-out while the owner writes) is abandoned instead: its local
// copies hold defaults, never newer than the owner's data. The user touches the values only when
// getReadResult() is RESULT_OK.
class PoolReadHelper {
 public:
  explicit PoolReadHelper(ReadCommitIF* readObject, LockWaitMode mode = LockWaitMode::WAIT_TIMEOUT,
                          uint32_t timeoutMs = localpool::DEFAULT_LOCK_TIMEOUT_MS)
      : readObject(readObject), timeoutMs(timeoutMs) {
    if (readObject != nullptr) {
      readResult = readObject->read(mode, timeoutMs);
      if (readResult != RESULT_OK) {
        errorStream << "PoolReadHelper: Read failed!" << std::endl;
      }
    }
  }

  ~PoolReadHelper() {
    if (readObject == nullptr) {
      return;
    }
    if (readResult == RESULT_OK) {
      readObject->commit(LockWaitMode::WAIT_TIMEOUT, timeoutMs);
    } else {
      readObject->abandonRead();
    }
  }

  PoolReadHelper(const PoolReadHelper&) = delete;
  PoolReadHelper& operator=(const PoolReadHelper&) = delete;

  // RESULT_FAILED when no object was given.
  ReturnCode getReadResult() const { return readResult; }

 private:
  ReadCommitIF* readObject;
  ReturnCode readResult = RESULT_FAILED;
  uint32_t timeoutMs;
};
