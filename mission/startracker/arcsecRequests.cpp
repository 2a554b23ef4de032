/*
 * Serialises star tracker requests into a buffer owned by the caller. The public packers choose a
 * kind and an id and pass them on, with their arguments, to pack or packWithData. pack is the case
 * without a data block and forwards to packWithData, which does the writing for both and sets the
 * length. No state is kept between calls, so the packers can be called in any order, and a call
 * overwrites the buffer from byte 0. They return no status, so the buffer must be large enough
 * beforehand.
 */
#include "mission/startracker/arcsecRequests.h"

#include "framework/core/serialize/ByteWriter.h"

namespace arcsec {

namespace {

// Kind, id and the arguments little-endian, then an optional data block.
template <typename... Args>
void packWithData(RequestKind kind, uint8_t id, uint8_t* buffer, uint32_t* length,
                  std::span<const uint8_t> data, Args... args) {
  // The kind is written outside the writer, which starts at byte 1; that is why one is added again
  // when the length is set.
  writeRequestKind(buffer, kind);
  // The limit is the exact body size: one id byte, the sizes of the argument types and the block.
  // The 0 in the fold gives the sum a value when there are no arguments. For a ping it is 1 + 4 +
  // 0 = 5, so length becomes 6.
  ByteWriter writer(buffer + 1, 1 + (sizeof(Args) + ... + 0) + data.size());
  // The comma fold below runs left to right, so the order of args in a packer's call is their
  // order in the request. Their deduced types set the widths, so a changed parameter type changes
  // the layout.
  writer.writeLittle(id);
  (writer.writeLittle(args), ...);
  // The whole span is copied, whatever a length argument before it says.
  writer.writeBytes(data.data(), data.size());
  *length = static_cast<uint32_t>(1 + writer.written());
}

// The empty span adds nothing, so a request without arguments ends after its id with length 2.
template <typename... Args>
void pack(RequestKind kind, uint8_t id, uint8_t* buffer, uint32_t* length, Args... args) {
  packWithData(kind, id, buffer, length, std::span<const uint8_t>{}, args...);
}

}  // namespace

// Touches byte 0 alone, so it can run before or after the body is written.
void writeRequestKind(uint8_t* buffer, RequestKind kind) { buffer[0] = kind; }

// Like the other parameter getters, it sends no arguments: the buffer becomes 1, 3 and length 2.
void packGetLogLevelRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::LOG_LEVEL, buffer, length);
}

void packGetLimitsRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::LIMITS, buffer, length);
}

void packGetMountingRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::MOUNTING, buffer, length);
}

void packGetCameraRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::CAMERA, buffer, length);
}

void packGetImageProcessorRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::IMAGE_PROCESSOR, buffer, length);
}

void packGetCentroidingRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::CENTROIDING, buffer, length);
}

void packGetLisaRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::LISA, buffer, length);
}

void packGetMatchingRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::MATCHING, buffer, length);
}

void packGetTrackingRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::TRACKING, buffer, length);
}

void packGetValidationRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::VALIDATION, buffer, length);
}

void packGetAlgoRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::ALGO, buffer, length);
}

void packGetSubscriptionRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::SUBSCRIPTION, buffer, length);
}

void packGetLogSubscriptionRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::LOG_SUBSCRIPTION, buffer, length);
}

void packGetDebugCameraRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_GET_PARAMETER, param::DEBUG_CAMERA, buffer, length);
}

// Telemetry requests have the same two-byte form under kind 2, here 2, 1.
void packTimeTmRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_TELEMETRY, telemetry::TIME, buffer, length);
}

void packVersionTmRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_TELEMETRY, telemetry::VERSION, buffer, length);
}

void packInterfaceTmRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_TELEMETRY, telemetry::INTERFACE, buffer, length);
}

void packPowerTmRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_TELEMETRY, telemetry::POWER, buffer, length);
}

void packSolutionTmRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_TELEMETRY, telemetry::SOLUTION, buffer, length);
}

// The id byte sent is 27, while the handler's command id REQ_TEMPERATURE is 25; TELEMETRY_REPLIES
// translates the reply back.
void packTemperatureTmRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_TELEMETRY, telemetry::TEMPERATURE, buffer, length);
}

void packHistogramTmRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_TELEMETRY, telemetry::HISTOGRAM, buffer, length);
}

// A pingId of 0x01020304 gives the six bytes 03 00 04 03 02 01.
void packPingRequest(uint32_t pingId, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::PING, buffer, length, pingId);
}

void packBootRequest(uint8_t program, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::BOOT, buffer, length, program);
}

// dataLength is sent as given and does not shorten the block: with 100 the request still carries
// all 1024 bytes and is 1033 long.
void packWriteRequest(uint8_t region, uint32_t address, uint16_t dataLength, DataBlock data,
                      uint8_t* buffer, uint32_t* length) {
  packWithData(KIND_ACTION, action::WRITE, buffer, length, data, region, address, dataLength);
}

void packReadRequest(uint8_t region, uint32_t address, uint16_t readLength, uint8_t* buffer,
                     uint32_t* length) {
  pack(KIND_ACTION, action::READ, buffer, length, region, address, readLength);
}

// The length takes four bytes here but two in a read request, so this request is 11 bytes long and
// a read is 9.
void packChecksumRequest(uint8_t region, uint32_t address, uint32_t checksumLength, uint8_t* buffer,
                         uint32_t* length) {
  pack(KIND_ACTION, action::CHECKSUM, buffer, length, region, address, checksumLength);
}

void packEraseRequest(uint8_t region, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::ERASE, buffer, length, region);
}

void packUnlockRequest(uint8_t region, uint32_t code, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::UNLOCK, buffer, length, region, code);
}

void packRebootRequest(uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::REBOOT, buffer, length);
}

void packDownloadImageRequest(uint32_t position, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::DOWNLOAD_IMAGE, buffer, length, position);
}

// The position comes before the block, giving 1 + 1 + 4 + 1024 = 1030 bytes.
void packUploadImageRequest(uint32_t position, DataBlock data, uint8_t* buffer, uint32_t* length) {
  packWithData(KIND_ACTION, action::UPLOAD_IMAGE, buffer, length, data, position);
}

void packAction15Request(uint8_t value, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::ACTION_15, buffer, length, value);
}

}  // namespace arcsec
