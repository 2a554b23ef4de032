#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/core/container/StreamCutter.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/tmtc/tcpip/SpacePacketParser.h"

// Finds the space packets of the accepted packet identifications in a byte stream. A header that
// announces more than the largest packet that can be taken is false (unless the whole packet is
// there and its CRC checks): its start is skipped, with one warning per burst, so the packets
// behind it are found.
class SpacePacketFinder : public FrameFinderIF {
 public:
  explicit SpacePacketFinder(std::vector<uint16_t> validPacketIds);

  void setLargestPacket(size_t bytes) { largestPacket = bytes; }
  FrameVerdict find(const uint8_t* data, size_t size) override;
  // Prints the count of skipped headers once their burst is over.
  void settle();
  bool pending() const { return skippedLine.heldBack() > 0; }

 private:
  // Where the bytes at the end start to form a possible packet identification.
  size_t possibleHeaderStart(const uint8_t* data, size_t size) const;
  void reportSkipped(size_t announced);
  void printSkipped(uint32_t more) const;

  std::vector<uint16_t> validPacketIds;
  SpacePacketParser parser;
  size_t largestPacket = 0;
  RepeatedLine skippedLine;
  size_t firstSkippedLength = 0;
};
