#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The payload computer's packet frame as its models write and read it, apart from the flight
// side's: a space packet whose last two bytes are a big-endian CRC-16 (start 0xFFFF) over all
// bytes before them. Shared by the supervisor and MPSoC models.
namespace sim::payload {

uint16_t plocSimCrc(const uint8_t* data, size_t length);
// A telemetry packet: header (sequence flags 3, the 14-bit count), data, CRC.
std::vector<uint8_t> plocSimPacket(uint16_t apid, uint16_t sequenceCount,
                                   const std::vector<uint8_t>& data);
// Cuts the whole telecommands out of the bytes that arrived, leaving a started one in
// `pending`; a header that cannot start one (no telecommand, longer than 1024 bytes) is skipped
// byte by byte until the stream is in step again. Returns the bytes skipped.
uint32_t cutTelecommands(std::vector<uint8_t>& pending,
                         std::vector<std::vector<uint8_t>>& packets);
// Appends "tc apid 0x<APID> seq <count>[ bad crc]: <payload bytes in hex>" to the file.
void logTelecommand(const std::string& path, uint16_t apid, uint16_t sequenceCount, bool crcGood,
                    const std::vector<uint8_t>& payload);
// A whole number in any base C accepts (0x...); false for anything else.
bool parseWholeNumber(const std::string& text, long& value);

}  // namespace sim::payload
