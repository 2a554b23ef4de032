#pragma once

// Real pieces around the telecommand and telemetry road for tests: the TC and TM stores with
// the system's pool layout, a counting internal error reporter, a verification message sink
// standing in for service 1 and telecommand sinks standing in for PUS services. Tests build what
// they need and call ObjectManager::singleton()->initialize() (each test runs in its own
// process, so the object manager starts empty).

#include <atomic>
#include <memory>
#include <vector>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolConfiguration.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/tmtc/tcdistribution/AcceptsTelecommandsIF.h"
#include "framework/tmtc/verification/PusVerificationMessage.h"
#include "tests/support/PusTestCodec.h"

namespace testsupport {

class CountingErrorReporter : public SystemObject, public InternalErrorReporterIF {
 public:
  CountingErrorReporter() : SystemObject(objects::INTERNAL_ERROR_REPORTER) {}
  void reportQueueSendFailure() override { queueSendFailures++; }
  void reportLostTm() override { lostTm++; }
  void reportStoreFull() override { storeFull++; }
  std::atomic<uint32_t> queueSendFailures{0};
  std::atomic<uint32_t> lostTm{0};
  std::atomic<uint32_t> storeFull{0};
};

PoolConfiguration tcStoreLayout();
PoolConfiguration tmStoreLayout();

// A store that can tell how many of its elements are in use.
class CountedStore : public PoolManager {
 public:
  CountedStore(ObjectId id, const PoolConfiguration& config);
  size_t usedElements();

 private:
  PoolConfiguration layout;
};

// Stands in for service 1: takes the verification messages.
class VerificationSink : public SystemObject, public AcceptsVerifyMessageIF {
 public:
  explicit VerificationSink(ObjectId id = objects::PUS_SERVICE_1_VERIFICATION, uint32_t depth = 64);
  ~VerificationSink() override;
  QueueId getVerificationQueue() override;
  // Every message waiting now, oldest first.
  std::vector<PusVerificationMessage> drain();

 private:
  MessageQueueIF* queue;
};

// Stands in for a PUS service (routing key = service type) or any other telecommand receiver.
class TcSink : public SystemObject, public AcceptsTelecommandsIF {
 public:
  TcSink(ObjectId id, uint32_t routingKey, uint32_t depth = 16);
  ~TcSink() override;
  uint32_t getRoutingKey() const override { return routingKey; }
  QueueId getTcQueueId() const override;
  // Store ids of every message waiting now, oldest first.
  std::vector<StoreId> drain();
  MessageQueueIF& getQueue() { return *queue; }

 private:
  uint32_t routingKey;
  MessageQueueIF* queue;
};

// Runs the object manager's two initialisation phases over the objects built so far.
void initializeObjects();

// Puts bytes into a store; returns the id (fails the test on error).
StoreId storeBytes(StorageManagerIF& store, const Bytes& bytes);
// Reads the element back (empty when it is not there).
Bytes readBytes(StorageManagerIF& store, StoreId id);

}  // namespace testsupport
