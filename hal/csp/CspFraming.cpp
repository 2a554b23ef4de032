/*
 * Converts between packets and their wire form without keeping any state. The pack and unpack
 * pairs mirror each other bit by bit, so a change to one layout must be made on both sides.
 * buildFrame cuts a packet into CAN frames by index, using frameCount for the number of frames and
 * packCanId for the id. The CRC is computed from a table built at compile time.
 */
#include "hal/csp/CspFraming.h"

#include <array>
#include <cstring>

namespace csp::wire {

namespace {

// Entry i is the CRC register after shifting the byte i through eight steps, lowest bit first. For
// i = 128 seven plain shifts leave 1, and the eighth gives 0x82F63B78.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; bit++) {
      value = (value & 1U) != 0 ? (value >> 1) ^ 0x82F63B78U : value >> 1;
    }
    table[i] = value;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CRC_TABLE = makeCrcTable();

}  // namespace

// With more than 4 bytes the first ones would be shifted out of the result.
uint32_t readBigEndian(const uint8_t* in, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; i++) value = (value << 8) | in[i];
  return value;
}

void writeBigEndian(uint8_t* out, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; i++) {
    out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
}

// The buffer must have CRC_SIZE writable bytes behind length.
uint16_t appendCrc(uint8_t* data, uint16_t length) {
  writeBigEndian(data + length, crc32c(data, length), CRC_SIZE);
  return static_cast<uint16_t>(length + CRC_SIZE);
}

// Fields are masked to their width, so an oversized value is cut and cannot spill into its
// neighbour. Priority 2, source 1, destination 5, ports 1 and 32 and flag 1 give 0x82506001.
uint32_t packHeader(const csp_id_t& id) {
  return (static_cast<uint32_t>(id.pri & 0x03) << 30) |
         (static_cast<uint32_t>(id.src & 0x1F) << 25) |
         (static_cast<uint32_t>(id.dst & 0x1F) << 20) |
         (static_cast<uint32_t>(id.dport & 0x3F) << 14) |
         (static_cast<uint32_t>(id.sport & 0x3F) << 8) | (id.flags & 0x0FU);
}

csp_id_t unpackHeader(uint32_t word) {
  csp_id_t id;
  id.pri = static_cast<uint8_t>((word >> 30) & 0x03);
  id.src = static_cast<uint8_t>((word >> 25) & 0x1F);
  id.dst = static_cast<uint8_t>((word >> 20) & 0x1F);
  id.dport = static_cast<uint8_t>((word >> 14) & 0x3F);
  id.sport = static_cast<uint8_t>((word >> 8) & 0x3F);
  id.flags = static_cast<uint8_t>(word & 0x0F);
  return id;
}

// Source 1, destination 5, first frame, 2 remaining and packet id 7 give 0x01280807.
uint32_t packCanId(const CanId& id) {
  return (static_cast<uint32_t>(id.source & 0x1F) << 24) |
         (static_cast<uint32_t>(id.destination & 0x1F) << 19) | (id.more ? 1U << 18 : 0U) |
         (static_cast<uint32_t>(id.remaining) << 10) | (id.packetId & PACKET_ID_MASK);
}

CanId unpackCanId(uint32_t raw) {
  CanId id;
  id.source = static_cast<uint8_t>((raw >> 24) & 0x1F);
  id.destination = static_cast<uint8_t>((raw >> 19) & 0x1F);
  id.more = ((raw >> 18) & 1U) != 0;
  id.remaining = static_cast<uint8_t>((raw >> 10) & 0xFF);
  id.packetId = static_cast<uint16_t>(raw & PACKET_ID_MASK);
  return id;
}

// Empty data gives 0, as the start value and the final XOR cancel out.
uint32_t crc32c(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFU;
  for (size_t i = 0; i < length; i++) {
    crc = CRC_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFU;
}

size_t frameCount(size_t length) {
  if (length <= FIRST_FRAME_DATA) return 1;
  // Rounds up: 14 bytes travel as 2 + 8 + 4, and 1 + (12 + 7) / 8 = 3.
  return 1 + (length - FIRST_FRAME_DATA + FRAME_DATA - 1) / FRAME_DATA;
}

bool buildFrame(const csp_id_t& header, const uint8_t* data, uint16_t length, uint8_t canSource,
                uint8_t canDestination, uint16_t packetId, size_t index, CanFrame& frame) {
  const size_t frames = frameCount(length);
  // Beyond 256 frames the remaining count would not fit its 8 bits; 2042 bytes take exactly 256.
  if (index >= frames || frames - 1 > 0xFF) return false;
  CanId canId;
  canId.source = canSource;
  canId.destination = canDestination;
  canId.more = index != 0;
  canId.remaining = static_cast<uint8_t>(frames - 1 - index);
  canId.packetId = packetId;
  frame = CanFrame{};
  frame.id = packCanId(canId);
  if (index == 0) {
    writeBigEndian(frame.data, packHeader(header), HEADER_SIZE);
    writeBigEndian(frame.data + HEADER_SIZE, length, LENGTH_SIZE);
    const size_t first = length < FIRST_FRAME_DATA ? length : FIRST_FRAME_DATA;
    if (first > 0) std::memcpy(frame.data + HEADER_SIZE + LENGTH_SIZE, data, first);
    // From 6 for an empty packet to 8 with two or more data bytes.
    frame.dlc = static_cast<uint8_t>(HEADER_SIZE + LENGTH_SIZE + first);
    return true;
  }
  // For 14 bytes, frame 2 starts at 2 + 8 = 10 and carries the last 4.
  const size_t offset = FIRST_FRAME_DATA + (index - 1) * FRAME_DATA;
  const size_t left = length - offset;
  const size_t bytes = left < FRAME_DATA ? left : FRAME_DATA;
  std::memcpy(frame.data, data + offset, bytes);
  frame.dlc = static_cast<uint8_t>(bytes);
  return true;
}

}  // namespace csp::wire
