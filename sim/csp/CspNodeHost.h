#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "hal/csp/CanPortIF.h"
#include "sim/csp/CspNodeCodec.h"

namespace sim {

class CspNodeHost;

// One simulated CSP node: receives its whole packets and answers through the host.
class SimCspNode {
 public:
  explicit SimCspNode(uint8_t address) : nodeAddress(address), reassembler(address) {}
  virtual ~SimCspNode() = default;
  SimCspNode(const SimCspNode&) = delete;
  SimCspNode& operator=(const SimCspNode&) = delete;

  uint8_t address() const { return nodeAddress; }
  // Frames to this node that could not be joined (bad order, CRC, length).
  uint32_t receiveErrors() const { return reassembler.errors(); }

  // Called in the host's thread for every whole packet sent to this node.
  virtual void onPacket(const NodePacket& request, CspNodeHost& host) = 0;
  // Called in the host's thread at start, after every received frame and at the time the
  // last call asked for; returns the time (CspNodeHost::nowMs) of the next call it needs,
  // UINT64_MAX for none.
  virtual uint64_t onTick(uint64_t /*nowMs*/, CspNodeHost& /*host*/) { return UINT64_MAX; }

 private:
  friend class CspNodeHost;
  uint8_t nodeAddress;
  NodeReassembler reassembler;
};

// A thread on one bus port that serves a few simulated nodes. Replies may be delayed; they go
// out from the same thread, in the order they fall due. The thread sleeps until a frame comes,
// a reply falls due or a node asked to be ticked; stop() wakes it at once.
class CspNodeHost {
 public:
  static constexpr size_t MAX_NODES = 8;
  static constexpr size_t MAX_PENDING = 64;

  explicit CspNodeHost(CanPortIF* port);
  ~CspNodeHost();
  CspNodeHost(const CspNodeHost&) = delete;
  CspNodeHost& operator=(const CspNodeHost&) = delete;

  // Before start. False when full.
  bool add(SimCspNode& node);
  void start();
  void stop();

  // Sends the packet after delayMs. False when the pending queue is full.
  bool send(const NodePacket& packet, uint32_t delayMs = 0);
  // Sends frames as they stand, now (fault injection and tests).
  bool sendFrames(const CanFrame* frames, size_t count);

  static uint64_t nowMs();
  // Times the thread woke up (a frame, a due reply or tick, a wake-up): idle means none.
  uint64_t passes() const { return passCount.load(); }

 private:
  struct Pending {
    bool used = false;
    uint64_t dueMs = 0;
    uint64_t order = 0;
    NodePacket packet;
  };
  void run();
  // Sends every pending packet that is due; returns when the next one falls due (UINT64_MAX:
  // none).
  uint64_t flushDue();

  CanPortIF* port;
  SimCspNode* nodes[MAX_NODES]{};
  size_t nodeCount = 0;
  std::mutex pendingLock;
  Pending pending[MAX_PENDING];
  uint64_t nextOrder = 0;
  std::mutex txLock;
  uint16_t nextPacketId = 0;
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> passCount{0};
  std::thread worker;
};

// A node that sends every packet back with the same data to the port it came from.
class EchoNode : public SimCspNode {
 public:
  using SimCspNode::SimCspNode;
  void onPacket(const NodePacket& request, CspNodeHost& host) override;
};

// Swaps source and destination, and the ports, of a request to make its reply's head.
NodePacket replyTo(const NodePacket& request);

}  // namespace sim
