/*
 * Keeps a fixed table of client connections and moves packets between them and the routed
 * interface. csp_connect claims a slot and an own port, csp_send builds the header from that slot
 * and transmits, deliver files a matching reply in the slot's ring on the router thread, and
 * csp_read takes it out on the caller's thread. One mutex guards the slots, the port counter and
 * the waits. A packet that matches no connection is echoed when it is a ping to this node and
 * dropped otherwise.
 */
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/csp/CspFraming.h"
#include "hal/csp/CspInternal.h"

// A connection is the client end of one exchange: a reply reaches it only when its remote
// node, remote port and own port all match.
struct csp_conn_s {
  static constexpr size_t QUEUE_DEPTH = 10;
  bool open = false;
  uint8_t prio = 0;
  uint8_t remote = 0;
  uint8_t remotePort = 0;
  uint8_t ownPort = 0;
  uint32_t options = 0;
  // Ring of packets the connection owns until csp_read hands them out or drainQueue frees them;
  // the oldest sits at head.
  csp_packet_t* queue[QUEUE_DEPTH]{};
  size_t head = 0;
  size_t count = 0;
  // Waits on the table's lock, since a slot has no mutex of its own.
  std::condition_variable arrived;
};

namespace {

constexpr size_t CONNECTION_COUNT = 10;
// Own ports of outgoing connections; they rotate, so a late reply to a closed connection
// finds no later one on the same port.
constexpr uint8_t FIRST_OWN_PORT = 32;
constexpr uint8_t OWN_PORT_COUNT = 32;

// Never destroyed: a caller may still wait in csp_read while the process exits.
struct ConnectionTable {
  std::mutex lock;
  csp_conn_s connections[CONNECTION_COUNT];
};
ConnectionTable& table() {
  static ConnectionTable* built = new ConnectionTable();
  return *built;
}
std::mutex& tableLock = table().lock;
csp_conn_s (&connections)[CONNECTION_COUNT] = table().connections;
// Offset from FIRST_OWN_PORT of the next port to try, 0 to 31; guarded by tableLock.
uint8_t nextOwnPort = 0;

// Compares addresses only and never dereferences conn, so a null or foreign pointer is refused
// before its fields are read.
bool isConnection(const csp_conn_t* conn) {
  for (const auto& candidate : connections) {
    if (&candidate == conn) return true;
  }
  return false;
}

// A closed slot keeps its old ownPort, so the open flag must be tested too. Call under tableLock.
bool portInUse(uint8_t port) {
  for (const auto& candidate : connections) {
    if (candidate.open && candidate.ownPort == port) return true;
  }
  return false;
}

// Under tableLock.
void drainQueue(csp_conn_s& conn) {
  while (conn.count > 0) {
    csp_buffer_free(conn.queue[conn.head]);
    conn.head = (conn.head + 1) % csp_conn_s::QUEUE_DEPTH;
    conn.count--;
  }
  conn.head = 0;
}

// Turns the request around by swapping addresses and ports; priority and flags stay as received.
// The router has already stripped a CRC from the length, so a request that carried one gets a new
// one here. Consumes the packet whether or not the echo goes out.
void echoPing(csp_packet_t* packet) {
  csp_id_t reply = packet->id;
  reply.src = packet->id.dst;
  reply.dst = packet->id.src;
  reply.dport = packet->id.sport;
  reply.sport = packet->id.dport;
  uint16_t length = packet->length;
  if ((reply.flags & csp::wire::FLAG_CRC32) != 0)
    length = csp::wire::appendCrc(packet->data, length);
  if (csp::detail::transmit(reply, packet->data, length)) {
    csp::detail::counters().pingsEchoed++;
  }
  csp_buffer_free(packet);
}

}  // namespace

namespace csp::detail {

// The slot is matched and filled under tableLock, while counting, freeing, printing and echoing
// wait until the lock is released. A packet that matches a connection but is refused there does
// not go on to the ping check.
void deliver(csp_packet_t* packet) {
  enum class Outcome { QUEUED, NO_CONNECTION, NO_CRC, QUEUE_FULL };
  Outcome outcome = Outcome::NO_CONNECTION;
  {
    std::lock_guard<std::mutex> guard(tableLock);
    for (auto& conn : connections) {
      if (!conn.open || conn.remote != packet->id.src || conn.remotePort != packet->id.sport ||
          conn.ownPort != packet->id.dport) {
        continue;
      }
      if ((conn.options & CSP_O_CRC32) != 0 && (packet->id.flags & wire::FLAG_CRC32) == 0) {
        outcome = Outcome::NO_CRC;
      } else if (conn.count >= csp_conn_s::QUEUE_DEPTH) {
        outcome = Outcome::QUEUE_FULL;
      } else {
        // The write position follows from head and count: with head 8 and count 3 the packet goes
        // to (8 + 3) % 10 = 1.
        conn.queue[(conn.head + conn.count) % csp_conn_s::QUEUE_DEPTH] = packet;
        conn.count++;
        conn.arrived.notify_one();
        outcome = Outcome::QUEUED;
      }
      // Open connections hold distinct own ports, so no second slot can match.
      break;
    }
  }
  AtomicCounters& count = counters();
  switch (outcome) {
    case Outcome::QUEUED:
      // The reader may already have taken and freed the packet, so it must not be touched here.
      count.packetsDelivered++;
      return;
    case Outcome::NO_CRC:
      csp_buffer_free(packet);
      reportDrop(count.crcErrors, "a packet without CRC on a CRC connection");
      return;
    case Outcome::QUEUE_FULL:
      csp_buffer_free(packet);
      reportDrop(count.connectionQueueFull, "a packet for a connection with a full queue");
      return;
    case Outcome::NO_CONNECTION:
      break;
  }
  // A node's CSP watchdog pings us: answer as any CSP node does.
  if (packet->id.dst == ownAddress() && packet->id.dport == CSP_PING) {
    echoPing(packet);
    return;
  }
  csp_buffer_free(packet);
  reportDrop(count.noConnection, "a packet no connection waits for");
}

}  // namespace csp::detail

