#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/csp/CanPortIF.h"
#include "hal/csp/csp.h"

// CSP version 1 on the wire, written once for the whole layer. The devices' documentation we
// have gives none of this layout: confirm against a device on the board.
//
// Header, 32 bits big-endian, from the top: priority 2, source 5, destination 5, destination
// port 6, source port 6, reserved 4, flags 4 (0x01: a CRC-32C of the data follows it,
// big-endian).
//
// CAN fragments on 29-bit ids, from the top: source 5, destination 5, begin (0) or more (1) 1,
// frames remaining after this one 8, packet id 10. The first frame carries the header, the
// 16-bit big-endian length (data plus CRC) and the first two data bytes; every further frame
// carries 8 bytes, the last one what is left.
namespace csp::wire {

constexpr uint8_t FLAG_CRC32 = 0x01;
constexpr uint8_t FLAGS_UNSUPPORTED = 0x0E;  // RDP, XTEA, HMAC
constexpr size_t HEADER_SIZE = 4;
constexpr size_t LENGTH_SIZE = 2;
constexpr size_t CRC_SIZE = 4;
constexpr size_t FIRST_FRAME_DATA = 2;
constexpr size_t FRAME_DATA = 8;
constexpr uint16_t PACKET_ID_MASK = 0x3FF;

uint32_t packHeader(const csp_id_t& id);
csp_id_t unpackHeader(uint32_t word);

struct CanId {
  uint8_t source = 0;
  uint8_t destination = 0;
  bool more = false;
  uint8_t remaining = 0;
  uint16_t packetId = 0;
};
uint32_t packCanId(const CanId& id);
CanId unpackCanId(uint32_t raw);

// CRC-32C (Castagnoli), reflected, start and final XOR 0xFFFFFFFF.
uint32_t crc32c(const uint8_t* data, size_t length);

// Big-endian values of 1 to 4 bytes.
uint32_t readBigEndian(const uint8_t* in, size_t bytes);
void writeBigEndian(uint8_t* out, uint32_t value, size_t bytes);
// Writes the CRC-32C of data[0, length) big-endian behind it; returns the new length.
uint16_t appendCrc(uint8_t* data, uint16_t length);

// Frames a packet of `length` wire bytes takes.
size_t frameCount(size_t length);
// The longest packet whose frames the 8-bit remaining count can number.
constexpr size_t MAX_LENGTH = FIRST_FRAME_DATA + 0xFF * FRAME_DATA;

// Builds frame `index` of a packet; false when the index is past the last frame.
bool buildFrame(const csp_id_t& header, const uint8_t* data, uint16_t length, uint8_t canSource,
                uint8_t canDestination, uint16_t packetId, size_t index, CanFrame& frame);

}  // namespace csp::wire
