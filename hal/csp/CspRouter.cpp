#include <condition_variable>
#include <mutex>

#include "hal/csp/CspFraming.h"
#include "hal/csp/CspInternal.h"

namespace {

using csp::detail::counters;
using csp::detail::reportDrop;

constexpr size_t ROUTER_QUEUE_DEPTH = 32;

// The router thread never stops, so its queue is never destroyed: a condition variable torn
// down at exit under a waiting thread would block the exit.
struct RouterQueue {
  std::mutex lock;
  std::condition_variable queued;
  csp_packet_t* packets[ROUTER_QUEUE_DEPTH]{};
  size_t head = 0;
  size_t count = 0;
};
RouterQueue& routerQueue() {
  static RouterQueue* queue = new RouterQueue();
  return *queue;
}
bool routerRunning = false;
std::mutex startLock;

// Checks and strips the CRC; false (packet freed) when the packet must not be delivered.
bool accept(csp_packet_t* packet) {
  if ((packet->id.flags & csp::wire::FLAGS_UNSUPPORTED) != 0) {
    csp_buffer_free(packet);
    reportDrop(counters().unsupportedFlags, "a packet with RDP, XTEA or HMAC");
    return false;
  }
  if ((packet->id.flags & csp::wire::FLAG_CRC32) == 0) return true;
  if (packet->length < csp::wire::CRC_SIZE) {
    csp_buffer_free(packet);
    reportDrop(counters().crcErrors, "a packet too short for its CRC");
    return false;
  }
  const auto dataLength = static_cast<uint16_t>(packet->length - csp::wire::CRC_SIZE);
  if (csp::wire::crc32c(packet->data, dataLength) !=
      csp::wire::readBigEndian(packet->data + dataLength, csp::wire::CRC_SIZE)) {
    csp_buffer_free(packet);
    reportDrop(counters().crcErrors, "a packet with a CRC mismatch");
    return false;
  }
  packet->length = dataLength;
  return true;
}

void* routerTask(void*) {
  for (;;) {
    csp_packet_t* packet = nullptr;
    RouterQueue& q = routerQueue();
    {
      std::unique_lock<std::mutex> lock(q.lock);
      q.queued.wait(lock, [&q] { return q.count > 0; });
      packet = q.packets[q.head];
      q.head = (q.head + 1) % ROUTER_QUEUE_DEPTH;
      q.count--;
    }
    if (accept(packet)) csp::detail::deliver(packet);
  }
  return nullptr;
}

}  // namespace

namespace csp::detail {

void enqueueForRouter(csp_packet_t* packet) {
  RouterQueue& q = routerQueue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.count < ROUTER_QUEUE_DEPTH) {
      q.packets[(q.head + q.count) % ROUTER_QUEUE_DEPTH] = packet;
      q.count++;
      q.queued.notify_one();
      return;
    }
  }
  // The receive thread never waits: a full queue drops.
  csp_buffer_free(packet);
  reportDrop(counters().routerQueueFull, "a packet: router queue full");
}

}  // namespace csp::detail

int csp_route_start_task(unsigned int taskStackSize, unsigned int priority) {
  std::lock_guard<std::mutex> guard(startLock);
  if (routerRunning) return CSP_ERR_NONE;
  if (!csp::detail::startThread("RTE", taskStackSize, priority, &routerTask, nullptr)) {
    return CSP_ERR_NOMEM;
  }
  routerRunning = true;
  return CSP_ERR_NONE;
}
