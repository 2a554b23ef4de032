/*
 * One worker thread ticks the nodes, sends what is due, then sleeps in the port's receive() and
 * offers each frame that arrives to every node. send() only fills a slot of the pending table, and
 * flushDue() later turns slots into frames, so a node may call it from onTick() or onPacket().
 * pendingLock guards the table, while txLock guards the packet id and keeps one caller's frames
 * together on the port. Nodes are added before start().
 */
#include "sim/csp/CspNodeHost.h"

#include <time.h>

namespace sim {

CspNodeHost::CspNodeHost(CanPortIF* port_) : port(port_) {}

CspNodeHost::~CspNodeHost() { stop(); }

bool CspNodeHost::add(SimCspNode& node) {
  // The worker walks nodes without a lock, so the list must not change once the thread exists.
  if (nodeCount >= MAX_NODES || worker.joinable()) return false;
  nodes[nodeCount++] = &node;
  return true;
}

void CspNodeHost::start() {
  if (port == nullptr || worker.joinable()) return;
  stopping = false;
  worker = std::thread([this] { run(); });
}

void CspNodeHost::stop() {
  // Set before the wake-up, so that run() sees it as soon as receive() returns.
  stopping = true;
  if (worker.joinable()) {
    port->wake();
    worker.join();
  }
}

uint64_t CspNodeHost::nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000ULL +
         static_cast<uint64_t>(now.tv_nsec) / 1000000ULL;
}

// The worker itself needs no wake-up: run() reaches flushDue() again before it next sleeps.
bool CspNodeHost::send(const NodePacket& packet, uint32_t delayMs) {
  std::lock_guard<std::mutex> guard(pendingLock);
  for (auto& slot : pending) {
    if (!slot.used) {
      slot.used = true;
      slot.dueMs = nowMs() + delayMs;
      slot.order = nextOrder++;
      slot.packet = packet;
      // A packet queued from another thread may fall due before the host's next wake-up.
      if (worker.joinable() && std::this_thread::get_id() != worker.get_id()) port->wake();
      return true;
    }
  }
  return false;
}

bool CspNodeHost::sendFrames(const CanFrame* frames, size_t count) {
  if (port == nullptr) return false;
  // Held over the whole list, so frames of two callers do not mix. A failed send ends the list,
  // with the earlier frames already out.
  std::lock_guard<std::mutex> guard(txLock);
  for (size_t i = 0; i < count; i++) {
    if (!port->send(frames[i])) return false;
  }
  return true;
}

// Takes one due packet per round and scans again, lowest order first. The frames go out after both
// locks are released, so a slow port does not block send(). The returned time comes from the last
// scan, which found nothing due.
uint64_t CspNodeHost::flushDue() {
  for (;;) {
    nodecodec::FrameList frames;
    bool found = false;
    uint64_t nextDue = UINT64_MAX;
    {
      std::lock_guard<std::mutex> guard(pendingLock);
      const uint64_t now = nowMs();
      Pending* first = nullptr;
      for (auto& slot : pending) {
        if (!slot.used) continue;
        if (slot.dueMs <= now) {
          if (first == nullptr || slot.order < first->order) first = &slot;
        } else if (slot.dueMs < nextDue) {
          nextDue = slot.dueMs;
        }
      }
      if (first != nullptr) {
        std::lock_guard<std::mutex> tx(txLock);
        nodecodec::encode(first->packet, nextPacketId, frames);
        // The id has ten bits: after 1023 comes 1024 & 0x3FF = 0.
        nextPacketId = static_cast<uint16_t>((nextPacketId + 1) & 0x3FF);
        first->used = false;
        found = true;
      }
    }
    if (!found) return nextDue;
    sendFrames(frames.frames, frames.count);
  }
}

void CspNodeHost::run() {
  while (!stopping) {
    uint64_t wakeAt = UINT64_MAX;
    const uint64_t now = nowMs();
    for (size_t i = 0; i < nodeCount; i++) {
      const uint64_t tick = nodes[i]->onTick(now, *this);
      if (tick < wakeAt) wakeAt = tick;
    }
    const uint64_t due = flushDue();
    if (due < wakeAt) wakeAt = due;
    // Read again because ticks and sending took time. With wakeAt 1500 and later 1200 the wait is
    // 300 ms; a very distant time is cut to WAIT_FOREVER - 1 so that it stays a finite wait.
    const uint64_t later = nowMs();
    const uint32_t wait = wakeAt == UINT64_MAX ? CanPortIF::WAIT_FOREVER
                          : wakeAt <= later    ? 0
                          : wakeAt - later >= CanPortIF::WAIT_FOREVER
                              ? CanPortIF::WAIT_FOREVER - 1
                              : static_cast<uint32_t>(wakeAt - later);
    if (wait == 0) continue;
    CanFrame frame;
    const CanPortIF::Receive got = port->receive(frame, wait);
    passCount++;
    if (got != CanPortIF::Receive::FRAME) continue;
    for (size_t i = 0; i < nodeCount; i++) {
      NodePacket packet;
      if (nodes[i]->reassembler.feed(frame, packet) == NodeReassembler::Step::PACKET) {
        nodes[i]->onPacket(packet, *this);
      }
    }
  }
}

// A request from node 10 port 40 to node 5 port 7 gives a head from node 5 port 7 to node 10 port
// 40. Length stays 0 until the caller fills in data.
NodePacket replyTo(const NodePacket& request) {
  NodePacket reply;
  reply.priority = request.priority;
  reply.source = request.destination;
  reply.destination = request.source;
  reply.sourcePort = request.destinationPort;
  reply.destinationPort = request.sourcePort;
  reply.crc = request.crc;
  return reply;
}

void EchoNode::onPacket(const NodePacket& request, CspNodeHost& host) {
  NodePacket reply = replyTo(request);
  reply.length = request.length;
  for (size_t i = 0; i < request.length; i++) reply.data[i] = request.data[i];
  host.send(reply);
}

}  // namespace sim
