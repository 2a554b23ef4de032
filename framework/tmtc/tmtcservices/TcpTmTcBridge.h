#pragma once

#include "framework/core/ipc/MutexIF.h"
#include "framework/tmtc/tmtcservices/TmTcBridge.h"

class TcpTmTcServer;

// Telemetry destination of the TM funnel for the TCP link: it only moves the arriving ids into
// the downlink FIFO; the TCP server empties it under the shared mutex.
class TcpTmTcBridge : public TmTcBridge {
  friend class TcpTmTcServer;

 public:
  static constexpr uint32_t DEFAULT_MUTEX_TIMEOUT_MS = 20;

  TcpTmTcBridge(ObjectId objectId, ObjectId tcDestination, ObjectId tmStoreId = NO_OBJECT,
                ObjectId tcStoreId = NO_OBJECT);
  ~TcpTmTcBridge() override;

  ReturnCode initialize() override;

 protected:
  // Moves every waiting id into the FIFO; when the mutex cannot be taken the ids stay queued.
  ReturnCode handleTm() override;
  ReturnCode sendTm(const uint8_t* data, size_t dataLen) override;

 private:
  LockWaitMode timeoutType = LockWaitMode::WAIT_TIMEOUT;
  uint32_t mutexTimeoutMs = DEFAULT_MUTEX_TIMEOUT_MS;
  MutexIF* mutex = nullptr;
};
