/*
 * Splits the received serial stream into single frames and wraps request content into outgoing
 * ones. Received bytes pass through slipInfo, which gathers them in rxBuffer across calls, so they
 * must be given in order and without gaps unless resetDecoder comes between.
 */
#include "mission/startracker/ArcsecDatalinkLayer.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

ArcsecDatalinkLayer::ArcsecDatalinkLayer() { slipInfo.buffer = rxBuffer; }

void ArcsecDatalinkLayer::resetDecoder() {
  slipInfo.length = 0;
  slipInfo.state = arcsec::SlipDecoderState::FRAME_COMPLETE;
  slipInfo.escapePending = 0;
}

ReturnCode ArcsecDatalinkLayer::decodeFrame(const uint8_t* data, size_t size, size_t* bytesLeft) {
  size_t ignored = 0;
  if (bytesLeft == nullptr) bytesLeft = &ignored;
  arcsec::settleFrameCheckLines();
  if (size == 0 || data == nullptr) {
    *bytesLeft = 0;
    return RESULT_FAILED;
  }
  // The loop stops at the first finished or broken frame. If that ends at index 11 of 20 bytes,
  // bytesLeft is 8 and those bytes stay untouched.
  for (size_t i = 0; i < size; i++) {
    int result = arcsec::strFrameDecode(data[i], slipInfo, decodedFrame, &decodedLength);
    *bytesLeft = size - i - 1;
    switch (result) {
      case arcsec::FRAME_NOT_YET:
        if (*bytesLeft == 0) return FRAME_INCOMPLETE;
        break;
      case arcsec::FRAME_SHORT:
        return FRAME_TOO_SHORT;
      case arcsec::FRAME_BAD_HASH:
        return FRAME_HASH_MISMATCH;
      case arcsec::FRAME_GOOD_KIND_132:
      case arcsec::FRAME_GOOD:
        slipInfo.length = 0;
        return RESULT_OK;
      default:
        debugStream << "ArcsecDatalinkLayer::decodeFrame: Unknown result code" << std::endl;
        break;
    }
  }
  return RESULT_FAILED;
}

void ArcsecDatalinkLayer::encodeFrame(const uint8_t* content, uint32_t length) {
  arcsec::strFrameEncode(content, length, sendBuffer, &encodedLength, hashState);
}
