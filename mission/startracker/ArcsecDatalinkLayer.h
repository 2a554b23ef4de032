#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "mission/startracker/arcsecFrame.h"

// The buffers of one user of the star tracker's serial frames: the frame being received, the
// content of the last good reply and the last encoded request. No lock: one task owns it.
class ArcsecDatalinkLayer {
 public:
  static constexpr size_t RX_BUFFER_SIZE = arcsec::MAX_FRAME_SIZE;
  static constexpr size_t DECODED_BUFFER_SIZE = arcsec::MAX_FRAME_SIZE;
  static constexpr size_t SEND_BUFFER_SIZE = arcsec::MAX_ENCODED_SIZE + 2;

  static constexpr ReturnCode FRAME_INCOMPLETE = makeReturnCode(ifid::STR_HANDLER, 0xA0);
  static constexpr ReturnCode FRAME_TOO_SHORT = makeReturnCode(ifid::STR_HANDLER, 0xA1);
  static constexpr ReturnCode FRAME_HASH_MISMATCH = makeReturnCode(ifid::STR_HANDLER, 0xA2);

  ArcsecDatalinkLayer();
  virtual ~ArcsecDatalinkLayer() = default;
  ArcsecDatalinkLayer(const ArcsecDatalinkLayer&) = delete;
  ArcsecDatalinkLayer& operator=(const ArcsecDatalinkLayer&) = delete;

  // Decodes at most one frame from the bytes. bytesLeft is the number of given bytes behind the
  // last one consumed; the caller calls again with those. A partial frame is kept across calls.
  ReturnCode decodeFrame(const uint8_t* data, size_t size, size_t* bytesLeft);
  void encodeFrame(const uint8_t* content, uint32_t length);

  uint8_t getReplyType() const { return decodedFrame[0]; }
  // The reply's id, then its status (where the kind has one) and data.
  const uint8_t* getReply() const { return decodedFrame + 1; }
  uint8_t getStatusField() const { return decodedFrame[2]; }
  uint32_t getDecodedLength() const { return decodedLength; }
  const uint8_t* getEncodedFrame() const { return sendBuffer; }
  uint32_t getEncodedLength() const { return encodedLength; }

  // Drops a partial frame: the next byte starts afresh, as after construction.
  void resetDecoder();

 private:
  uint8_t rxBuffer[RX_BUFFER_SIZE]{};
  uint8_t decodedFrame[DECODED_BUFFER_SIZE]{};
  uint8_t sendBuffer[SEND_BUFFER_SIZE]{};
  uint32_t decodedLength = 0;
  uint32_t encodedLength = 0;
  arcsec::SlipDecoderState slipInfo;
  XXH32_state_t hashState{};
};
