/*
 * Walks a byte buffer packet by packet, taking each length from the packet's own header. Progress
 * is kept in two indices counted from the buffer's start, which is recovered by stepping back from
 * the caller's cursor, so cursor and indices must agree. A found packet moves them together, while
 * reset and skipTo leave the cursor for the caller to place.
 */
#include "framework/tmtc/tcpip/SpacePacketParser.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

SpacePacketParser::SpacePacketParser(std::vector<uint16_t> validPacketIds)
    : validPacketIds(std::move(validPacketIds)) {}

void SpacePacketParser::reset() {
  amountRead = 0;
  nextFrameIdx = 0;
}

void SpacePacketParser::skipTo(size_t index) {
  amountRead = index;
  nextFrameIdx = index;
}

ReturnCode SpacePacketParser::parseSpacePackets(const uint8_t** buffer, size_t maxSize,
                                                FoundPacketInfo& info) {
  if (buffer == nullptr || *buffer == nullptr || maxSize < amountRead) {
    warningStream << "SpacePacketParser::parseSpacePackets: Frame invalid" << std::endl;
    return RESULT_FAILED;
  }
  // The cursor points at the next frame index; positions count from the buffer's start.
  const uint8_t* start = *buffer - nextFrameIdx;
  // The length field holds the data byte count minus one, and the header adds 6: a field of 10
  // means 17 bytes.
  auto packetSizeAt = [&](size_t p) {
    return static_cast<size_t>((start[p + 4] << 8) | start[p + 5]) + 7;
  };
  if (validPacketIds.empty()) {
    size_t p = nextFrameIdx;
    if (p + 6 > maxSize) {
      info.startIdx = p;
      info.sizeFound = 6;
      return PARSER_PACKET_INCOMPLETE;
    }
    size_t size = packetSizeAt(p);
    info.startIdx = p;
    info.sizeFound = size;
    if (p + size > maxSize) {
      return PARSER_PACKET_INCOMPLETE;
    }
    *buffer = start + p + size;
    amountRead = nextFrameIdx = p + size;
    return RESULT_OK;
  }
  // Stops where no whole header fits: with 10 bytes, the last position tried is 4.
  for (size_t p = nextFrameIdx; p + 6 <= maxSize; p++) {
    uint16_t word = static_cast<uint16_t>((start[p] << 8) | start[p + 1]);
    for (uint16_t id : validPacketIds) {
      if (word != id) {
        continue;
      }
      size_t size = packetSizeAt(p);
      info.startIdx = p;
      info.sizeFound = size;
      // The indices stay put, so a later call with more bytes finds the same start.
      if (p + size > maxSize) {
        return PARSER_PACKET_INCOMPLETE;
      }
      *buffer = start + p + size;
      amountRead = nextFrameIdx = p + size;
      return RESULT_OK;
    }
  }
  info.sizeFound = maxSize;
  amountRead = nextFrameIdx = maxSize;
  *buffer = start + maxSize;
  return PARSER_NO_PACKET;
}
