#pragma once

// The test side's own encoder and decoder of space packets with PUS version 2 telecommands and
// telemetry. Written from the byte layouts alone, independent of the production packet classes,
// so the ground-link tests check the flight code against a second opinion.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// CRC-16, polynomial 0x1021, MSB first, no final XOR; bit by bit (not table-driven) on purpose.
uint16_t pusCrc(const uint8_t* data, size_t length, uint16_t start = 0xFFFF);
inline uint16_t pusCrc(const Bytes& bytes) { return pusCrc(bytes.data(), bytes.size()); }
// True when the CRC over the whole packet, its own CRC field included, is 0.
bool pusCrcOk(const uint8_t* packet, size_t length);
inline bool pusCrcOk(const Bytes& packet) { return pusCrcOk(packet.data(), packet.size()); }

// Big-endian field helpers.
void putBe16(Bytes& out, uint16_t value);
void putBe32(Bytes& out, uint32_t value);
uint16_t be16(const uint8_t* p);
uint32_t be32(const uint8_t* p);
inline uint16_t be16(const Bytes& b, size_t offset) { return be16(b.data() + offset); }
inline uint32_t be32(const Bytes& b, size_t offset) { return be32(b.data() + offset); }
// A big-endian IEEE single, as datasets send their floats.
inline float beFloat(const Bytes& b, size_t offset) { return std::bit_cast<float>(be32(b, offset)); }
// Telecommand data of an object and one 32-bit value (a set id, an action id, a mode).
Bytes objectAnd(uint32_t object, uint32_t value);

constexpr uint16_t GROUND_APID = 101;
constexpr size_t PRIMARY_HEADER_SIZE = 6;
constexpr size_t TC_HEADER_SIZE = 11;  // primary + secondary header
constexpr size_t TC_MIN_SIZE = 13;
constexpr size_t CDS_STAMP_SIZE = 7;
constexpr size_t TM_HEADER_SIZE_NO_STAMP = 13;
// A CDS short stamp that any reader accepts: P-field 0x40, day 23383 since 1958, 1.5 s.
constexpr uint8_t VALID_CDS_STAMP[CDS_STAMP_SIZE] = {0x40, 0x5B, 0x57, 0x00, 0x00, 0x05, 0xDC};

// Every field of a telecommand, with the values of a good ground telecommand as defaults.
struct TcFields {
  uint8_t ccsdsVersion = 0;
  uint8_t packetType = 1;
  bool secondaryHeader = true;
  uint16_t apid = GROUND_APID;
  uint8_t seqFlags = 3;
  uint16_t seqCount = 0;
  uint8_t pusVersion = 2;
  uint8_t ackFlags = 0xF;
  uint8_t service = 17;
  uint8_t subservice = 1;
  uint16_t sourceId = 0;
  Bytes appData;
  // Damage to the finished packet, for the tests of the checks.
  bool corruptCrc = false;
  // When set, written as the data length field instead of the true value.
  std::optional<uint16_t> dataLengthOverride;
};

Bytes encodeTc(const TcFields& fields);
// TC[service, subservice] with application data, APID 101 and everything else default.
Bytes encodeTc(uint8_t service, uint8_t subservice, const Bytes& appData = {},
               uint16_t seqCount = 0);

// The first two bytes of a good ground telecommand (TC, secondary header, APID 101).
constexpr uint16_t TC_PACKET_ID_WORD = 0x1865;

