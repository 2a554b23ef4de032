/*
 * Builds and parses space packets byte by byte, using growing vectors and big-endian helpers. The
 * encoders append the header fields in wire order, then the payload, and last the CRC, because it
 * covers everything written before it. The decoders read the primary header first and compare the
 * length it announces with the bytes at hand before they touch the rest; a view that fails there
 * keeps its header fields but stays invalid. The stream decoder applies the same length rule to
 * buffered input to find where one packet ends and the next begins.
 */
#include "tests/support/PusTestCodec.h"

#include <cstdio>

namespace testsupport {

uint16_t pusCrc(const uint8_t* data, size_t length, uint16_t start) {
  uint16_t crc = start;
  for (size_t i = 0; i < length; i++) {
    // The byte goes in at the top of the register because the loop below tests and shifts out the
    // top bit first.
    crc ^= static_cast<uint16_t>(data[i]) << 8;
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

bool pusCrcOk(const uint8_t* packet, size_t length) {
  // With no final XOR and the CRC stored high byte first, running on through the field brings the
  // register to 0 for an undamaged packet. Input under 2 bytes has no room for the field.
  return length >= 2 && pusCrc(packet, length) == 0;
}

void putBe16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void putBe32(Bytes& out, uint32_t value) {
  putBe16(out, static_cast<uint16_t>(value >> 16));
  putBe16(out, static_cast<uint16_t>(value & 0xFFFF));
}

Bytes objectAnd(uint32_t object, uint32_t value) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, value);
  return data;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The cast comes before the shift: a uint16_t would be promoted to int, and moving 0x8000 or more
// up by 16 would overflow it.
uint32_t be32(const uint8_t* p) { return (static_cast<uint32_t>(be16(p)) << 16) | be16(p + 2); }

namespace {

void putPrimaryHeader(Bytes& out, uint8_t version, uint8_t type, bool secHeader, uint16_t apid,
                      uint8_t seqFlags, uint16_t seqCount, uint16_t dataLength) {
  // Three version bits, one type bit, one secondary header bit and eleven APID bits. Version 0,
  // type 1, a secondary header and APID 101 give 0x1000 + 0x0800 + 0x65 = 0x1865.
  uint16_t id = static_cast<uint16_t>(((version & 0x7) << 13) | ((type & 0x1) << 12) |
                                      ((secHeader ? 1 : 0) << 11) | (apid & 0x7FF));
  putBe16(out, id);
  // Flags 3 with count 5 give 0xC005. The mask makes the count wrap at 14 bits, so 0x4000 is
  // written as 0.
  putBe16(out, static_cast<uint16_t>(((seqFlags & 0x3) << 14) | (seqCount & 0x3FFF)));
  putBe16(out, dataLength);
}

struct Primary {
  uint8_t version, type;
  bool secHeader;
  uint16_t apid;
  uint8_t seqFlags;
  uint16_t seqCount, dataLength;
};

Primary readPrimary(const uint8_t* p) {
  Primary h{};
  h.version = p[0] >> 5;
  h.type = (p[0] >> 4) & 1;
  h.secHeader = ((p[0] >> 3) & 1) != 0;
  h.apid = be16(p) & 0x7FF;
  h.seqFlags = p[2] >> 6;
  h.seqCount = be16(p + 2) & 0x3FFF;
  h.dataLength = be16(p + 4);
  return h;
}

}  // namespace

Bytes encodeTc(const TcFields& f) {
  Bytes out;
  // Secondary header (5 bytes) + application data + CRC (2), minus 1.
  uint16_t dataLength = static_cast<uint16_t>(5 + f.appData.size() + 2 - 1);
  // The override changes only the header field. The packet keeps its real size, and the CRC is
  // taken over the overridden field, so a test sees a wrong length with a matching CRC.
  if (f.dataLengthOverride) {
    dataLength = *f.dataLengthOverride;
  }
  putPrimaryHeader(out, f.ccsdsVersion, f.packetType, f.secondaryHeader, f.apid, f.seqFlags,
                   f.seqCount, dataLength);
  out.push_back(static_cast<uint8_t>(((f.pusVersion & 0xF) << 4) | (f.ackFlags & 0xF)));
  out.push_back(f.service);
  out.push_back(f.subservice);
  putBe16(out, f.sourceId);
  out.insert(out.end(), f.appData.begin(), f.appData.end());
  uint16_t crc = pusCrc(out);
  if (f.corruptCrc) {
    // Flips one bit in each CRC byte, so the stored value differs from the computed one whatever
    // the packet holds.
    crc ^= 0x0101;
  }
  putBe16(out, crc);
  return out;
}

Bytes encodeTc(uint8_t service, uint8_t subservice, const Bytes& appData, uint16_t seqCount) {
  TcFields f;
  f.service = service;
  f.subservice = subservice;
  f.appData = appData;
  f.seqCount = seqCount;
  return encodeTc(f);
}

Bytes encodeTcFrame(const Bytes& packet, uint8_t virtualChannel, uint8_t sequenceFlags) {
  // Primary header, segment header, packet and CRC. The field holds the total minus one in ten
  // bits, which reaches up to 1024 bytes: a 13-byte packet makes a 21-byte frame with a field of
  // 20.
  const size_t length = 5 + 1 + packet.size() + 2;
  const uint16_t lengthField = static_cast<uint16_t>(length - 1);
  Bytes frame{0x20, 0x00,
              static_cast<uint8_t>(((virtualChannel & 0x3F) << 2) | ((lengthField >> 8) & 0x03)),
              static_cast<uint8_t>(lengthField & 0xFF), 0x00,
              static_cast<uint8_t>((sequenceFlags & 0x03) << 6)};
  frame.insert(frame.end(), packet.begin(), packet.end());
  putBe16(frame, pusCrc(frame));
  return frame;
}

std::string pdecFrameFile(const Bytes& frame, unsigned result, unsigned reason) {
  return std::to_string(result) + " " + std::to_string(reason) + " " + hexText(frame) + "\n";
}

TcView decodeTc(const uint8_t* data, size_t length) {
  TcView v;
  if (data == nullptr || length < PRIMARY_HEADER_SIZE) {
    return v;
  }
  Primary h = readPrimary(data);
  v.ccsdsVersion = h.version;
  v.packetType = h.type;
  v.secondaryHeader = h.secHeader;
  v.apid = h.apid;
  v.packetIdWord = be16(data) & 0x1FFF;
  v.seqCtrlWord = be16(data + 2);
  v.seqFlags = h.seqFlags;
  v.seqCount = h.seqCount;
  v.dataLengthField = h.dataLength;
  // The length field counts the bytes after the 6-byte primary header minus one, hence the 7: a
  // field of 6 means 13 bytes in all.
  size_t total = static_cast<size_t>(h.dataLength) + 7;
  // Below 6 the secondary header and the CRC do not fit, and the end of the application data would
  // lie before its start. Bytes beyond the announced total are ignored.
  if (h.dataLength < 6 || length < total) {
    return v;
  }
  v.valid = true;
  v.pusVersion = data[6] >> 4;
  v.ackFlags = data[6] & 0xF;
  v.service = data[7];
  v.subservice = data[8];
  v.sourceId = be16(data + 9);
  v.appData.assign(data + TC_HEADER_SIZE, data + total - 2);
  v.crc = be16(data + total - 2);
  v.crcOk = pusCrcOk(data, total);
  v.raw.assign(data, data + total);
  return v;
}

Bytes encodeTm(const TmFields& f) {
  Bytes out;
  // Secondary header (7) + stamp + source data + CRC (2), minus 1.
  uint16_t dataLength = static_cast<uint16_t>(7 + f.timeStamp.size() + f.sourceData.size() + 2 - 1);
  putPrimaryHeader(out, 0, 0, true, f.apid, f.seqFlags, f.seqCount, dataLength);
  out.push_back(static_cast<uint8_t>(((f.pusVersion & 0xF) << 4) | (f.timeRef & 0xF)));
  out.push_back(f.service);
  out.push_back(f.subservice);
  putBe16(out, f.msgCounter);
  putBe16(out, f.destinationId);
  out.insert(out.end(), f.timeStamp.begin(), f.timeStamp.end());
  out.insert(out.end(), f.sourceData.begin(), f.sourceData.end());
  putBe16(out, f.withCrc ? pusCrc(out) : 0);
  return out;
}

TmView decodeTm(const uint8_t* data, size_t length, size_t stampSize) {
  TmView v;
  if (data == nullptr || length < PRIMARY_HEADER_SIZE) {
    return v;
  }
  Primary h = readPrimary(data);
  v.ccsdsVersion = h.version;
  v.packetType = h.type;
  v.secondaryHeader = h.secHeader;
  v.apid = h.apid;
  v.seqFlags = h.seqFlags;
  v.seqCount = h.seqCount;
  v.dataLengthField = h.dataLength;
  size_t total = static_cast<size_t>(h.dataLength) + 7;
  // The 7 header bytes, the stamp and the 2 CRC bytes, minus one. With a 7-byte stamp the field
  // must be at least 15, and at exactly 15 the source data is empty.
  if (h.dataLength < 8 + stampSize || length < total) {
    return v;
  }
  v.valid = true;
  v.pusVersion = data[6] >> 4;
  v.timeRef = data[6] & 0xF;
  v.service = data[7];
  v.subservice = data[8];
  v.msgCounter = be16(data + 9);
  v.destinationId = be16(data + 11);
  v.timeStamp.assign(data + TM_HEADER_SIZE_NO_STAMP, data + TM_HEADER_SIZE_NO_STAMP + stampSize);
  v.sourceData.assign(data + TM_HEADER_SIZE_NO_STAMP + stampSize, data + total - 2);
  v.crc = be16(data + total - 2);
  v.crcOk = pusCrcOk(data, total);
  v.raw.assign(data, data + total);
  return v;
}

void TmStreamDecoder::feed(const uint8_t* data, size_t length) {
  pending.insert(pending.end(), data, data + length);
  // One call may complete several packets or none. The total is at least 7, so each pass removes
  // bytes and the loop ends.
  while (pending.size() >= PRIMARY_HEADER_SIZE) {
    size_t total = static_cast<size_t>(be16(pending.data() + 4)) + 7;
    if (pending.size() < total) {
      break;
    }
    // Packets that decode as invalid are queued too. The length field alone decides the cut, so
    // the stream moves on to the next header either way.
    packets.push_back(decodeTm(pending.data(), total, stampSize));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
  }
}

std::vector<TmView> TmStreamDecoder::take() {
  std::vector<TmView> out;
  // The swap leaves the queue empty; bytes of a partial packet stay in the pending buffer.
  out.swap(packets);
  return out;
}

std::string hexText(const uint8_t* data, size_t length) {
  std::string out;
  // Room for a space, two hex digits and the terminating zero.
  char buf[4];
  for (size_t i = 0; i < length; i++) {
    std::snprintf(buf, sizeof(buf), i == 0 ? "%02x" : " %02x", data[i]);
    out += buf;
  }
  return out;
}

}  // namespace testsupport
