/*
 * Turns request content into delimited, escaped and hashed frames for the serial line, and
 * received bytes back into checked content. Encoding runs in one call: lead byte, content and hash
 * go through the same escaping step, which shares its counters with the begin and end steps.
 * Decoding takes one byte per call and keeps its progress in a state held by the caller; only a
 * closing delimiter triggers the length and hash checks. Rejected frames are reported through
 * per-thread burst counters, which are settled separately.
 */
#include "mission/startracker/arcsecFrame.h"

#include <cstdio>
#include <cstring>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

namespace arcsec {

namespace {

// Garbage on the line must not flood standard output from the polling task: each text prints
// once per burst, then its count.
thread_local RepeatedLine tooShortLine;
// Kept apart from the short-frame line so that each text counts its own burst. Being thread-local,
// it is only reached by a settle call from the thread that decodes.
thread_local RepeatedLine badHashLine;

// The frame-check texts go to standard output as they stand, without a log preamble.
void printRaw(const char* text, size_t length) {
  // Written by length, because the hash dump is not null-terminated.
  fwrite(text, 1, length, stdout);
  fflush(stdout);
}

void printCount(const char* what, uint32_t more) {
  char line[64];
  // The longest text, "frame too short" with a ten-digit count, takes 34 characters, so the length
  // returned stays within the buffer.
  int length = snprintf(line, sizeof(line), "%s (%u more)\n", what, static_cast<unsigned>(more));
  if (length > 0) printRaw(line, static_cast<size_t>(length));
}

void reportTooShort() {
  tooShortLine.occurred([](uint32_t more) {
    if (more > 0) {
      printCount("frame too short", more);
    } else {
      printRaw("frame too short\n", 16);
    }
  });
}

void reportBadHash(const uint8_t* frame, uint32_t length) {
  badHashLine.occurred([&](uint32_t more) {
    if (more > 0) {
      printCount("invalid hash", more);
      return;
    }
    static constexpr char HEAD[] = "invalid hash";
    static constexpr char TAIL[] = "checksum error\n";
    // Room for three characters per byte, "2F " for 0x2F. This relies on length being at most
    // MAX_FRAME_SIZE, the decoder's default capacity.
    char line[sizeof(HEAD) + 3 * MAX_FRAME_SIZE + sizeof(TAIL)];
    size_t at = sizeof(HEAD) - 1;
    memcpy(line, HEAD, at);
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < length; i++) {
      line[at++] = HEX[frame[i] >> 4];
      line[at++] = HEX[frame[i] & 0x0F];
      line[at++] = ' ';
    }
    memcpy(line + at, TAIL, sizeof(TAIL) - 1);
    printRaw(line, at + sizeof(TAIL) - 1);
  });
}

// Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit. Bytes
// 78 56 34 12 give 0x12345678.
uint32_t littleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

void slipBeginFrame(uint8_t* output, SlipEncoderCounters& counters) {
  output[0] = DELIMITER;
  counters.unescaped = 0;
  counters.outputLength = 1;
}

int slipAppendEscaped(uint8_t* output, const uint8_t* bytes, uint32_t count,
                      SlipEncoderCounters& counters) {
  // Subtracting from the limit avoids the wrap-around that adding a huge count could cause. After
  // the lead byte, 1199 more bytes fit and 1200 are refused.
  if (count > MAX_FRAME_SIZE - counters.unescaped) {
    return -1;
  }
  for (uint32_t i = 0; i < count; i++) {
    counters.unescaped++;
    uint8_t byte = bytes[i];
    if (byte == DELIMITER || byte == ESCAPE) {
      output[counters.outputLength++] = ESCAPE;
      output[counters.outputLength++] = byte == DELIMITER ? ESCAPED_DELIMITER : ESCAPED_ESCAPE;
    } else {
      output[counters.outputLength++] = byte;
    }
  }
  return 0;
}

void slipEndFrame(uint8_t* output, SlipEncoderCounters& counters) {
  output[counters.outputLength++] = DELIMITER;
}

void strFrameEncode(const uint8_t* content, uint32_t contentLength, uint8_t* output,
                    uint32_t* outputLength, XXH32_state_t& hashState) {
  *outputLength = 0;
  if (contentLength > MAX_CONTENT_SIZE) {
    // A frame of hash alone would only make the device answer with an error.
    warningStream << "strFrameEncode: Content of " << contentLength << " bytes exceeds "
                  << MAX_CONTENT_SIZE << ", nothing encoded" << std::endl;
    return;
  }
  if (content == nullptr && contentLength > 0) {
    warningStream << "strFrameEncode: No content given, nothing encoded" << std::endl;
    return;
  }
  // Clears whatever the caller's state held from an earlier frame.
  XXH32_reset(&hashState, HASH_SEED);
  SlipEncoderCounters counters;
  slipBeginFrame(output, counters);
  // The hash is fed the plain bytes, not the escaped ones, since the receiver checks it after
  // unescaping. The append results need no check: 1 + 1195 + 4 bytes is exactly MAX_FRAME_SIZE.
  slipAppendEscaped(output, &LEAD_BYTE, 1, counters);
  XXH32_update(&hashState, &LEAD_BYTE, 1);
  if (contentLength > 0) {
    slipAppendEscaped(output, content, contentLength, counters);
    XXH32_update(&hashState, content, contentLength);
  }
  const uint32_t hash = XXH32_digest(&hashState);
  const uint8_t hashBytes[HASH_SIZE] = {static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8),
                                        static_cast<uint8_t>(hash >> 16),
                                        static_cast<uint8_t>(hash >> 24)};
  // The hash is escaped too, as any of its bytes may equal a delimiter.
  slipAppendEscaped(output, hashBytes, HASH_SIZE, counters);
  slipEndFrame(output, counters);
  *outputLength = counters.outputLength;
}

