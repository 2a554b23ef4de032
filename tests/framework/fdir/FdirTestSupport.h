/*
 * Small helpers for tests that use message queues and an IPC store: a pool layout, a way to empty
 * a queue and a way to store bytes.
 */
#pragma once

#include <cstring>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/storagemanager/PoolConfiguration.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "tests/support/StoreCounts.h"

namespace fdirtest {

// An IPC store small enough to fill in a test.
inline PoolConfiguration smallIpcConfig() { return PoolConfiguration{{8, 16}, {8, 64}, {2, 512}}; }

// Stops at the first result other than RESULT_OK, so an error ends the loop just as an empty queue
// does.
inline std::vector<CommandMessage> drain(MessageQueueIF* from) {
  std::vector<CommandMessage> messages;
  CommandMessage message;
  while (from->receiveMessage(&message) == RESULT_OK) {
    messages.push_back(message);
  }
  return messages;
}

using testsupport::storeIsEmpty;

using testsupport::consume;

// The return code of storeData is dropped; callers get just the id.
inline StoreId store(StorageManagerIF& ipc, const std::vector<uint8_t>& bytes) {
  StoreId id = INVALID_STORE_ID;
  ipc.storeData(&id, bytes.data(), bytes.size());
  return id;
}

}  // namespace fdirtest
