#pragma once

#include <cstddef>
#include <cstdint>

// Our own small CubeSat Space Protocol layer (version 1 on the wire) over CAN: the calls the
// power subsystem makes, with the names, arguments and results of the CSP library.
//
// Ownership of packets: csp_buffer_get hands a packet to the caller; csp_send takes it (result
// 1) or leaves it with the caller (result 0); csp_read hands a packet to the caller, who frees
// it with csp_buffer_free. Every start stage (csp_init, csp_buffer_init, csp_can_socketcan_init,
// csp_route_set, csp_route_start_task) runs once; a repeat after success changes nothing.

constexpr int CSP_ERR_NONE = 0;
constexpr int CSP_ERR_NOMEM = -1;
constexpr int CSP_ERR_INVAL = -2;
constexpr int CSP_ERR_TIMEDOUT = -3;
constexpr int CSP_ERR_NOTSUP = -5;
constexpr int CSP_ERR_TX = -10;
constexpr int CSP_ERR_DRIVER = -11;

constexpr uint8_t CSP_PRIO_CRITICAL = 0;
constexpr uint8_t CSP_PRIO_HIGH = 1;
constexpr uint8_t CSP_PRIO_NORM = 2;
constexpr uint8_t CSP_PRIO_LOW = 3;

constexpr uint8_t CSP_PING = 1;
constexpr uint8_t CSP_REBOOT = 4;
constexpr uint32_t CSP_REBOOT_MAGIC = 0x80078007;

constexpr uint8_t CSP_MAX_NODE = 31;
constexpr uint8_t CSP_MAX_PORT = 63;
// Route table index of the default route, and the next hop meaning "the destination itself".
constexpr uint8_t CSP_DEFAULT_ROUTE = 32;
constexpr uint8_t CSP_NODE_MAC = 255;

// Connection options.
constexpr uint32_t CSP_O_NONE = 0x00;
constexpr uint32_t CSP_O_CRC32 = 0x40;

constexpr uint32_t CSP_MAX_DELAY = 0xFFFFFFFF;

// The header fields of a packet.
struct csp_id_t {
  uint8_t pri = 0;
  uint8_t src = 0;
  uint8_t dst = 0;
  uint8_t dport = 0;
  uint8_t sport = 0;
  uint8_t flags = 0;
};

// One packet buffer of the pool. `data` has room for the pool's data size plus a CRC-32.
struct csp_packet_t {
  uint16_t length = 0;  // valid bytes at data
  csp_id_t id;
  uint8_t* data = nullptr;
};

struct csp_conn_s;
using csp_conn_t = csp_conn_s;
struct csp_iface_s;
using csp_iface_t = csp_iface_s;

int csp_init(uint8_t address);
int csp_buffer_init(int count, int size);
// Opens the CAN interface and starts its receive thread; null on failure.
csp_iface_t* csp_can_socketcan_init(const char* ifc, int bitrate, int promisc);
int csp_route_set(uint8_t node, csp_iface_t* ifc, uint8_t via);
int csp_route_start_task(unsigned int taskStackSize, unsigned int priority);

// Null when no connection is free, the arguments are out of range or an option is unknown.
csp_conn_t* csp_connect(uint8_t prio, uint8_t dest, uint8_t dport, uint32_t timeout, uint32_t opts);
int csp_close(csp_conn_t* conn);

// Null when the size exceeds the pool's data size or no buffer is free.
csp_packet_t* csp_buffer_get(size_t size);
// Refuses (with a log line) a pointer that is not a taken pool buffer.
void csp_buffer_free(void* packet);
int csp_buffer_remaining();
int csp_buffer_data_size();

// 1 when the stack took the packet (and will free it), 0 when the caller still owns it.
int csp_send(csp_conn_t* conn, csp_packet_t* packet, uint32_t timeout);
// The next packet of the connection, or null after the time-out (ms, CSP_MAX_DELAY: forever).
csp_packet_t* csp_read(csp_conn_t* conn, uint32_t timeout);

// Round trip of `size` bytes to the node's port 1 in ms, or -1 without a matching echo.
int csp_ping(uint8_t node, uint32_t timeout, unsigned int size, uint8_t connOptions);
// Sends the reboot request to the node's port 4; waits for nothing.
void csp_reboot(uint8_t node);
// Sends outbuf and, when inlen > 0, waits for one reply of exactly inlen bytes. 1 on success,
// 0 on any failure.
int csp_transaction_w_opts(uint8_t prio, uint8_t dest, uint8_t port, uint32_t timeout,
                           const void* outbuf, int outlen, void* inbuf, int inlen, uint32_t opts);
