/*
 * Carries packets over one CAN interface, split into frames on the way out and put together again
 * on the way in. transmit looks up a route and sends the frames of a packet in one go under
 * txLock. The receive thread feeds each frame to its own Reassembler, which collects one packet
 * per source node in a pool buffer and hands the finished packet to the router.
 * csp_can_socketcan_init must have opened the interface before csp_route_set accepts it, and
 * without a route transmit fails.
 */
#include <time.h>

#include <cstring>
#include <mutex>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/csp/CspFraming.h"
#include "hal/csp/CspInternal.h"

struct csp_iface_s {
  char name[16]{};
  CanPortIF* port = nullptr;
  bool receiving = false;
};

namespace {

using csp::detail::counters;
using csp::detail::reportDrop;

// A packet whose fragments stop coming is given up after this long and its buffer returned.
constexpr uint64_t REASSEMBLY_TIMEOUT_MS = 250;
constexpr size_t ROUTE_COUNT = CSP_DEFAULT_ROUTE + 1;

// via is the node the frames are addressed to; CSP_NODE_MAC means the packet's own destination.
struct Route {
  csp_iface_t* iface = nullptr;
  uint8_t via = CSP_NODE_MAC;
};

// The one CAN interface, its routes and the frame counter; the transmit lock keeps the frames
// of one packet together on the bus, as the receiver reassembles per source node.
std::mutex txLock;
csp_iface_t canInterface;
bool canOpened = false;
Route routes[ROUTE_COUNT];
uint16_t nextPacketId = 0;

// Reassembly of the fragments of one source node. Used by the receive thread only.
class Reassembler {
 public:
  void feed(const CanFrame& frame, uint64_t nowMs) {
    const csp::wire::CanId canId = csp::wire::unpackCanId(frame.id);
    // This tests the CAN destination, which is the via node on a routed path; the destination in
    // the packet header is not looked at here.
    if (canId.destination != csp::detail::ownAddress()) {
      counters().framesForOthers++;
      return;
    }
    Partial& slot = partials[canId.source];
    if (!canId.more) {
      begin(slot, canId, frame, nowMs);
    } else {
      more(slot, canId, frame);
    }
  }

  // When the earliest partial packet expires; UINT64_MAX when none is open.
  uint64_t nextExpiryMs() const {
    uint64_t next = UINT64_MAX;
    for (const auto& slot : partials) {
      // startMs is set by the first frame and not renewed by more, so the whole packet has 250 ms:
      // one begun at 1000 expires at 1250.
      if (slot.state != State::IDLE && slot.startMs + REASSEMBLY_TIMEOUT_MS < next) {
        next = slot.startMs + REASSEMBLY_TIMEOUT_MS;
      }
    }
    return next;
  }

  void expire(uint64_t nowMs) {
    for (auto& slot : partials) {
      if (slot.state != State::IDLE && nowMs - slot.startMs >= REASSEMBLY_TIMEOUT_MS) {
        // Read before abandon resets the state; a packet being discarded was reported when it was
        // refused, so it expires silently.
        const bool wasReceiving = slot.state == State::RECEIVING;
        abandon(slot);
        if (wasReceiving)
          reportDrop(counters().reassemblyTimeouts, "a packet whose fragments stopped");
      }
    }
  }

 private:
  // DISCARDING: a packet we already refused; its further frames go quietly.
  enum class State { IDLE, RECEIVING, DISCARDING };
  struct Partial {
    State state = State::IDLE;
    csp_packet_t* packet = nullptr;
    csp_id_t header;
    uint16_t packetId = 0;
    uint8_t remaining = 0;
    uint16_t expected = 0;
    uint16_t received = 0;
    uint64_t startMs = 0;
  };

  static void abandon(Partial& slot) {
    if (slot.packet != nullptr) csp_buffer_free(slot.packet);
    slot.packet = nullptr;
    slot.state = State::IDLE;
  }

  static void discard(Partial& slot, const csp::wire::CanId& canId, uint64_t nowMs) {
    abandon(slot);
    // With 3 frames still due, more swallows them quietly; a packet of a single frame has none due
    // and leaves the slot idle.
    slot.state = canId.remaining > 0 ? State::DISCARDING : State::IDLE;
    slot.packetId = canId.packetId;
    slot.remaining = canId.remaining;
    slot.startMs = nowMs;
  }

