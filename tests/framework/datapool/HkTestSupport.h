/*
 * Gives the housekeeping tests a destination for reports and a way to read it back: a service
 * object that owns its queue, a small store for report bodies and a helper for big-endian
 * expectations. Messages returned by a drain may still refer to store elements, so a test has to
 * consume or clear them before it checks that the store is empty.
 */
#pragma once

#include <cstring>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/datapool/AcceptsHkPacketsIF.h"
#include "framework/datapool/housekeeping/HkMessage.h"
#include "tests/support/StoreCounts.h"

namespace testpool {

// Stands in for PUS service 3: the queue where reports and request replies arrive.
class FakeHkService : public SystemObject, public AcceptsHkPacketsIF {
 public:
  explicit FakeHkService(uint32_t depth = 50)
      : SystemObject(objects::PUS_SERVICE_3_HOUSEKEEPING),
        queue(QueueFactory::singleton()->newMessageQueue(depth)) {}
  ~FakeHkService() override { QueueFactory::singleton()->destroyMessageQueue(queue); }
  QueueId getHkReportQueue() const override { return queue->getQueueId(); }

  std::vector<CommandMessage> drain() { return drainQueue(queue); }

  // Reads until receiveMessage returns something other than RESULT_OK; an empty queue gives an
  // empty vector.
  static std::vector<CommandMessage> drainQueue(MessageQueueIF* from) {
    std::vector<CommandMessage> messages;
    CommandMessage message;
    while (from->receiveMessage(&message) == RESULT_OK) {
      messages.push_back(message);
    }
    return messages;
  }

  MessageQueueIF* queue;
};

// An IPC store small enough to fill in a test.
inline PoolConfiguration testIpcConfig() {
  return PoolConfiguration{{40, 16}, {40, 64}, {10, 512}};
}

using testsupport::consume;

using testsupport::storeIsEmpty;

// For example, be32(0x44130001) gives 44 13 00 01.
inline std::vector<uint8_t> be32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

}  // namespace testpool
