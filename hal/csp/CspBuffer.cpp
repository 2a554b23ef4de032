/*
 * Keeps a fixed pool of packet buffers that are lent out and taken back under one lock.
 * csp_buffer_init builds it once; until then csp_buffer_get gives null and the size and free count
 * are 0. The holder of a packet must give it back with csp_buffer_free, after which the slot can
 * go to the next caller.
 */
#include <cstring>
#include <mutex>
#include <new>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/csp/CspInternal.h"

namespace {

constexpr int MAX_BUFFERS = 64;
constexpr int MAX_DATA_SIZE = 2048;

struct Slot {
  csp_packet_t packet;
  bool taken = false;
};

// Built once by csp_buffer_init and never released: the pool is the layer's only memory.
std::mutex poolLock;
Slot* slots = nullptr;
int slotCount = 0;
size_t dataSize = 0;

// Accepts only the exact start of a slot, which is also the address of its packet as the first
// member. An offset of 2 * sizeof(Slot) gives slot 2; one byte more leaves a remainder and gives
// null. The caller holds poolLock.
Slot* slotOf(const void* pointer) {
  if (slots == nullptr || pointer == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(pointer);
  const auto* first = reinterpret_cast<const uint8_t*>(slots);
  const auto* end = reinterpret_cast<const uint8_t*>(slots + slotCount);
  if (bytes < first || bytes >= end) return nullptr;
  const size_t offset = static_cast<size_t>(bytes - first);
  if (offset % sizeof(Slot) != 0) return nullptr;
  return slots + offset / sizeof(Slot);
}

}  // namespace

namespace csp::detail {

size_t bufferDataSize() {
  std::lock_guard<std::mutex> guard(poolLock);
  return dataSize;
}

}  // namespace csp::detail

int csp_buffer_init(int count, int size) {
  std::lock_guard<std::mutex> guard(poolLock);
  // A repeated call succeeds and leaves the first pool as it is, whatever sizes it asks for.
  if (slots != nullptr) return CSP_ERR_NONE;
  if (count <= 0 || count > MAX_BUFFERS || size <= 0 || size > MAX_DATA_SIZE) {
    return CSP_ERR_INVAL;
  }
  // The spare bytes lie beyond the size told to callers; CspCan stores a received CRC there, so
  // BUFFER_SPARE must cover it.
  const size_t room = static_cast<size_t>(size) + csp::detail::BUFFER_SPARE;
  auto* data = new (std::nothrow) uint8_t[room * static_cast<size_t>(count)]();
  auto* built = new (std::nothrow) Slot[count];
  if (data == nullptr || built == nullptr) {
    // Either allocation may have failed alone; delete[] on null does nothing, and slots stays
    // null, so a later call can try again.
    delete[] data;
    delete[] built;
    return CSP_ERR_NOMEM;
  }
  for (int i = 0; i < count; i++) {
    built[i].packet.data = data + room * static_cast<size_t>(i);
  }
  dataSize = static_cast<size_t>(size);
  slotCount = count;
  slots = built;
  return CSP_ERR_NONE;
}

csp_packet_t* csp_buffer_get(size_t size) {
  std::lock_guard<std::mutex> guard(poolLock);
  // The size is only checked, not recorded, and the old data bytes are not cleared.
  if (slots == nullptr || size > dataSize) return nullptr;
  for (int i = 0; i < slotCount; i++) {
    if (!slots[i].taken) {
      slots[i].taken = true;
      slots[i].packet.length = 0;
      slots[i].packet.id = csp_id_t{};
      return &slots[i].packet;
    }
  }
  return nullptr;
}

void csp_buffer_free(void* packet) {
  if (packet == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(poolLock);
    Slot* slot = slotOf(packet);
    if (slot != nullptr && slot->taken) {
      slot->taken = false;
      return;
    }
  }
  // A double free or a pointer the pool never gave out: refused, so no buffer is handed out
  // twice.
  csp::detail::reportDrop(csp::detail::counters().badFrees, "a free of a buffer not taken");
}

int csp_buffer_remaining() {
  std::lock_guard<std::mutex> guard(poolLock);
  int free = 0;
  for (int i = 0; i < slotCount; i++) {
    if (!slots[i].taken) free++;
  }
  return free;
}

int csp_buffer_data_size() { return static_cast<int>(csp::detail::bufferDataSize()); }

namespace csp::detail {

// True when the pointer is a buffer the caller holds now.
bool bufferTaken(const csp_packet_t* packet) {
  std::lock_guard<std::mutex> guard(poolLock);
  Slot* slot = slotOf(packet);
  return slot != nullptr && slot->taken;
}

}  // namespace csp::detail
