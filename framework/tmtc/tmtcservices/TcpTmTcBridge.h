#pragma once

#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/tmtc/tmtcservices/TmTcBridge.h"

// Telemetry destination of the TM funnel for the TCP link: it only moves the arriving ids into
// the downlink FIFO; the TCP server empties it under the shared mutex.
class TcpTmTcBridge : public TmTcBridge {
 public:
  static constexpr uint32_t DEFAULT_MUTEX_TIMEOUT_MS = 20;

  TcpTmTcBridge(ObjectId objectId, ObjectId tcDestination, ObjectId tmStoreId = NO_OBJECT,
                ObjectId tcStoreId = NO_OBJECT);
  ~TcpTmTcBridge() override;

  ReturnCode initialize() override;

  StorageManagerIF* getTcStore() const { return tcStore; }
  // Readable (poll) once telemetry was added to the FIFO since the last drainSignal: the server
  // waits on it beside its socket, so telemetry leaves as soon as the bridge has it.
  int downlinkSignal() const { return signalFd; }
  void drainSignal();
  StorageManagerIF* getTmStore() const { return tmStore; }

  // Offers the waiting telemetry ids in order: send(id) returns true when the id may leave the
  // FIFO, false to end the pass with the id kept first. The FIFO lock is held only to look at
  // and to remove the first id, never while sending, so the bridge can always add; the bridge
  // never drops the id being sent, so the first id stays the same in between. False when the
  // lock was busy.
  template <typename Send>
  bool drainDownlink(Send&& send) {
    for (;;) {
      StoreId storeId = INVALID_STORE_ID;
      {
        MutexGuard guard(mutex, timeoutType, mutexTimeoutMs);
        if (guard.result() != RESULT_OK || tmFifo == nullptr) {
          return false;
        }
        if (tmFifo->empty()) {
          return true;
        }
        tmFifo->peek(&storeId);
        firstInFlight = true;
      }
      const bool sent = send(storeId);
      // Sent or not, the id's fate is decided: it must be settled, however long that waits (the
      // bridge holds the lock only to add ids).
      MutexGuard guard(mutex, LockWaitMode::WAIT_FOREVER);
      firstInFlight = false;
      if (!sent) {
        return true;
      }
      removeFirst();
    }
  }

 protected:
  // Moves every waiting id into the FIFO; when the mutex cannot be taken the ids stay queued.
  ReturnCode handleTm() override;
  ReturnCode sendTm(const uint8_t* data, size_t dataLen) override;

 private:
  LockWaitMode timeoutType = LockWaitMode::WAIT_TIMEOUT;
  uint32_t mutexTimeoutMs = DEFAULT_MUTEX_TIMEOUT_MS;
  MutexIF* mutex = nullptr;
  int signalFd = -1;
};
