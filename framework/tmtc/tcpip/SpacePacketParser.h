#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/core/returnvalues/ReturnCode.h"

// Finds space packets whose first word is one of the accepted packet identifications in a
// byte buffer; bytes before a match are skipped. Contents and CRC are not checked.
class SpacePacketParser {
 public:
  static constexpr ReturnCode PARSER_NO_PACKET = makeReturnCode(ifid::SPACE_PACKET_PARSER, 0x00);
  static constexpr ReturnCode PARSER_PACKET_INCOMPLETE =
      makeReturnCode(ifid::SPACE_PACKET_PARSER, 0x01);

  struct FoundPacketInfo {
    size_t startIdx = 0;
    size_t sizeFound = 0;
  };

  explicit SpacePacketParser(std::vector<uint16_t> validPacketIds);

  // Searches from the next frame index. RESULT_OK: a whole packet at (startIdx, sizeFound) and
  // the cursor moved past it. PARSER_PACKET_INCOMPLETE: a packet starts at startIdx but needs
  // sizeFound bytes, more than the buffer holds; nothing moves. PARSER_NO_PACKET: none; the parser
  // moved to the end (the last five bytes were examined as far as they could be).
  ReturnCode parseSpacePackets(const uint8_t** buffer, size_t maxSize, FoundPacketInfo& info);
  void reset();
  size_t getAmountRead() const { return amountRead; }
  size_t getNextFrameIndex() const { return nextFrameIdx; }
  // Moves the search start, e.g. one byte past a packet start with an impossible length.
  void skipTo(size_t index);

 private:
  std::vector<uint16_t> validPacketIds;
  size_t amountRead = 0;
  size_t nextFrameIdx = 0;
};
