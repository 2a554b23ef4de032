#pragma once

#include <cstdint>

namespace tcpip {

enum class Protocol : uint8_t { UDP = 0, TCP = 1 };

enum class ErrorSources : uint8_t {
  GETADDRINFO_CALL = 0,
  SOCKET_CALL = 1,
  SETSOCKOPT_CALL = 2,
  BIND_CALL = 3,
  RECV_CALL = 4,
  RECVFROM_CALL = 5,
  LISTEN_CALL = 6,
  ACCEPT_CALL = 7,
  SEND_CALL = 8,
  SENDTO_CALL = 9,
  SHUTDOWN_CALL = 10,
};

const char* protocolText(uint8_t protocol);
const char* errorSourceText(uint8_t source);
// Symbolic errno name for the common socket errors, "Error code: <n>" for all others; the
// text lives in a thread-local buffer.
const char* errnoText(int error);

// One warning line "tcpip::handleError: <protocol> | <call> | <errno text>", then a sleep of
// sleepMs when that is not 0.
void handleError(Protocol protocol, ErrorSources source, uint32_t sleepMs = 0);
void handleError(uint8_t protocol, uint8_t source, uint32_t sleepMs = 0);

}  // namespace tcpip
