#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "mission/startracker/ArcsecDatalinkLayer.h"
#include "sim/startracker/StarTrackerModel.h"
#include "tests/hal/linux/HostRunRoot.h"

// The flight side of the star tracker's line: the pseudo-terminal's slave opened raw at its
// board path, requests framed and replies decoded by the flight frame layer.
class StrLine {
 public:
  struct Reply {
    ReturnCode result = RESULT_FAILED;  // of the last decodeFrame
    std::vector<uint8_t> content;       // the decoded content of a good frame
    size_t reads = 0;                   // reads that brought bytes
  };

  explicit StrLine(const HostRunRoot& root) {
    fd = ::open(root.path(strsim::StarTrackerModel::LINE).c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(fd, TCSANOW, &raw);
    }
  }
  ~StrLine() {
    if (fd >= 0) ::close(fd);
  }
  bool isOpen() const { return fd >= 0; }

  void send(const std::vector<uint8_t>& content) {
    layer.encodeFrame(content.data(), static_cast<uint32_t>(content.size()));
    ssize_t written = ::write(fd, layer.getEncodedFrame(), layer.getEncodedLength());
    (void)written;
  }

  // Decodes what arrives until a frame is good or failed, or the deadline passes.
  Reply receive(uint32_t timeoutMs = 1000) {
    Reply reply;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      if (pending.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return reply;
        pollfd waiter{fd, POLLIN, 0};
        if (poll(&waiter, 1, static_cast<int>(left.count())) <= 0) return reply;
        uint8_t buffer[4096];
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0) return reply;
        pending.assign(buffer, buffer + got);
        reply.reads++;
      }
      size_t left = 0;
      reply.result = layer.decodeFrame(pending.data(), pending.size(), &left);
      pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(left));
      if (reply.result == ArcsecDatalinkLayer::FRAME_INCOMPLETE) continue;
      if (reply.result == RESULT_OK) {
        const uint8_t* decoded = layer.getReply() - 1;
        reply.content.assign(decoded, decoded + layer.getDecodedLength());
      }
      return reply;
    }
  }

  Reply exchange(const std::vector<uint8_t>& content, uint32_t timeoutMs = 1000) {
    send(content);
    return receive(timeoutMs);
  }

  // Bytes received behind the last frame decoded, not yet given to the layer.
  const std::vector<uint8_t>& leftOver() const { return pending; }

  ArcsecDatalinkLayer layer;

 private:
  int fd = -1;
  std::vector<uint8_t> pending;
};
