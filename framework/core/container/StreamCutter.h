#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/core/container/SimpleRingBuffer.h"

// What a frame finder says about the bytes at the front of a stream.
struct FrameVerdict {
  enum Kind : uint8_t {
    FOUND,       // a whole frame of `length` bytes at `start`; the bytes before it are no frame
    INCOMPLETE,  // a frame starts at `start` but its bytes are still on their way
    SKIP,        // the first `start` bytes (at least one) hold no frame
  };
  Kind kind = SKIP;
  size_t start = 0;
  size_t length = 0;
};

// Knows one frame format; never returns FOUND or INCOMPLETE for a frame longer than the
// largest frame the cutter can hold (it skips such a start instead).
class FrameFinderIF {
 public:
  virtual ~FrameFinderIF() = default;
  virtual FrameVerdict find(const uint8_t* data, size_t size) = 0;
};

// One byte stream (a TCP connection, a UART): received bytes go into a ring, and whole frames
// come out in order. A consumer that cannot take a frame now leaves it, and everything behind
// it, in the ring for the next pass: the stream is then read no further than the ring holds.
class StreamCutter {
 public:
  StreamCutter(size_t ringSize, size_t windowSize, FrameFinderIF& finder);

  // Bytes the ring takes now.
  size_t room() const { return ring.availableWriteSpace(); }
  size_t buffered() const { return ring.availableReadData(); }
  // The longest frame that can ever be complete in the cutter.
  size_t largestFrame() const;
  // RESULT_FAILED (nothing written) when more than room().
  ReturnCode append(const uint8_t* data, size_t size);
  void clear();
  // True when bytes arrived since the last cut that ended waiting for more.
  bool hasNewBytes() const { return ring.availableReadData() > waitingAt; }

  // Hands every whole frame in order to take(frame, length), which returns true when it took
  // the frame. Returns false when take refused one (it stays first in the ring).
  template <typename Take>
  bool cut(Take&& take) {
    while (ring.availableReadData() > 0) {
      const size_t window = fillWindow();
      size_t consumed = 0;
      bool waiting = false;
      while (consumed < window && !waiting) {
        FrameVerdict verdict = finder.find(scratch.data() + consumed, window - consumed);
        if (verdict.kind == FrameVerdict::SKIP) {
          consumed += verdict.start > 0 ? verdict.start : 1;
        } else if (verdict.kind == FrameVerdict::INCOMPLETE) {
          consumed += verdict.start;
          waiting = true;
        } else if (take(scratch.data() + consumed + verdict.start, verdict.length)) {
          consumed += verdict.start + verdict.length;
        } else {
          discard(consumed + verdict.start);
          waitingAt = 0;
          return false;
        }
      }
      discard(consumed);
      if ((waiting && window == windowBytesBefore) || consumed == 0) {
        break;
      }
    }
    waitingAt = ring.availableReadData();
    return true;
  }

 private:
  size_t fillWindow();
  void discard(size_t bytes);

  SimpleRingBuffer ring;
  std::vector<uint8_t> scratch;
  FrameFinderIF& finder;
  size_t waitingAt = 0;
  size_t windowBytesBefore = 0;
};
