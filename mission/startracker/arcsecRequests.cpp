#include "mission/startracker/arcsecRequests.h"

#include "framework/core/serialize/ByteWriter.h"

namespace arcsec {

namespace {

// Kind, id and the arguments little-endian, then an optional data block.
template <typename... Args>
void packWithData(RequestKind kind, uint8_t id, uint8_t* buffer, uint32_t* length,
                  std::span<const uint8_t> data, Args... args) {
  writeRequestKind(buffer, kind);
  ByteWriter writer(buffer + 1, 1 + (sizeof(Args) + ... + 0) + data.size());
  writer.writeLittle(id);
  (writer.writeLittle(args), ...);
  writer.writeBytes(data.data(), data.size());
  *length = static_cast<uint32_t>(1 + writer.written());
}

template <typename... Args>
void pack(RequestKind kind, uint8_t id, uint8_t* buffer, uint32_t* length, Args... args) {
  packWithData(kind, id, buffer, length, std::span<const uint8_t>{}, args...);
}

}  // namespace

void writeRequestKind(uint8_t* buffer, RequestKind kind) { buffer[0] = kind; }

#define ARCSEC_GET_PARAMETER(function, id) \
  void function(uint8_t* buffer, uint32_t* length) { pack(KIND_GET_PARAMETER, id, buffer, length); }
ARCSEC_GET_PARAMETER(packGetLogLevelRequest, param::LOG_LEVEL)
ARCSEC_GET_PARAMETER(packGetLimitsRequest, param::LIMITS)
ARCSEC_GET_PARAMETER(packGetMountingRequest, param::MOUNTING)
ARCSEC_GET_PARAMETER(packGetCameraRequest, param::CAMERA)
ARCSEC_GET_PARAMETER(packGetImageProcessorRequest, param::IMAGE_PROCESSOR)
ARCSEC_GET_PARAMETER(packGetCentroidingRequest, param::CENTROIDING)
ARCSEC_GET_PARAMETER(packGetLisaRequest, param::LISA)
ARCSEC_GET_PARAMETER(packGetMatchingRequest, param::MATCHING)
ARCSEC_GET_PARAMETER(packGetTrackingRequest, param::TRACKING)
ARCSEC_GET_PARAMETER(packGetValidationRequest, param::VALIDATION)
ARCSEC_GET_PARAMETER(packGetAlgoRequest, param::ALGO)
ARCSEC_GET_PARAMETER(packGetSubscriptionRequest, param::SUBSCRIPTION)
ARCSEC_GET_PARAMETER(packGetLogSubscriptionRequest, param::LOG_SUBSCRIPTION)
ARCSEC_GET_PARAMETER(packGetDebugCameraRequest, param::DEBUG_CAMERA)
#undef ARCSEC_GET_PARAMETER

#define ARCSEC_TELEMETRY(function, id) \
  void function(uint8_t* buffer, uint32_t* length) { pack(KIND_TELEMETRY, id, buffer, length); }
ARCSEC_TELEMETRY(packTimeTmRequest, telemetry::TIME)
ARCSEC_TELEMETRY(packVersionTmRequest, telemetry::VERSION)
ARCSEC_TELEMETRY(packInterfaceTmRequest, telemetry::INTERFACE)
ARCSEC_TELEMETRY(packPowerTmRequest, telemetry::POWER)
ARCSEC_TELEMETRY(packSolutionTmRequest, telemetry::SOLUTION)
ARCSEC_TELEMETRY(packTemperatureTmRequest, telemetry::TEMPERATURE)
ARCSEC_TELEMETRY(packHistogramTmRequest, telemetry::HISTOGRAM)
#undef ARCSEC_TELEMETRY

void packPingRequest(uint32_t pingId, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::PING, buffer, length, pingId);
}

void packBootRequest(uint8_t program, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::BOOT, buffer, length, program);
}

void packWriteRequest(uint8_t region, uint32_t address, uint16_t dataLength, DataBlock data,
                      uint8_t* buffer, uint32_t* length) {
  packWithData(KIND_ACTION, action::WRITE, buffer, length, data, region, address, dataLength);
}

void packReadRequest(uint8_t region, uint32_t address, uint16_t readLength, uint8_t* buffer,
                     uint32_t* length) {
  pack(KIND_ACTION, action::READ, buffer, length, region, address, readLength);
}

void packChecksumRequest(uint8_t region, uint32_t address, uint32_t checksumLength,
                         uint8_t* buffer, uint32_t* length) {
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

void packUploadImageRequest(uint32_t position, DataBlock data, uint8_t* buffer,
                            uint32_t* length) {
  packWithData(KIND_ACTION, action::UPLOAD_IMAGE, buffer, length, data, position);
}

void packAction15Request(uint8_t value, uint8_t* buffer, uint32_t* length) {
  pack(KIND_ACTION, action::ACTION_15, buffer, length, value);
}

}  // namespace arcsec
