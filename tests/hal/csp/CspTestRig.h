/*
 * Helpers for tests that face the CSP stack from both sides of a simulated CAN bus. A RawNode
 * holds its own port on the bus, so a test can watch the stack's frames singly or joined into
 * packets and put hand-made frames in front of it. packetFrom() and pattern() prepare such input,
 * while sendOn() goes through the stack's own API. Receiving is polled in short slices up to a
 * deadline.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "hal/csp/CspCounters.h"
#include "hal/csp/csp.h"
#include "platform/SimCanBus.h"
#include "sim/csp/CspNodeCodec.h"
#include "sim/csp/CspNodeHost.h"
#include "tests/support/CspTestStack.h"

namespace csptest {

constexpr uint8_t OWN = 1;

inline void startStack() { ASSERT_TRUE(testsupport::startCspStack()); }

inline platform::SimCanBus& bus() { return *platform::SimCanBus::named("can0"); }

using testsupport::eventually;

// A raw port on the bus: what the stack sends, frame by frame, and frames sent as they stand.
class RawNode {
 public:
  RawNode() : port(bus().attach()) {}

  // Returns early once `count` frames are in, else whatever came before the deadline, so callers
  // must check the size.
  std::vector<CanFrame> collect(size_t count, int timeoutMs = 1000) {
    std::vector<CanFrame> frames;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (frames.size() < count && std::chrono::steady_clock::now() < end) {
      CanFrame frame;
      if (port->receive(frame, 10) == CanPortIF::Receive::FRAME) frames.push_back(frame);
    }
    return frames;
  }

  // Joins what the stack sends to `address` into one packet.
  bool receivePacket(uint8_t address, sim::NodePacket& out, int timeoutMs = 1000) {
    // The joiner lives for this call only: frames of a packet taken off the port earlier are lost
    // to it.
    sim::NodeReassembler joiner(address);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      CanFrame frame;
      if (port->receive(frame, 10) != CanPortIF::Receive::FRAME) continue;
      if (joiner.feed(frame, out) == sim::NodeReassembler::Step::PACKET) return true;
    }
    return false;
  }

  void sendFrames(const std::vector<CanFrame>& frames) {
    // A failed ASSERT leaves only this function; the rest of the frames stay unsent and the caller
    // runs on.
    for (const auto& frame : frames) ASSERT_TRUE(port->send(frame));
  }

  void sendPacket(const sim::NodePacket& packet, uint16_t packetId = 7) {
    sendFrames(framesOf(packet, packetId));
  }

  static std::vector<CanFrame> framesOf(const sim::NodePacket& packet, uint16_t packetId) {
    sim::nodecodec::FrameList list;
    EXPECT_TRUE(sim::nodecodec::encode(packet, packetId, list));
    return std::vector<CanFrame>(list.frames, list.frames + list.count);
  }

  CanPortIF* port;
};

inline sim::NodePacket packetFrom(uint8_t source, uint8_t sourcePort, uint8_t destinationPort,
                                  std::vector<uint8_t> data, bool crc = false) {
  sim::NodePacket packet;
  packet.source = source;
  packet.destination = OWN;
  packet.sourcePort = sourcePort;
  packet.destinationPort = destinationPort;
  packet.crc = crc;
  packet.length = static_cast<uint16_t>(data.size());
  std::memcpy(packet.data, data.data(), data.size());
  return packet;
}

inline std::vector<uint8_t> pattern(size_t length, uint8_t seed = 0x10) {
  std::vector<uint8_t> bytes(length);
  // The sum wraps at 256. As 7 is odd, values repeat only after 256 bytes (0x10, 0x17, 0x1E, ...),
  // so swapped or missing pieces show up.
  for (size_t i = 0; i < length; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Sends `data` on a new connection; the packet goes back to the pool on every path.
inline bool sendOn(csp_conn_t* conn, const std::vector<uint8_t>& data) {
  csp_packet_t* packet = csp_buffer_get(data.size());
  if (packet == nullptr) return false;
  // An empty vector may hand out a null pointer, which memcpy must not get.
  if (!data.empty()) std::memcpy(packet->data, data.data(), data.size());
  packet->length = static_cast<uint16_t>(data.size());
  // After a successful send the stack owns the packet, so it is freed here only on failure.
  if (csp_send(conn, packet, 1000) == 1) return true;
  csp_buffer_free(packet);
  return false;
}

}  // namespace csptest
