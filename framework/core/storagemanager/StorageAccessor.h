#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/serialize/ByteOrder.h"
#include "framework/core/storagemanager/StoreId.h"

class StorageManagerIF;
class LocalPool;
class SerializeIF;

// Scoped read access to one store element. Once bound to a store it deletes the element when
// destroyed, unless keepInStore was called. Only movable: the moved-from accessor loses its
// store, so exactly one accessor deletes the element.
class ConstStorageAccessor {
 public:
  explicit ConstStorageAccessor(StoreId storeId);
  ConstStorageAccessor(StoreId storeId, StorageManagerIF* store);
  virtual ~ConstStorageAccessor();

  ConstStorageAccessor(const ConstStorageAccessor&) = delete;
  ConstStorageAccessor& operator=(const ConstStorageAccessor&) = delete;
  ConstStorageAccessor(ConstStorageAccessor&& other) noexcept;
  // Releases the element held so far (deleting it unless kept), then takes over the other's.
  ConstStorageAccessor& operator=(ConstStorageAccessor&& other) noexcept;

  // Copies the element into buffer when it holds the element's bytes.
  virtual ReturnCode copyDataTo(uint8_t* buffer, size_t maxSize);

  const uint8_t* getConstPointer() const { return constDataPointer; }
  size_t getElementSize() const;
  StoreId getId() const { return storeId; }
  void keepInStore() { deleteData = false; }
  // The element now belongs to the message that carries it: call after a successful send.
  StoreId handOver() {
    deleteData = false;
    return storeId;
  }
  // True while this accessor still deletes its element at the end.
  bool ownsElement() const { return deleteData && store != nullptr; }
  void bindStore(StorageManagerIF* store);

 protected:
  friend class LocalPool;

  void release();
  ReturnCode copyFrom(const uint8_t* source, uint8_t* buffer, size_t maxSize) const;

  const uint8_t* constDataPointer = nullptr;
  StoreId storeId;
  size_t size_ = 0;
  StorageManagerIF* store = nullptr;
  bool deleteData = true;
  bool initialized = false;
};

// Scoped read and write access to one store element. A reservation is one too: a new element
// that is deleted again unless it was handed over in a message.
class StorageAccessor : public ConstStorageAccessor {
 public:
  // Reserves a new element of size bytes; on failure the accessor owns nothing.
  static std::pair<ReturnCode, StorageAccessor> reserve(StorageManagerIF* store, size_t size,
                                                        bool ignoreFault = false);
  // Reserves an element of the object's serialised length and serialises it there; on any
  // failure nothing stays in the store.
  static std::pair<ReturnCode, StorageAccessor> serializeInto(StorageManagerIF* store,
                                                              const SerializeIF& object,
                                                              ByteOrder order);

  explicit StorageAccessor(StoreId storeId);
  StorageAccessor(StoreId storeId, StorageManagerIF* store);
  StorageAccessor(StorageAccessor&& other) noexcept;
  StorageAccessor& operator=(StorageAccessor&& other) noexcept;

  ReturnCode copyDataTo(uint8_t* buffer, size_t maxSize) override;
  uint8_t* getWritablePointer() const { return dataPointer; }

 private:
  friend class LocalPool;

  uint8_t* dataPointer = nullptr;
};
