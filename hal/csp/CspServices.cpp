/*
 * Builds complete exchanges from the connection calls: connect, take a buffer, fill it, send, read
 * one reply, close. csp_send frees the buffer on success, so only the paths where it fails free it
 * here. Each path that opened a connection closes it again, which returns the slot to the small
 * shared table.
 */
#include <cstring>

#include "hal/csp/CspInternal.h"

using csp::detail::monotonicUs;

// Returns the round trip in whole milliseconds, rounded down (1999 microseconds give 1), or -1
// when anything fails, including a reply that differs from what was sent.
int csp_ping(uint8_t node, uint32_t timeout, unsigned int size, uint8_t connOptions) {
  if (size > csp::detail::bufferDataSize()) return -1;
  csp_conn_t* conn = csp_connect(CSP_PRIO_NORM, node, CSP_PING, timeout, connOptions);
  if (conn == nullptr) return -1;
  csp_packet_t* packet = csp_buffer_get(size);
  if (packet == nullptr) {
    csp_close(conn);
    return -1;
  }
  // The pattern wraps at a byte: index 254 holds 0xFF and index 255 holds 0x00. The check of the
  // reply uses the same formula.
  for (unsigned int i = 0; i < size; i++) packet->data[i] = static_cast<uint8_t>(0x01 + i);
  packet->length = static_cast<uint16_t>(size);
  // Taken before the send, so the result includes the time to transmit.
  const uint64_t start = monotonicUs();
  if (csp_send(conn, packet, timeout) != 1) {
    csp_buffer_free(packet);
    csp_close(conn);
    return -1;
  }
  int result = -1;
  csp_packet_t* reply = csp_read(conn, timeout);
  if (reply != nullptr) {
    bool same = reply->length == size;
    for (unsigned int i = 0; same && i < size; i++) {
      same = reply->data[i] == static_cast<uint8_t>(0x01 + i);
    }
    if (same) result = static_cast<int>((monotonicUs() - start) / 1000ULL);
    csp_buffer_free(reply);
  }
  csp_close(conn);
  return result;
}

// Sends the magic number top byte first and waits for no reply; a failed send is not reported.
void csp_reboot(uint8_t node) {
  const uint8_t magic[4] = {
      static_cast<uint8_t>(CSP_REBOOT_MAGIC >> 24), static_cast<uint8_t>(CSP_REBOOT_MAGIC >> 16),
      static_cast<uint8_t>(CSP_REBOOT_MAGIC >> 8), static_cast<uint8_t>(CSP_REBOOT_MAGIC)};
  csp_transaction_w_opts(CSP_PRIO_NORM, node, CSP_REBOOT, 0, magic, sizeof(magic), nullptr, 0,
                         CSP_O_NONE);
}

int csp_transaction_w_opts(uint8_t prio, uint8_t dest, uint8_t port, uint32_t timeout,
                           const void* outbuf, int outlen, void* inbuf, int inlen, uint32_t opts) {
  // Checked before anything is taken, so a refusal has nothing to release.
  if (outlen < 0 || static_cast<size_t>(outlen) > csp::detail::bufferDataSize() || inlen < 0 ||
      (outlen > 0 && outbuf == nullptr) || (inlen > 0 && inbuf == nullptr)) {
    return 0;
  }
  csp_conn_t* conn = csp_connect(prio, dest, port, timeout, opts);
  if (conn == nullptr) return 0;
  csp_packet_t* packet = csp_buffer_get(static_cast<size_t>(outlen));
  if (packet == nullptr) {
    csp_close(conn);
    return 0;
  }
  if (outlen > 0) std::memcpy(packet->data, outbuf, static_cast<size_t>(outlen));
  packet->length = static_cast<uint16_t>(outlen);
  if (csp_send(conn, packet, timeout) != 1) {
    csp_buffer_free(packet);
    csp_close(conn);
    return 0;
  }
  // With no reply expected, 1 means only that the request went out, not that the node received it.
  if (inlen == 0) {
    csp_close(conn);
    return 1;
  }
  // Reads a single reply; one of another length fails the call and leaves inbuf untouched.
  csp_packet_t* reply = csp_read(conn, timeout);
  int result = 0;
  // Only a reply of exactly the length asked for counts.
  if (reply != nullptr && reply->length == static_cast<uint16_t>(inlen) &&
      static_cast<size_t>(inlen) <= csp::detail::bufferDataSize()) {
    std::memcpy(inbuf, reply->data, static_cast<size_t>(inlen));
    result = 1;
  }
  if (reply != nullptr) csp_buffer_free(reply);
  csp_close(conn);
  return result;
}
