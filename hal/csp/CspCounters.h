#pragma once

#include <cstdint>

namespace csp {

// Everything the layer dropped or refused, counted since start. Read by tests and housekeeping.
struct Counters {
  uint32_t framesReceived = 0;
  uint32_t framesForOthers = 0;     // frames of other nodes: not an error on a shared bus
  uint32_t badFrames = 0;           // wrong DLC, inconsistent first frame, bad remaining count
  uint32_t tooLong = 0;             // length beyond the buffer
  uint32_t disordered = 0;          // missing or out-of-order fragments
  uint32_t reassemblyTimeouts = 0;  // packets given up half-received
  uint32_t noBufferReceiving = 0;   // pool empty when a packet began
  uint32_t routerQueueFull = 0;
  uint32_t crcErrors = 0;         // CRC mismatch, or a CRC connection's packet without CRC
  uint32_t unsupportedFlags = 0;  // RDP, XTEA or HMAC
  uint32_t noConnection = 0;      // no connection of that node, port and own port
  uint32_t connectionQueueFull = 0;
  uint32_t pingsEchoed = 0;
  uint32_t badFrees = 0;      // double or foreign csp_buffer_free
  uint32_t sendFailures = 0;  // no route, or the interface refused a frame
  uint32_t packetsSent = 0;
  uint32_t packetsDelivered = 0;
};

Counters counters();

}  // namespace csp