  void begin(Partial& slot, const csp::wire::CanId& canId, const CanFrame& frame, uint64_t nowMs) {
    if (slot.state == State::RECEIVING) {
      abandon(slot);
      reportDrop(counters().disordered, "a packet cut off by the next one of its node");
    }
    slot.state = State::IDLE;
    if (frame.dlc < csp::wire::HEADER_SIZE + csp::wire::LENGTH_SIZE) {
      discard(slot, canId, nowMs);
      reportDrop(counters().badFrames, "a first frame too short for header and length");
      return;
    }
    const csp_id_t header = csp::wire::unpackHeader(csp::wire::readBigEndian(frame.data, 4));
    const auto length = static_cast<uint16_t>(csp::wire::readBigEndian(frame.data + 4, 2));
    const size_t first =
        length < csp::wire::FIRST_FRAME_DATA ? length : csp::wire::FIRST_FRAME_DATA;
    // The DLC and the announced frame count must both follow from the length. For length 0, first
    // is 0 and the frame holds just header and length.
    if (frame.dlc != csp::wire::HEADER_SIZE + csp::wire::LENGTH_SIZE + first ||
        canId.remaining + 1U != csp::wire::frameCount(length)) {
      discard(slot, canId, nowMs);
      reportDrop(counters().badFrames, "a first frame whose DLC or count does not fit its length");
      return;
    }
    // A CRC counts in the length but not in the buffer's stated size, so a flagged packet may be
    // longer by CRC_SIZE.
    const size_t room = csp::detail::bufferDataSize() +
                        ((header.flags & csp::wire::FLAG_CRC32) != 0 ? csp::wire::CRC_SIZE : 0);
    if (length > room) {
      discard(slot, canId, nowMs);
      reportDrop(counters().tooLong, "a packet longer than a buffer");
      return;
    }
    // Asks for 0 bytes because the length was checked above; with its CRC it may exceed the size
    // csp_buffer_get accepts.
    csp_packet_t* packet = csp_buffer_get(0);
    if (packet == nullptr) {
      discard(slot, canId, nowMs);
      reportDrop(counters().noBufferReceiving, "a packet: no buffer free");
      return;
    }
    std::memcpy(packet->data, frame.data + 6, first);
    slot.state = State::RECEIVING;
    slot.packet = packet;
    slot.header = header;
    slot.packetId = canId.packetId;
    slot.remaining = canId.remaining;
    slot.expected = length;
    slot.received = static_cast<uint16_t>(first);
    slot.startMs = nowMs;
    if (slot.remaining == 0) complete(slot);
  }

  void more(Partial& slot, const csp::wire::CanId& canId, const CanFrame& frame) {
    // The count must go down by exactly one: after a frame with 3 remaining, only one with 2 of
    // the same packet id fits, so a lost or repeated frame is noticed.
    const bool inSequence = canId.packetId == slot.packetId && slot.remaining > 0 &&
                            canId.remaining + 1U == slot.remaining;
    if (slot.state == State::DISCARDING && inSequence) {
      slot.remaining = canId.remaining;
      if (slot.remaining == 0) slot.state = State::IDLE;
      return;
    }
    if (slot.state != State::RECEIVING || !inSequence) {
      abandon(slot);
      reportDrop(counters().disordered, "a fragment out of order or without its first frame");
      return;
    }
    // Every fragment but the last has to be full, so the DLC is known beforehand, and the copy
    // cannot pass the expected length.
    const size_t left = slot.expected - slot.received;
    const size_t bytes = left < csp::wire::FRAME_DATA ? left : csp::wire::FRAME_DATA;
    if (frame.dlc != bytes) {
      abandon(slot);
      reportDrop(counters().badFrames, "a fragment with a wrong DLC");
      return;
    }
    std::memcpy(slot.packet->data + slot.received, frame.data, bytes);
    slot.received = static_cast<uint16_t>(slot.received + bytes);
    slot.remaining = canId.remaining;
    if (slot.remaining == 0) complete(slot);
  }

  static void complete(Partial& slot) {
    slot.packet->id = slot.header;
    slot.packet->length = slot.expected;
    csp_packet_t* done = slot.packet;
    // Cleared before the hand-over: the router owns the buffer now, and a later abandon must not
    // free it.
    slot.packet = nullptr;
    slot.state = State::IDLE;
    csp::detail::enqueueForRouter(done);
  }

