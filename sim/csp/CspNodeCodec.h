#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/csp/CanPortIF.h"

// The device side of CSP over CAN, written apart from the flight layer so that each checks the
// other: packet header, CRC-32C and the CAN fragments, for simulators and test nodes.
namespace sim {

struct NodePacket {
  static constexpr size_t MAX_DATA = 512;
  uint8_t priority = 2;
  uint8_t source = 0;
  uint8_t destination = 0;
  uint8_t destinationPort = 0;
  uint8_t sourcePort = 0;
  bool crc = false;  // on the wire: flag 0x01 and a CRC-32C of the data behind it
  uint16_t length = 0;
  uint8_t data[MAX_DATA]{};
};

namespace nodecodec {

uint32_t headerWord(const NodePacket& packet);
// Fills the header fields from the word; false for flags other than CRC.
bool readHeaderWord(uint32_t word, NodePacket& packet);
// CRC-32C over the bytes (reflected, polynomial 0x82F63B78).
uint32_t crc32c(const uint8_t* bytes, size_t count);

struct FrameList {
  static constexpr size_t MAX_FRAMES = 1 + (NodePacket::MAX_DATA + 4 + 7) / 8;
  CanFrame frames[MAX_FRAMES];
  size_t count = 0;
};
// Cuts a packet into its frames (CRC appended when asked). False when it does not fit.
bool encode(const NodePacket& packet, uint16_t packetId, FrameList& out);

}  // namespace nodecodec

// Joins the frames sent to one node address; one packet in flight per source.
class NodeReassembler {
 public:
  enum class Step { NONE, PACKET, ERROR };
  explicit NodeReassembler(uint8_t address_) : address(address_) {}
  // PACKET: `out` holds a whole packet whose CRC (if any) checked and was removed.
  Step feed(const CanFrame& frame, NodePacket& out);
  uint32_t errors() const { return errorCount; }

 private:
  struct Pending {
    bool active = false;
    uint16_t packetId = 0;
    uint8_t framesLeft = 0;
    uint16_t wireLength = 0;
    uint16_t have = 0;
    uint32_t header = 0;
    uint8_t bytes[NodePacket::MAX_DATA + 4]{};
  };
  Step fail(Pending& pending);

  uint8_t address;
  Pending pending[32];
  uint32_t errorCount = 0;
};

}  // namespace sim