// A decoded telecommand; `valid` is false when the bytes cannot hold the packet they announce.
struct TcView {
  bool valid = false;
  uint8_t ccsdsVersion = 0;
  uint8_t packetType = 0;
  bool secondaryHeader = false;
  uint16_t apid = 0;
  uint16_t packetIdWord = 0;  // bytes 0-1 without the three version bits
  uint16_t seqCtrlWord = 0;
  uint8_t seqFlags = 0;
  uint16_t seqCount = 0;
  uint16_t dataLengthField = 0;
  uint8_t pusVersion = 0;
  uint8_t ackFlags = 0;
  uint8_t service = 0;
  uint8_t subservice = 0;
  uint16_t sourceId = 0;
  Bytes appData;
  uint16_t crc = 0;
  bool crcOk = false;
  Bytes raw;
};
// A TC transfer frame around a space packet, as the radio's decoder places it in its frame
// memory: the 5-byte primary header (type BD, spacecraft 0, the virtual channel, the length),
// the segment header (sequence flags, MAP 0), the packet and the frame's CRC-16 (0xFFFF start).
Bytes encodeTcFrame(const Bytes& packet, uint8_t virtualChannel = 0, uint8_t sequenceFlags = 3);
// A frame file for the decoder simulator: "<result> <reason> <hex bytes>".
std::string pdecFrameFile(const Bytes& frame, unsigned result = 7, unsigned reason = 0);

TcView decodeTc(const uint8_t* data, size_t length);
inline TcView decodeTc(const Bytes& bytes) { return decodeTc(bytes.data(), bytes.size()); }

// Every field of a telemetry packet, for tests that need telemetry made on the ground side.
struct TmFields {
  uint8_t seqFlags = 0;
  uint16_t seqCount = 0;
  uint16_t apid = GROUND_APID;
  uint8_t pusVersion = 2;
  uint8_t timeRef = 0;
  uint8_t service = 1;
  uint8_t subservice = 1;
  uint16_t msgCounter = 0;
  uint16_t destinationId = 0;
  Bytes timeStamp = Bytes(VALID_CDS_STAMP, VALID_CDS_STAMP + CDS_STAMP_SIZE);
  Bytes sourceData;
  // Off: the two CRC bytes are written as 0 (as the services store their packets).
  bool withCrc = true;
};
Bytes encodeTm(const TmFields& fields);

// A decoded telemetry packet.
struct TmView {
  bool valid = false;
  uint8_t ccsdsVersion = 0;
  uint8_t packetType = 0;
  bool secondaryHeader = false;
  uint16_t apid = 0;
  uint8_t seqFlags = 0;
  uint16_t seqCount = 0;
  uint16_t dataLengthField = 0;
  uint8_t pusVersion = 0;
  uint8_t timeRef = 0;
  uint8_t service = 0;
  uint8_t subservice = 0;
  uint16_t msgCounter = 0;
  uint16_t destinationId = 0;
  Bytes timeStamp;
  Bytes sourceData;
  uint16_t crc = 0;
  bool crcOk = false;
  Bytes raw;
};
// Decodes one packet at the start of the bytes (the time stamp is stampSize bytes long).
TmView decodeTm(const uint8_t* data, size_t length, size_t stampSize = CDS_STAMP_SIZE);
inline TmView decodeTm(const Bytes& bytes, size_t stampSize = CDS_STAMP_SIZE) {
  return decodeTm(bytes.data(), bytes.size(), stampSize);
}

// Cuts a received byte stream into telemetry packets as they complete; keeps a partial packet
// until the rest arrives.
class TmStreamDecoder {
 public:
  explicit TmStreamDecoder(size_t stampSize = CDS_STAMP_SIZE) : stampSize(stampSize) {}
  void feed(const uint8_t* data, size_t length);
  void feed(const Bytes& bytes) { feed(bytes.data(), bytes.size()); }
  // The packets completed so far, oldest first; they are handed out once.
  std::vector<TmView> take();
  size_t pendingBytes() const { return pending.size(); }
  size_t packetCount() const { return packets.size(); }

 private:
  size_t stampSize;
  Bytes pending;
  std::vector<TmView> packets;
};

// Hex text of bytes ("18 65 c0 ..."), for failure messages.
std::string hexText(const uint8_t* data, size_t length);
inline std::string hexText(const Bytes& bytes) { return hexText(bytes.data(), bytes.size()); }

}  // namespace testsupport