  Partial partials[CSP_MAX_NODE + 1];
};

void* receiveTask(void* argument) {
  auto* iface = static_cast<csp_iface_t*>(argument);
  Reassembler reassembler;
  static std::atomic<uint32_t> interfaceErrors{0};
  for (;;) {
    CanFrame frame;
    // Nothing to expire: wait for the next frame, however long it takes.
    const uint64_t expiry = reassembler.nextExpiryMs();
    const uint64_t before = csp::detail::monotonicUs() / 1000ULL;
    // Expiry 1250 seen at 1100 gives a wait of 150 ms; one already past gives 0, so the receive
    // does not wait.
    const uint32_t wait = expiry == UINT64_MAX ? CanPortIF::WAIT_FOREVER
                          : expiry <= before   ? 0
                                               : static_cast<uint32_t>(expiry - before);
    const CanPortIF::Receive got = iface->port->receive(frame, wait);
    const uint64_t now = csp::detail::monotonicUs() / 1000ULL;
    if (got == CanPortIF::Receive::FRAME) {
      counters().framesReceived++;
      reassembler.feed(frame, now);
    } else if (got == CanPortIF::Receive::ERROR) {
      reportDrop(interfaceErrors, "nothing: the CAN interface failed to receive");
      // A failing interface has no frame to wait for: the pause keeps the task from spinning.
      timespec pause{0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    // Runs after each receive, frame or not, so steady traffic from one node cannot keep another's
    // stale packet open. A frame is fed first and may still complete its packet.
    reassembler.expire(now);
  }
  return nullptr;
}

}  // namespace

namespace csp::detail {

bool transmit(const csp_id_t& header, const uint8_t* data, uint16_t length) {
  std::lock_guard<std::mutex> guard(txLock);
  const Route* route = header.dst <= CSP_MAX_NODE && routes[header.dst].iface != nullptr
                           ? &routes[header.dst]
                           : &routes[CSP_DEFAULT_ROUTE];
  if (route->iface == nullptr || route->iface->port == nullptr || length > wire::MAX_LENGTH) {
    reportDrop(counters().sendFailures, "a packet: no route or too long");
    return false;
  }
  const uint8_t canDestination = route->via == CSP_NODE_MAC ? header.dst : route->via;
  const uint16_t packetId = nextPacketId;
  // Advanced before sending, so a packet broken off halfway does not share its id with the next
  // one.
  nextPacketId = static_cast<uint16_t>((nextPacketId + 1) & wire::PACKET_ID_MASK);
  const size_t frames = wire::frameCount(length);
  for (size_t i = 0; i < frames; i++) {
    CanFrame frame;
    wire::buildFrame(header, data, length, header.src, canDestination, packetId, i, frame);
    // Frames already sent stay sent; the receiver's expiry or the next first frame clears the
    // partial packet.
    if (!route->iface->port->send(frame)) {
      reportDrop(counters().sendFailures, "a packet: the CAN interface refused a frame");
      return false;
    }
  }
  counters().packetsSent++;
  return true;
}

}  // namespace csp::detail

csp_iface_t* csp_can_socketcan_init(const char* ifc, int bitrate, int /*promisc*/) {
  // Promiscuous reception is never asked for: frames for other nodes are counted and dropped.
  std::lock_guard<std::mutex> guard(txLock);
  if (ifc == nullptr) return nullptr;
  // Later calls keep the open port and ignore ifc and bitrate, apart from the null check. If only
  // the thread failed before, just its start is tried again.
  if (!canOpened) {
    CanPortIF* port = csp::canPortOpener()(ifc, bitrate);
    if (port == nullptr) {
      errorStream << "csp_can_socketcan_init: cannot open " << ifc << std::endl;
      return nullptr;
    }
    std::snprintf(canInterface.name, sizeof(canInterface.name), "%s", ifc);
    canInterface.port = port;
    canOpened = true;
  }
  if (!canInterface.receiving) {
    // The port is set before the thread starts, as receiveTask uses it at once without txLock.
    if (!csp::detail::startThread("CAN RX", 0, 0, &receiveTask, &canInterface)) {
      errorStream << "csp_can_socketcan_init: cannot start the receive thread" << std::endl;
      return nullptr;
    }
    canInterface.receiving = true;
  }
  return &canInterface;
}

int csp_route_set(uint8_t node, csp_iface_t* ifc, uint8_t via) {
  // node may also be CSP_DEFAULT_ROUTE, which sets the route for nodes without their own.
  if (ifc == nullptr || node >= ROUTE_COUNT) return CSP_ERR_INVAL;
  std::lock_guard<std::mutex> guard(txLock);
  if (ifc != &canInterface || !canOpened) return CSP_ERR_INVAL;
  routes[node].iface = ifc;
  routes[node].via = via;
  return CSP_ERR_NONE;
}
