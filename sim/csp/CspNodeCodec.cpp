/*
 * Converts node packets to CAN frames and back. encode appends the optional checksum and spreads
 * the bytes over frames whose ids carry the addresses, a first-frame flag, the frames left and the
 * packet id. NodeReassembler::feed reverses this with one pending slot per source, so frames of
 * different senders may interleave, but those of one sender's packets may not. A packet reaches
 * `out` only after its length, flags and any checksum have been checked.
 */
#include "sim/csp/CspNodeCodec.h"

#include <array>
#include <cstring>

namespace sim {

namespace nodecodec {

uint32_t headerWord(const NodePacket& p) {
  // Fields are shifted in from the top: priority ends at bit 30, source at 25, destination at 20,
  // destination port at 14, source port at 8. Priority 2, source 1, destination 5, ports 10 and 20
  // with the checksum flag give 0x82529401.
  uint32_t word = p.priority & 3U;
  word = (word << 5) | (p.source & 31U);
  word = (word << 5) | (p.destination & 31U);
  word = (word << 6) | (p.destinationPort & 63U);
  word = (word << 6) | (p.sourcePort & 63U);
  word = (word << 4);  // reserved
  word = (word << 4) | (p.crc ? 1U : 0U);
  return word;
}

bool readHeaderWord(uint32_t word, NodePacket& p) {
  const uint32_t flags = word & 15U;
  p.crc = (flags & 1U) != 0;
  p.sourcePort = static_cast<uint8_t>((word >> 8) & 63U);
  p.destinationPort = static_cast<uint8_t>((word >> 14) & 63U);
  p.destination = static_cast<uint8_t>((word >> 20) & 31U);
  p.source = static_cast<uint8_t>((word >> 25) & 31U);
  p.priority = static_cast<uint8_t>(word >> 30);
  // False when a flag other than the checksum flag is set; the fields are filled in all the same.
  // The reserved bits are not looked at.
  return (flags & ~1U) == 0;
}

namespace {

// The bitwise step of every byte value, done once at compile time.
constexpr std::array<uint32_t, 256> CRC32C_TABLE = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t value = 0; value < 256; value++) {
    uint32_t crc = value;
    // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
    // reflected polynomial is applied without a branch.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0x82F63B78U & (0U - (crc & 1U)));
    table[value] = crc;
  }
  return table;
}();

}  // namespace

uint32_t crc32c(const uint8_t* bytes, size_t count) {
  // CRC-32C starts from all ones and inverts the result, so no bytes at all give 0.
  uint32_t crc = ~0U;
  for (size_t i = 0; i < count; i++) crc = (crc >> 8) ^ CRC32C_TABLE[(crc ^ bytes[i]) & 0xFFU];
  return ~crc;
}

bool encode(const NodePacket& packet, uint16_t packetId, FrameList& out) {
  // Must precede the copy, as `wire` holds just the largest data plus four checksum bytes. `out`
  // stays untouched on failure.
  if (packet.length > NodePacket::MAX_DATA) return false;
  uint8_t wire[NodePacket::MAX_DATA + 4];
  std::memcpy(wire, packet.data, packet.length);
  size_t wireLength = packet.length;
  if (packet.crc) {
    const uint32_t c = crc32c(packet.data, packet.length);
    wire[wireLength++] = static_cast<uint8_t>(c >> 24);
    wire[wireLength++] = static_cast<uint8_t>(c >> 16);
    wire[wireLength++] = static_cast<uint8_t>(c >> 8);
    wire[wireLength++] = static_cast<uint8_t>(c);
  }
  // The first frame has room for 2 bytes beside its 6 header bytes, later ones for 8. Ten data
  // bytes plus checksum make 14: 1 + (12 + 7) / 8 = 3 frames, carrying 2, 8 and 4.
  const size_t total = wireLength <= 2 ? 1 : 1 + (wireLength - 2 + 7) / 8;
  out.count = 0;
  size_t used = 0;
  const uint32_t h = headerWord(packet);
  for (size_t n = 0; n < total; n++) {
    CanFrame& f = out.frames[out.count++];
    f = CanFrame{};
    // Counts down to zero, as in 2, 1, 0 for three frames; the receiver uses it to spot gaps and
    // the end.
    const uint32_t left = static_cast<uint32_t>(total - 1 - n);
    f.id = (static_cast<uint32_t>(packet.source & 31U) << 24) |
           (static_cast<uint32_t>(packet.destination & 31U) << 19) |
           (static_cast<uint32_t>(n == 0 ? 0 : 1) << 18) | (left << 10) | (packetId & 0x3FFU);
    size_t offset = 0;
    size_t room = 8;
    if (n == 0) {
      f.data[0] = static_cast<uint8_t>(h >> 24);
      f.data[1] = static_cast<uint8_t>(h >> 16);
      f.data[2] = static_cast<uint8_t>(h >> 8);
      f.data[3] = static_cast<uint8_t>(h);
      f.data[4] = static_cast<uint8_t>(wireLength >> 8);
      f.data[5] = static_cast<uint8_t>(wireLength);
      offset = 6;
      room = 2;
    }
    const size_t take = wireLength - used < room ? wireLength - used : room;
    std::memcpy(f.data + offset, wire + used, take);
    used += take;
    f.dlc = static_cast<uint8_t>(offset + take);
  }
  return true;
}

}  // namespace nodecodec

