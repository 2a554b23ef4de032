#include "framework/tmtc/tcpip/SpacePacketFinder.h"

#include <algorithm>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace {

constexpr size_t HEADER_LEN = 6;

// A whole telecommand that is merely too long ends with its CRC; a false header rarely does.
// Dropped whole, its data never passes for telecommands of their own.
bool isIntactPacket(const uint8_t* data, size_t size) {
  return computeCrc16(data, size, 0xFFFF) == 0;
}

}  // namespace

SpacePacketFinder::SpacePacketFinder(std::vector<uint16_t> validPacketIds)
    : validPacketIds(validPacketIds), parser(std::move(validPacketIds)) {}

FrameVerdict SpacePacketFinder::find(const uint8_t* data, size_t size) {
  parser.reset();
  const uint8_t* cursor = data;
  SpacePacketParser::FoundPacketInfo info;
  ReturnCode result = parser.parseSpacePackets(&cursor, size, info);
  if (result == RESULT_OK || result == SpacePacketParser::PARSER_PACKET_INCOMPLETE) {
    const bool whole = result == RESULT_OK;
    if (info.sizeFound > largestPacket && !(whole && isIntactPacket(data + info.startIdx,
                                                                    info.sizeFound))) {
      reportSkipped(info.sizeFound);
      return {FrameVerdict::SKIP, info.startIdx + 1, 0};
    }
    return {whole ? FrameVerdict::FOUND : FrameVerdict::INCOMPLETE, info.startIdx,
            info.sizeFound};
  }
  if (result == SpacePacketParser::PARSER_NO_PACKET) {
    const size_t keep = possibleHeaderStart(data, size);
    if (keep < size) {
      return {FrameVerdict::INCOMPLETE, keep, 0};
    }
  }
  return {FrameVerdict::SKIP, size, 0};
}

size_t SpacePacketFinder::possibleHeaderStart(const uint8_t* data, size_t size) const {
  // The parser examines a position only when a whole primary header follows it; a packet
  // whose first bytes arrived last must stay for the next pass.
  const size_t first = size > HEADER_LEN ? size - (HEADER_LEN - 1) : 0;
  for (size_t q = first; q < size; q++) {
    for (uint16_t id : validPacketIds) {
      bool match = q + 1 < size ? SerialCodec::fromBytes<uint16_t>(data + q, ByteOrder::BIG) == id
                                : data[q] == static_cast<uint8_t>(id >> 8);
      if (match) {
        return q;
      }
    }
  }
  return size;
}

void SpacePacketFinder::reportSkipped(size_t announced) {
  skippedLine.occurred([&](uint32_t more) {
    if (more == 0) {
      firstSkippedLength = announced;
    }
    printSkipped(more);
  });
}

void SpacePacketFinder::settle() {
  skippedLine.settle([&](uint32_t more) { printSkipped(more); });
}

void SpacePacketFinder::printSkipped(uint32_t more) const {
  warningStream << "TcpTmTcServer::handleServerOperation: Skipping packet of "
                << "impossible length " << firstSkippedLength;
  warningStream << RepeatedLine::countSuffix(more) << std::endl;
}
