/*
 * Ties the lifetime of a store element to an accessor object. An accessor becomes active when it
 * is given a store, either in its constructor or through bindStore, and release deletes the
 * element when the accessor is destroyed or assigned over. Moving passes on the store pointer,
 * which serves as the mark of ownership. The static functions reserve and serializeInto build on
 * this: they return a bound accessor on success and an unbound one on failure.
 */
#include "framework/core/storagemanager/StorageAccessor.h"

#include <cstring>

#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

ConstStorageAccessor::ConstStorageAccessor(StoreId storeId) : storeId(storeId) {}

// A null store leaves the accessor uninitialized: copies fail and release has nothing to delete.
ConstStorageAccessor::ConstStorageAccessor(StoreId storeId, StorageManagerIF* store)
    : storeId(storeId), store(store), initialized(store != nullptr) {}

ConstStorageAccessor::~ConstStorageAccessor() { release(); }

ConstStorageAccessor::ConstStorageAccessor(ConstStorageAccessor&& other) noexcept
    : constDataPointer(other.constDataPointer),
      storeId(other.storeId),
      size_(other.size_),
      store(other.store),
      deleteData(other.deleteData),
      initialized(other.initialized) {
  // Clearing the store is enough to disarm the source, because release needs both the store and
  // deleteData.
  other.store = nullptr;
  other.initialized = false;
}

ConstStorageAccessor& ConstStorageAccessor::operator=(ConstStorageAccessor&& other) noexcept {
  if (this != &other) {
    // Has to come before the members are overwritten, or the id of the old element would be lost
    // and the element would stay in the store. The self-check above keeps an accessor from
    // deleting its own element here.
    release();
    constDataPointer = other.constDataPointer;
    storeId = other.storeId;
    size_ = other.size_;
    store = other.store;
    deleteData = other.deleteData;
    initialized = other.initialized;
    other.store = nullptr;
    other.initialized = false;
  }
  return *this;
}

void ConstStorageAccessor::release() {
  if (deleteData && store != nullptr) {
    store->deleteData(storeId);
  }
  // Makes a second call do nothing, so an element is not deleted twice.
  store = nullptr;
}

ReturnCode ConstStorageAccessor::copyFrom(const uint8_t* source, uint8_t* buffer,
                                          size_t maxSize) const {
  if (!initialized) {
    warningStream << "StorageAccessor: Not initialized!" << std::endl;
    return RESULT_FAILED;
  }
  // An element is copied whole or not at all: 12 bytes into a buffer of 16 copies 12, into a
  // buffer of 8 it fails and leaves the buffer untouched.
  if (size_ > maxSize) {
    errorStream << "StorageAccessor: Supplied buffer not large enough" << std::endl;
    return RESULT_FAILED;
  }
  // Tested before the pointers, so an empty element succeeds even with a null source or buffer.
  if (size_ == 0) {
    return RESULT_OK;
  }
  // Bound to a store, but the element was never found: nothing to copy from.
  if (source == nullptr || buffer == nullptr) {
    return RESULT_FAILED;
  }
  std::memcpy(buffer, source, size_);
  return RESULT_OK;
}

ReturnCode ConstStorageAccessor::copyDataTo(uint8_t* buffer, size_t maxSize) {
  return copyFrom(constDataPointer, buffer, maxSize);
}

// Without a store this only warns and still returns the recorded size, which is 0 if none was ever
// set.
size_t ConstStorageAccessor::getElementSize() const {
  if (!initialized) {
    warningStream << "StorageAccessor: Not initialized!" << std::endl;
  }
  return size_;
}

// From here on the accessor deletes the element at its end, unless keepInStore or handOver was
// called. The data pointers and the size are not set here.
void ConstStorageAccessor::bindStore(StorageManagerIF* newStore) {
  store = newStore;
  initialized = true;
}

StorageAccessor::StorageAccessor(StoreId storeId) : ConstStorageAccessor(storeId) {}

StorageAccessor::StorageAccessor(StoreId storeId, StorageManagerIF* store)
    : ConstStorageAccessor(storeId, store) {}

// The base move leaves dataPointer alone, so reading it from the source afterwards is valid.
StorageAccessor::StorageAccessor(StorageAccessor&& other) noexcept
    : ConstStorageAccessor(std::move(other)), dataPointer(other.dataPointer) {}

StorageAccessor& StorageAccessor::operator=(StorageAccessor&& other) noexcept {
  if (this != &other) {
    dataPointer = other.dataPointer;
    ConstStorageAccessor::operator=(std::move(other));
  }
  return *this;
}

ReturnCode StorageAccessor::copyDataTo(uint8_t* buffer, size_t maxSize) {
  return copyFrom(dataPointer, buffer, maxSize);
}

std::pair<ReturnCode, StorageAccessor> StorageAccessor::reserve(StorageManagerIF* store,
                                                                size_t size, bool ignoreFault) {
  StorageAccessor accessor(INVALID_STORE_ID);
  if (store == nullptr) {
    return {RESULT_FAILED, std::move(accessor)};
  }
  uint8_t* data = nullptr;
  ReturnCode result = store->reserveElement(&accessor.storeId, size, &data, ignoreFault);
  if (result != RESULT_OK) {
    return {result, std::move(accessor)};
  }
  // Bound only after the reservation succeeded. Bound earlier, a failed accessor would call
  // deleteData on an id it never received.
  accessor.bindStore(store);
  // Both pointers name the same bytes: the base class reads through the constant one, copyDataTo
  // and writers of this class use the other.
  accessor.constDataPointer = data;
  accessor.dataPointer = data;
  accessor.size_ = size;
  return {RESULT_OK, std::move(accessor)};
}

std::pair<ReturnCode, StorageAccessor> StorageAccessor::serializeInto(StorageManagerIF* store,
                                                                      const SerializeIF& object,
                                                                      ByteOrder order) {
  const size_t length = object.serializedLength();
  auto [result, accessor] = reserve(store, length);
  if (result != RESULT_OK) {
    return {result, std::move(accessor)};
  }
  // A copy, because serialize is given its address and may advance it, while the accessor must
  // keep pointing at the start of the element.
  uint8_t* cursor = accessor.dataPointer;
  size_t written = 0;
  result = object.serialize(&cursor, &written, length, order);
  if (result != RESULT_OK) {
    // Destroying the reservation frees the element.
    return {result, StorageAccessor(INVALID_STORE_ID)};
  }
  return {RESULT_OK, std::move(accessor)};
}
