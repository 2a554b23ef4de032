/*
 * Gives the frame search a contiguous copy of the front of the stream, even where the ring wraps.
 * fillWindow only peeks; bytes leave the ring through discard, once cut has dealt with them, or
 * through clear.
 */
#include "framework/core/container/StreamCutter.h"

#include <algorithm>

StreamCutter::StreamCutter(size_t ringSize, size_t windowSize, FrameFinderIF& finder)
    : ring(static_cast<uint32_t>(ringSize), false), scratch(windowSize), finder(finder) {}

size_t StreamCutter::largestFrame() const {
  // One place of the ring stays free: a ring of 256 with a window of 512 allows 255.
  const size_t ringCapacity = ring.getMaxSize() > 0 ? ring.getMaxSize() - 1 : 0;
  return std::min(ringCapacity, scratch.size());
}

ReturnCode StreamCutter::append(const uint8_t* data, size_t size) {
  if (size > room()) {
    return RESULT_FAILED;
  }
  return ring.writeData(data, size);
}

void StreamCutter::clear() {
  ring.clear();
  waitingAt = 0;
}

size_t StreamCutter::fillWindow() {
  const size_t available = ring.availableReadData();
  size_t copied = 0;
  ring.readBytes(scratch.data(), std::min(available, scratch.size()), false, true, &copied);
  // The whole rest of the stream is in the window: a frame still waiting needs new bytes.
  windowBytesBefore = available;
  return copied;
}

void StreamCutter::discard(size_t bytes) {
  if (bytes > 0) {
    ring.discardBytes(bytes, true);
  }
}
