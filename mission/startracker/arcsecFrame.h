#pragma once

#include <cstddef>
#include <cstdint>

// The encoder hashes on a state its caller holds, so a frame costs no allocation.
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

// The star tracker's serial frame: 0xC0, then escaped the lead byte, the content and the XXH32
// of both (seed 1425, least significant byte first), then 0xC0. Inside the delimiters 0xC0 is
// sent as DB DC and 0xDB as DB DD.
namespace arcsec {

constexpr uint8_t DELIMITER = 0xC0;
constexpr uint8_t ESCAPE = 0xDB;
constexpr uint8_t ESCAPED_DELIMITER = 0xDC;
constexpr uint8_t ESCAPED_ESCAPE = 0xDD;
constexpr uint8_t LEAD_BYTE = 0x21;
constexpr uint32_t HASH_SEED = 1425;
constexpr size_t HASH_SIZE = 4;

// Unescaped bytes between the delimiters: lead byte, content and hash.
constexpr uint32_t MAX_FRAME_SIZE = 1200;
constexpr uint32_t MAX_CONTENT_SIZE = MAX_FRAME_SIZE - 1 - HASH_SIZE;
// Every inner byte escaped, plus the two delimiters.
constexpr uint32_t MAX_ENCODED_SIZE = 2 * MAX_FRAME_SIZE + 2;
// Lead byte and hash: the shortest frame that passes the check carries no content.
constexpr uint32_t MIN_FRAME_SIZE = 1 + HASH_SIZE;

// Reply kinds (the first content byte).
constexpr uint8_t REPLY_SET_PARAMETER = 128;
constexpr uint8_t REPLY_GET_PARAMETER = 129;
constexpr uint8_t REPLY_TELEMETRY = 130;
constexpr uint8_t REPLY_ACTION = 131;
constexpr uint8_t REPLY_TELEMETRY_ALT = 132;

struct SlipDecoderState {
  enum : uint32_t {
    COLLECTING = 0,
    DELIMITER_SEEN = 1,
    FRAME_COMPLETE = 2,
    OVERFLOWED = 3,
  };
  uint8_t escapePending = 0;
  uint32_t capacity = MAX_FRAME_SIZE;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t state = FRAME_COMPLETE;
};

// Results of slipDecodeByte.
enum : int {
  SLIP_BYTE_ABSORBED = 0,
  SLIP_EMPTY_DELIMITER = 1,
  SLIP_FRAME_COMPLETE = 2,
  SLIP_OVERFLOW = 3,
};

// Results of strFrameDecode.
enum : int {
  FRAME_NOT_YET = 0,
  FRAME_SHORT = 1,
  FRAME_BAD_HASH = 2,
  FRAME_GOOD_KIND_132 = 3,
  FRAME_GOOD = 4,
};

struct SlipEncoderCounters {
  uint32_t unescaped = 0;
  uint32_t outputLength = 0;
};

// Encodes one frame into output (room for MAX_ENCODED_SIZE bytes). A content above
// MAX_CONTENT_SIZE is not encoded: the output length is 0 and one warning names the size.
void strFrameEncode(const uint8_t* content, uint32_t contentLength, uint8_t* output,
                    uint32_t* outputLength, XXH32_state_t& hashState);

// Feeds one received byte. On a good frame its content (without lead byte and hash) is copied
// into decoded (room for MAX_CONTENT_SIZE bytes) and its length set. A frame that fails its
// check is printed on standard output; a burst prints its first line and then a count.
int strFrameDecode(uint8_t byte, SlipDecoderState& state, uint8_t* decoded,
                   uint32_t* decodedLength);
int slipDecodeByte(uint8_t byte, SlipDecoderState& state);

void slipBeginFrame(uint8_t* output, SlipEncoderCounters& counters);
// 0, or -1 (nothing appended) when the unescaped count would pass MAX_FRAME_SIZE.
int slipAppendEscaped(uint8_t* output, const uint8_t* bytes, uint32_t count,
                      SlipEncoderCounters& counters);
void slipEndFrame(uint8_t* output, SlipEncoderCounters& counters);

// Prints the count of a burst of frame-check lines that has gone quiet (calling thread's).
void settleFrameCheckLines();

}  // namespace arcsec
