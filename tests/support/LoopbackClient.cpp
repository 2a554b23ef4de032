/*
 * Gives tests a TCP client on the loopback address and a general polling wait. connectTo() retries
 * until a server accepts, sendAll() writes whole byte strings, and receiveUntil() feeds what
 * arrives to the caller's decoder until a condition holds. They share one descriptor, which the
 * object owns and which is -1 while unconnected.
 */
#include "tests/support/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace testsupport {

using Clock = std::chrono::steady_clock;

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::connectTo(uint16_t port, std::chrono::milliseconds timeout,
                               int receiveBufferSize) {
  close();
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Each try needs a new socket, since the state of one whose connect() failed is unspecified.
    socketFd = socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0) {
      return false;
    }
    if (receiveBufferSize > 0) {
      // Has to come before connect(), because the TCP window scale is settled in the handshake.
      setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof(receiveBufferSize));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      return true;
    }
    ::close(socketFd);
    socketFd = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool LoopbackClient::sendAll(const Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(socketFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool LoopbackClient::receiveUntil(TmStreamDecoder& decoder, const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  uint8_t buf[4096];
  // Asked before any wait, so data decoded earlier is enough even with a zero timeout.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd pfd{socketFd, POLLIN, 0};
    // Waits 100 ms at most, so done() can also notice changes that bring no bytes: 250 ms left are
    // spent as about 100, 100 and 50.
    if (poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 100))) <= 0) {
      continue;
    }
    ssize_t n = recv(socketFd, buf, sizeof(buf), 0);
    if (n <= 0) {
      // The stream has ended or failed, so the condition gets one last chance.
      return done();
    }
    decoder.feed(buf, static_cast<size_t>(n));
  }
  return true;
}

void LoopbackClient::receiveFor(TmStreamDecoder& decoder, std::chrono::milliseconds time) {
  receiveUntil(
      decoder, [] { return false; }, time);
}

void LoopbackClient::close() {
  if (socketFd >= 0) {
    ::close(socketFd);
    socketFd = -1;
  }
}

void LoopbackClient::abort() {
  if (socketFd >= 0) {
    // Lingering with a time of zero makes close() reset the connection and discard unsent data
    // instead of ending it in order.
    linger hard{1, 0};
    setsockopt(socketFd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close();
  }
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The condition comes before the deadline check, so it is asked at least once.
  while (!condition()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testsupport
