#pragma once

// A ground-station stand-in for tests: one TCP connection to the ground link on loopback.
// The default time limits are generous: they bound a test that went wrong, and a machine busy
// with many tests at once may hold a test's threads up for seconds.

#include <chrono>
#include <cstdint>
#include <functional>

#include "tests/support/PusTestCodec.h"

namespace testsupport {

constexpr std::chrono::milliseconds DEFAULT_TIMEOUT = std::chrono::seconds(30);

class LoopbackClient {
 public:
  LoopbackClient() = default;
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Retries until the server accepts or the time is up. A receive buffer size above 0 is set
  // before connecting (small ones make the server's sends block).
  bool connectTo(uint16_t port, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                 int receiveBufferSize = 0);
  bool sendAll(const Bytes& bytes);
  // Receives into the decoder until `done` holds or the time is up; true when `done` held.
  bool receiveUntil(TmStreamDecoder& decoder, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  // Receives whatever arrives within the time.
  void receiveFor(TmStreamDecoder& decoder, std::chrono::milliseconds time);
  // Orderly close, or a reset (RST) that drops whatever is in flight.
  void close();
  void abort();
  int fd() const { return socketFd; }

 private:
  int socketFd = -1;
};

// Waits until the condition holds; false when the time ran out first.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

}  // namespace testsupport
