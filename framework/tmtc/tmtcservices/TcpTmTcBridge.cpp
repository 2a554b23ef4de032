/*
 * Moves telemetry ids from the reception queue into the downlink FIFO and raises an eventfd, so
 * that a thread polling it can fetch them with drainDownlink. The mutex guards the FIFO between
 * the two sides. The base class's sending and its packet limit per cycle play no part here,
 * because handleTm is replaced.
 */
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

ObjectId orDefault(ObjectId id, ObjectId fallback) { return id == NO_OBJECT ? fallback : id; }

}  // namespace

TcpTmTcBridge::TcpTmTcBridge(ObjectId objectId, ObjectId tcDestination, ObjectId tmStoreId,
                             ObjectId tcStoreId)
    : TmTcBridge(objectId, tcDestination, orDefault(tmStoreId, objects::TM_STORE),
                 orDefault(tcStoreId, objects::TC_STORE)) {
  mutex = MutexFactory::singleton()->newMutex();
  signalFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Without the eventfd the bridge still fills the FIFO, only nobody is woken.
  if (signalFd < 0) {
    printOsError("TcpTmTcBridge", "TcpTmTcBridge", "eventfd", 1);
  }
  registerCommConnect();
}

TcpTmTcBridge::~TcpTmTcBridge() {
  MutexFactory::singleton()->destroyMutex(mutex);
  if (signalFd >= 0) {
    close(signalFd);
  }
}

// Call this before drainDownlink, not after: an id added between the two would otherwise lose its
// signal and wait in the FIFO. Reading resets the counter, so three passes that each wrote 1 are
// cleared by one read.
void TcpTmTcBridge::drainSignal() {
  uint64_t count = 0;
  if (signalFd >= 0) {
    ssize_t got = read(signalFd, &count, sizeof(count));
    (void)got;
  }
}

ReturnCode TcpTmTcBridge::initialize() {
  ReturnCode result = TmTcBridge::initialize();
  if (result != RESULT_OK) {
    errorStream << "TcpTmTcBridge::initialize: TmTcBridge initialization failed!" << std::endl;
  }
  return result;
}

ReturnCode TcpTmTcBridge::handleTm() {
  MutexGuard guard(mutex, timeoutType, mutexTimeoutMs);
  // A busy lock is no error, as the next cycle tries again.
  if (guard.result() != RESULT_OK) {
    return RESULT_OK;
  }
  TmTcMessage message;
  bool added = false;
  while (tmTcReceptionQueue->receiveMessage(&message) == RESULT_OK) {
    if (storeDownlinkData(&message) != RESULT_OK) {
      // Without a FIFO the packet has nowhere to go; it must not stay in the store for ever.
      if (tmStore != nullptr) {
        tmStore->deleteData(message.getStoreId());
      }
      break;
    }
    added = true;
  }
  if (added && signalFd >= 0) {
    uint64_t one = 1;
    ssize_t written = write(signalFd, &one, sizeof(one));
    (void)written;
  }
  return RESULT_OK;
}

// Reports success without sending, since the bytes leave through drainDownlink.
ReturnCode TcpTmTcBridge::sendTm(const uint8_t* data, size_t dataLen) {
  (void)data;
  (void)dataLen;
  return RESULT_OK;
}