NodeReassembler::Step NodeReassembler::fail(Pending& p) {
  // Gives up the packet, so the source's remaining frames also count as errors until a new first
  // frame arrives.
  p.active = false;
  errorCount++;
  return Step::ERROR;
}

NodeReassembler::Step NodeReassembler::feed(const CanFrame& frame, NodePacket& out) {
  const uint8_t destination = static_cast<uint8_t>((frame.id >> 19) & 31U);
  // Frames for other nodes are ignored without counting as errors.
  if (destination != address) return Step::NONE;
  const uint8_t source = static_cast<uint8_t>((frame.id >> 24) & 31U);
  const bool first = ((frame.id >> 18) & 1U) == 0;
  const uint8_t left = static_cast<uint8_t>((frame.id >> 10) & 0xFFU);
  const uint16_t id = static_cast<uint16_t>(frame.id & 0x3FFU);
  Pending& p = pending[source];
  if (first) {
    if (frame.dlc < 6) return fail(p);
    // A first frame takes over the slot even if an earlier packet from this source is unfinished;
    // that one is dropped without an error.
    p.active = true;
    p.packetId = id;
    p.framesLeft = left;
    p.header = (static_cast<uint32_t>(frame.data[0]) << 24) |
               (static_cast<uint32_t>(frame.data[1]) << 16) |
               (static_cast<uint32_t>(frame.data[2]) << 8) | frame.data[3];
    p.wireLength = static_cast<uint16_t>((frame.data[4] << 8) | frame.data[5]);
    // The announced length is held against the buffer here and each frame against the announced
    // length later, which keeps every copy inside `bytes`.
    if (p.wireLength > sizeof(p.bytes)) return fail(p);
    p.have = static_cast<uint16_t>(frame.dlc - 6);
    if (p.have > p.wireLength) return fail(p);
    std::memcpy(p.bytes, frame.data + 6, p.have);
  } else {
    // Each frame must have exactly one fewer left than the one before: after 2 only 1 is accepted,
    // so a lost or repeated frame ends the packet.
    if (!p.active || id != p.packetId || left + 1U != p.framesLeft) return fail(p);
    p.framesLeft = left;
    if (p.have + frame.dlc > p.wireLength) return fail(p);
    std::memcpy(p.bytes + p.have, frame.data, frame.dlc);
    p.have = static_cast<uint16_t>(p.have + frame.dlc);
  }
  if (p.framesLeft != 0) return Step::NONE;
  p.active = false;
  // The countdown can reach zero with too few bytes when a frame was shorter than it should be.
  if (p.have != p.wireLength) return fail(p);
  NodePacket packet;
  if (!nodecodec::readHeaderWord(p.header, packet)) return fail(p);
  size_t length = p.wireLength;
  if (packet.crc) {
    if (length < 4) return fail(p);
    // The last four bytes are the checksum, highest byte first. It covers the data alone, not the
    // header.
    length -= 4;
    const uint32_t sent = (static_cast<uint32_t>(p.bytes[length]) << 24) |
                          (static_cast<uint32_t>(p.bytes[length + 1]) << 16) |
                          (static_cast<uint32_t>(p.bytes[length + 2]) << 8) | p.bytes[length + 3];
    if (nodecodec::crc32c(p.bytes, length) != sent) return fail(p);
  }
  // Without a checksum the whole wire length is data, so the data limit needs its own check before
  // the copy.
  if (length > NodePacket::MAX_DATA) return fail(p);
  packet.length = static_cast<uint16_t>(length);
  std::memcpy(packet.data, p.bytes, length);
  out = packet;
  return Step::PACKET;
}

}  // namespace sim
