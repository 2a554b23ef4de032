/*
 * Supplies the stores and message receivers that telecommand and telemetry tests put around the
 * code they exercise. Each sink owns a queue from QueueFactory; senders reach it through its queue
 * id, and the test collects the messages with drain. Packet bytes lie in a store, and storeBytes
 * and readBytes move them in and out by store id.
 */
#include "tests/support/TmTcTestEnvironment.h"

#include <gtest/gtest.h>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"

namespace testsupport {

PoolConfiguration tcStoreLayout() {
  return {{300, 16}, {300, 32}, {200, 64}, {200, 128}, {100, 1024}, {10, 2048}};
}

// Differs from the telecommand layout only in the 64 and 128 pools, which have 100 elements
// instead of 200.
PoolConfiguration tmStoreLayout() {
  return {{300, 16}, {300, 32}, {100, 64}, {100, 128}, {100, 1024}, {10, 2048}};
}

CountedStore::CountedStore(ObjectId id, const PoolConfiguration& config)
    : PoolManager(id, config), layout(config) {}

// Asks for every possible slot in turn, so the layout kept here must be the one the PoolManager
// was built with.
size_t CountedStore::usedElements() {
  size_t used = 0;
  for (size_t pool = 0; pool < layout.size(); pool++) {
    for (uint16_t element = 0; element < layout[pool].numberOfElements; element++) {
      if (hasEntry(storeid::make(static_cast<uint16_t>(pool), element))) {
        used++;
      }
    }
  }
  return used;
}

VerificationSink::VerificationSink(ObjectId id, uint32_t depth)
    : SystemObject(id), queue(QueueFactory::singleton()->newMessageQueue(depth)) {}

VerificationSink::~VerificationSink() { QueueFactory::singleton()->destroyMessageQueue(queue); }

QueueId VerificationSink::getVerificationQueue() { return queue->getQueueId(); }

std::vector<PusVerificationMessage> VerificationSink::drain() {
  std::vector<PusVerificationMessage> out;
  PusVerificationMessage message;
  // One message object is reused, and each push_back copies it before the next receive overwrites
  // it.
  while (queue->receiveMessage(&message) == RESULT_OK) {
    out.push_back(message);
  }
  return out;
}

TcSink::TcSink(ObjectId id, uint32_t routingKey, uint32_t depth)
    : SystemObject(id),
      routingKey(routingKey),
      queue(QueueFactory::singleton()->newMessageQueue(depth)) {}

TcSink::~TcSink() { QueueFactory::singleton()->destroyMessageQueue(queue); }

QueueId TcSink::getTcQueueId() const { return queue->getQueueId(); }

// Only the ids are taken out; the store elements they name are not deleted here.
std::vector<StoreId> TcSink::drain() {
  std::vector<StoreId> out;
  TmTcMessage message;
  while (queue->receiveMessage(&message) == RESULT_OK) {
    out.push_back(message.getStoreId());
  }
  return out;
}

void initializeObjects() {
  // The objects exist already; the factory has nothing left to build.
  ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
  ObjectManager::singleton()->initialize();
}

// A failed EXPECT_EQ does not stop the test, so the caller still gets an id back and carries on.
StoreId storeBytes(StorageManagerIF& store, const Bytes& bytes) {
  StoreId id = INVALID_STORE_ID;
  EXPECT_EQ(store.storeData(&id, bytes.data(), bytes.size(), false), RESULT_OK);
  return id;
}

// Returns a copy and leaves the element in the store. A stored element of size zero also reads as
// empty.
Bytes readBytes(StorageManagerIF& store, StoreId id) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (store.readData(id, &data, &size) != RESULT_OK || data == nullptr) {
    return {};
  }
  return Bytes(data, data + size);
}

}  // namespace testsupport
