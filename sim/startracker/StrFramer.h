#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The star tracker's own end of its serial frames, written apart from the flight coder: it
// cuts the requests out of what arrives on the line and frames its replies, with the faults a
// test asks for. Frame: C0, then escaped (C0 -> DB DC, DB -> DB DD) the lead byte 0x21, the
// content and its XXH32 (seed 1425, low byte first), then C0.
namespace strsim {

// What is wrong with one reply frame.
enum class FrameFault : uint8_t {
  NONE,
  WRONG_HASH_BYTE,       // the hash's first byte has its lowest bit flipped
  NO_OPENING_DELIMITER,  // the frame starts without its C0
  NO_CLOSING_DELIMITER,  // the frame ends without its C0
  WRONG_LEAD,            // lead byte 0x22, hashed as sent
  BROKEN_ESCAPE,         // DB 41 follows the lead byte: an escape of nothing, 41 kept
  TOO_SHORT,             // four bytes between the delimiters: lead and three of the rest
  OVERSIZE,              // the content padded with zeros to 1201 bytes between the delimiters
};

constexpr uint8_t LEAD = 0x21;
constexpr uint32_t SEED = 1425;
constexpr size_t MAX_INNER = 1200;

uint32_t hashOf(std::span<const uint8_t> bytes);
// One reply frame with its content, as the line carries it.
std::vector<uint8_t> encodeReply(std::span<const uint8_t> content,
                                 FrameFault fault = FrameFault::NONE);
// The frame cut at the given offsets (ascending, inside the frame): the writes of a device
// whose bytes reach the line in pieces.
std::vector<std::vector<uint8_t>> splitAt(const std::vector<uint8_t>& frame,
                                          const std::vector<size_t>& offsets);

// One frame cut from the line.
struct Request {
  enum class Check : uint8_t { GOOD, TOO_SHORT, BAD_HASH, OVERSIZE };
  Check check = Check::GOOD;
  uint8_t lead = 0;
  std::vector<uint8_t> content;  // without lead byte and hash (all inner bytes unless GOOD)
};

// Cuts frames out of the bytes of the line as they come, in any pieces. Bytes before the
// first C0 and runs of C0 are ignored.
class RequestCutter {
 public:
  std::vector<Request> feed(std::span<const uint8_t> bytes);

 private:
  void finish(std::vector<Request>& out);

  bool inFrame = false;
  bool escaped = false;
  bool oversize = false;
  std::vector<uint8_t> inner;
};

}  // namespace strsim
