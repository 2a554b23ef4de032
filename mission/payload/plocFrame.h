#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/tmtc/packets/ccsds/SpacePacketCreator.h"
#include "framework/tmtc/packets/ccsds/SpacePacketReader.h"

// The payload computer's packet frame, shared by the supervisor and MPSoC handlers and their
// helpers: a space packet without secondary header whose last two bytes are a big-endian
// CRC-16 (start 0xFFFF) over all bytes before them.
namespace ploc {

// Every sender's command buffer.
constexpr size_t MAX_PACKET_SIZE = 1024;
constexpr size_t CRC_SIZE = 2;
// Header and CRC around a payload.
constexpr size_t FRAME_OVERHEAD = ccsds::HEADER_LEN + CRC_SIZE;
constexpr size_t MAX_PAYLOAD_SIZE = MAX_PACKET_SIZE - FRAME_OVERHEAD;

// Finishes a telecommand whose payload of payloadLen bytes already stands at buffer + 6: sets
// the creator's type and data length, writes the header and the CRC. The creator's APID,
// sequence flags and count are the caller's. SERIALIZE_BUFFER_TOO_SHORT (nothing written) when
// the packet does not fit; packetLen is the whole packet's length on success.
ReturnCode finishTc(SpacePacketCreator& creator, uint8_t* buffer, size_t bufferSize,
                    size_t payloadLen, size_t& packetLen);
// The same with the payload copied in first (payload may be null when payloadLen is 0).
ReturnCode buildTc(SpacePacketCreator& creator, uint8_t* buffer, size_t bufferSize,
                   const uint8_t* payload, size_t payloadLen, size_t& packetLen);

// A packet is accepted when the CRC over all its bytes, CRC included, is 0.
bool crcValid(const uint8_t* packet, size_t length);

// A received packet, read in place; checkLength() before anything else.
class SpTmReader : public SpacePacketReader {
 public:
  using SpacePacketReader::SpacePacketReader;
  SpTmReader() = default;
  // The CRC over the whole packet its header announces (false when the bytes hold less).
  bool crcValid() const;
};

}  // namespace ploc