int slipDecodeByte(uint8_t byte, SlipDecoderState& state) {
  if (state.state == SlipDecoderState::FRAME_COMPLETE ||
      state.state == SlipDecoderState::OVERFLOWED) {
    // The finished frame stays readable until this next byte arrives. A byte other than a
    // delimiter falls through and is collected, so two frames may share one delimiter.
    state.length = 0;
    if (byte == DELIMITER) {
      state.escapePending = 0;
      state.state = SlipDecoderState::DELIMITER_SEEN;
      return SLIP_EMPTY_DELIMITER;
    }
  } else if (byte == DELIMITER) {
    state.escapePending = 0;
    // An opening delimiter, or a repeated one, ends no frame.
    if (state.length == 0) {
      state.state = SlipDecoderState::DELIMITER_SEEN;
      return SLIP_EMPTY_DELIMITER;
    }
    state.state = SlipDecoderState::FRAME_COMPLETE;
    // The delimiter is tested before the capacity, so a frame that exactly fills the buffer still
    // completes; one more byte overflows and is dropped.
    return SLIP_FRAME_COMPLETE;
  } else if (state.length >= state.capacity) {
    state.state = SlipDecoderState::OVERFLOWED;
    return SLIP_OVERFLOW;
  }
  state.state = SlipDecoderState::COLLECTING;
  if (byte == ESCAPE) {
    state.escapePending = 1;
    return SLIP_BYTE_ABSORBED;
  }
  uint8_t stored = byte;
  // DC and DD are special only after an escape: DB DC stores C0, a lone DC stores DC. After an
  // escape, other bytes are stored unchanged.
  if (state.escapePending != 0 && byte == ESCAPED_DELIMITER) {
    stored = DELIMITER;
  } else if (state.escapePending != 0 && byte == ESCAPED_ESCAPE) {
    stored = ESCAPE;
  }
  state.escapePending = 0;
  // The capacity is checked above only while collecting; a state without buffer stores nothing.
  if (state.buffer != nullptr && state.length < state.capacity) {
    state.buffer[state.length++] = stored;
  }
  return SLIP_BYTE_ABSORBED;
}

int strFrameDecode(uint8_t byte, SlipDecoderState& state, uint8_t* decoded,
                   uint32_t* decodedLength) {
  // An overflow is also answered with FRAME_NOT_YET.
  if (slipDecodeByte(byte, state) != SLIP_FRAME_COMPLETE) {
    return FRAME_NOT_YET;
  }
  const uint8_t* frame = state.buffer;
  const uint32_t length = state.length;
  if (length < MIN_FRAME_SIZE) {
    reportTooShort();
    return FRAME_SHORT;
  }
  // For a 9-byte frame the hash covers the first 5 bytes, and the 4 content bytes start after the
  // lead byte.
  const uint32_t hashed = length - HASH_SIZE;
  if (XXH32(frame, hashed, HASH_SEED) != littleEndian32(frame + hashed)) {
    reportBadHash(frame, length);
    return FRAME_BAD_HASH;
  }
  const uint32_t contentLength = length - MIN_FRAME_SIZE;
  if (contentLength > 0) {
    memcpy(decoded, frame + 1, contentLength);
  }
  *decodedLength = contentLength;
  // The length is tested first, because an empty frame leaves decoded untouched and its first byte
  // would be an old one.
  return contentLength > 0 && decoded[0] == REPLY_TELEMETRY_ALT ? FRAME_GOOD_KIND_132 : FRAME_GOOD;
}

void settleFrameCheckLines() {
  tooShortLine.settle([](uint32_t more) { printCount("frame too short", more); });
  badHashLine.settle([](uint32_t more) { printCount("invalid hash", more); });
}

}  // namespace arcsec
