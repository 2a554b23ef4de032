#include "sim/csp/CspNodeHost.h"

#include <time.h>

namespace sim {

CspNodeHost::CspNodeHost(CanPortIF* port_) : port(port_) {}

CspNodeHost::~CspNodeHost() { stop(); }

bool CspNodeHost::add(SimCspNode& node) {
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
  stopping = true;
  if (worker.joinable()) worker.join();
}

uint64_t CspNodeHost::nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000ULL +
         static_cast<uint64_t>(now.tv_nsec) / 1000000ULL;
}

bool CspNodeHost::send(const NodePacket& packet, uint32_t delayMs) {
  std::lock_guard<std::mutex> guard(pendingLock);
  for (auto& slot : pending) {
    if (!slot.used) {
      slot.used = true;
      slot.dueMs = nowMs() + delayMs;
      slot.order = nextOrder++;
      slot.packet = packet;
      return true;
    }
  }
  return false;
}

bool CspNodeHost::sendFrames(const CanFrame* frames, size_t count) {
  if (port == nullptr) return false;
  std::lock_guard<std::mutex> guard(txLock);
  for (size_t i = 0; i < count; i++) {
    if (!port->send(frames[i])) return false;
  }
  return true;
}

uint32_t CspNodeHost::flushDue() {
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
        nextPacketId = static_cast<uint16_t>((nextPacketId + 1) & 0x3FF);
        first->used = false;
        found = true;
      }
    }
    if (!found) {
      if (nextDue == UINT64_MAX) return 10;
      const uint64_t now = nowMs();
      return nextDue <= now ? 0 : static_cast<uint32_t>(nextDue - now < 10 ? nextDue - now : 10);
    }
    sendFrames(frames.frames, frames.count);
  }
}

void CspNodeHost::run() {
  while (!stopping) {
    const uint32_t wait = flushDue();
    CanFrame frame;
    if (port->receive(frame, wait) == CanPortIF::Receive::FRAME) {
      for (size_t i = 0; i < nodeCount; i++) {
        NodePacket packet;
        if (nodes[i]->reassembler.feed(frame, packet) == NodeReassembler::Step::PACKET) {
          nodes[i]->onPacket(packet, *this);
        }
      }
    }
    const uint64_t now = nowMs();
    for (size_t i = 0; i < nodeCount; i++) nodes[i]->onTick(now);
  }
}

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
