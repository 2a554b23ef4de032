#pragma once

#include <cstdint>

#include "framework/core/serviceinterface/RepeatedLine.h"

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
// The same line for a given errno; with more > 0 the count line of a burst ("... (N more)").
void printError(uint8_t protocol, uint8_t source, int error, uint32_t more = 0);

// handleError for a failure that repeats (a client resetting connections one after another):
// the first of a burst is printed, the rest counted and printed as one count line once the
// burst is over (RepeatedLine). One instance belongs to one thread.
class RepeatedError {
 public:
  RepeatedError(Protocol protocol, ErrorSources source) : protocol(protocol), source(source) {}
  // Takes errno, as handleError does.
  void occurred();
  void settle();
  // A count is still to be printed.
  bool pending() const { return line.heldBack() > 0; }

 private:
  Protocol protocol;
  ErrorSources source;
  int firstError = 0;
  RepeatedLine line;
};

}  // namespace tcpip