// Only reserves a slot and sends nothing, so success does not show that the node exists. Returns
// null for arguments out of range, an option other than CSP_O_CRC32, a layer without an address,
// or a full table.
csp_conn_t* csp_connect(uint8_t prio, uint8_t dest, uint8_t dport, uint32_t /*timeout*/,
                        uint32_t opts) {
  if (prio > CSP_PRIO_LOW || dest > CSP_MAX_NODE || dport > CSP_MAX_PORT ||
      (opts & ~CSP_O_CRC32) != 0 || !csp::detail::initialised()) {
    errorStream << "csp_connect: refused (priority " << static_cast<int>(prio) << ", node "
                << static_cast<int>(dest) << ", port " << static_cast<int>(dport) << ", options 0x"
                << std::hex << opts << std::dec << ")" << std::endl;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(tableLock);
  for (auto& conn : connections) {
    if (conn.open) continue;
    uint8_t port = 0;
    // At most 9 other connections are open, so 32 tries always reach a free port. From offset 31
    // the port is 63 and the next try wraps to 32.
    for (uint8_t tries = 0; tries < OWN_PORT_COUNT; tries++) {
      port = static_cast<uint8_t>(FIRST_OWN_PORT + nextOwnPort);
      nextOwnPort = static_cast<uint8_t>((nextOwnPort + 1) % OWN_PORT_COUNT);
      if (!portInUse(port)) break;
    }
    conn.open = true;
    conn.prio = prio;
    conn.remote = dest;
    conn.remotePort = dport;
    conn.ownPort = port;
    conn.options = opts;
    conn.head = 0;
    conn.count = 0;
    return &conn;
  }
  errorStream << "csp_connect: no free connection" << std::endl;
  return nullptr;
}

// Frees unread replies before the slot becomes available again. Buffers are freed under tableLock,
// which is why the pool's lock comes second in the lock order.
int csp_close(csp_conn_t* conn) {
  std::lock_guard<std::mutex> guard(tableLock);
  if (!isConnection(conn) || !conn->open) return CSP_ERR_INVAL;
  drainQueue(*conn);
  conn->open = false;
  return CSP_ERR_NONE;
}

// Returns 1 when the packet went out and was freed; on 0 the packet still belongs to the caller.
int csp_send(csp_conn_t* conn, csp_packet_t* packet, uint32_t /*timeout*/) {
  csp_id_t header;
  bool crc = false;
  {
    // The lock covers only this copy of the slot, so transmitting does not hold up deliver or
    // csp_read.
    std::lock_guard<std::mutex> guard(tableLock);
    if (!isConnection(conn) || !conn->open) return 0;
    header.pri = conn->prio;
    header.dst = conn->remote;
    header.dport = conn->remotePort;
    header.sport = conn->ownPort;
    crc = (conn->options & CSP_O_CRC32) != 0;
  }
  if (packet == nullptr || !csp::detail::bufferTaken(packet) ||
      packet->length > csp::detail::bufferDataSize()) {
    return 0;
  }
  header.src = csp::detail::ownAddress();
  header.flags = crc ? csp::wire::FLAG_CRC32 : 0;
  packet->id = header;
  // Every buffer has room for the CRC behind its data size.
  const uint16_t wireLength =
      crc ? csp::wire::appendCrc(packet->data, packet->length) : packet->length;
  if (!csp::detail::transmit(header, packet->data, wireLength)) return 0;
  csp_buffer_free(packet);
  return 1;
}

// The caller owns the returned packet and must free it. Null means a timeout or a connection that
// is not open; a timeout of 0 only polls the queue.
csp_packet_t* csp_read(csp_conn_t* conn, uint32_t timeout) {
  std::unique_lock<std::mutex> lock(tableLock);
  if (!isConnection(conn) || !conn->open) return nullptr;
  auto ready = [conn] { return conn->count > 0 || !conn->open; };
  if (timeout == CSP_MAX_DELAY) {
    conn->arrived.wait(lock, ready);
  } else if (!conn->arrived.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
    return nullptr;
  }
  // The predicate is also true for a closed connection, so the queue can be empty here.
  if (conn->count == 0) return nullptr;
  csp_packet_t* packet = conn->queue[conn->head];
  conn->head = (conn->head + 1) % csp_conn_s::QUEUE_DEPTH;
  conn->count--;
  return packet;
}
