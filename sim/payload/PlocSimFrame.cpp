/*
 * Builds and reads packets for the simulated payload computer: one function frames outgoing data
 * and closes it with a checksum, another cuts incoming bytes into whole telecommands. The checksum
 * routine serves both directions, because running it over a packet together with its own CRC gives
 * 0. The functions keep no state of their own; the caller owns the buffer of unfinished bytes and
 * passes it in again with each new arrival.
 */
#include "sim/payload/PlocSimFrame.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace sim::payload {

namespace {
constexpr size_t HEADER = 6;
constexpr size_t MAX_PACKET = 1024;
}  // namespace

uint16_t plocSimCrc(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; i++) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<uint8_t> plocSimPacket(uint16_t apid, uint16_t sequenceCount,
                                   const std::vector<uint8_t>& data) {
  // The length field holds the data field's size less one: 4 data bytes and 2 CRC bytes make 6,
  // stored as 5.
  const size_t dataField = data.size() + 2;
  std::vector<uint8_t> packet(HEADER + dataField);
  packet[0] = static_cast<uint8_t>((apid >> 8) & 0x07);
  packet[1] = static_cast<uint8_t>(apid);
  packet[2] = static_cast<uint8_t>(0xC0 | ((sequenceCount >> 8) & 0x3F));
  packet[3] = static_cast<uint8_t>(sequenceCount);
  packet[4] = static_cast<uint8_t>((dataField - 1) >> 8);
  packet[5] = static_cast<uint8_t>(dataField - 1);
  std::copy(data.begin(), data.end(), packet.begin() + HEADER);
  const uint16_t crc = plocSimCrc(packet.data(), HEADER + data.size());
  packet[HEADER + data.size()] = static_cast<uint8_t>(crc >> 8);
  packet[HEADER + data.size() + 1] = static_cast<uint8_t>(crc);
  return packet;
}

uint32_t cutTelecommands(std::vector<uint8_t>& pending,
                         std::vector<std::vector<uint8_t>>& packets) {
  uint32_t skipped = 0;
  while (pending.size() >= HEADER) {
    // The inverse of the length written by plocSimPacket: a field of 5 means 5 + 1 + 6 header
    // bytes, 12 in all.
    const size_t total = static_cast<size_t>((pending[4] << 8) | pending[5]) + 7;
    const bool telecommand = (pending[0] & 0x10) != 0;
    if (!telecommand || total > MAX_PACKET) {
      pending.erase(pending.begin());
      skipped++;
      continue;
    }
    // Judged only after the header passed, so a false header cannot hold up the stream waiting for
    // bytes.
    if (pending.size() < total) break;
    packets.emplace_back(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
  }
  return skipped;
}

void logTelecommand(const std::string& path, uint16_t apid, uint16_t sequenceCount, bool crcGood,
                    const std::vector<uint8_t>& payload) {
  if (path.empty()) return;
  char head[64];
  std::snprintf(head, sizeof(head), "tc apid 0x%03X seq %u%s:", apid, sequenceCount,
                crcGood ? "" : " bad crc");
  std::string line = head;
  for (uint8_t byte : payload) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), " %02X", byte);
    line += hex;
  }
  std::ofstream(path, std::ios::app) << line << "\n";
}

bool parseWholeNumber(const std::string& text, long& value) {
  try {
    size_t used = 0;
    value = std::stol(text, &used, 0);
    // Trailing characters fail the parse, but value is already overwritten: "12ab" leaves 12 and
    // returns false.
    return used == text.size();
  } catch (...) {
    return false;
  }
}

}  // namespace sim::payload
