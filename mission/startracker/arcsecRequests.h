/*
 * Defines the numbers and sizes that star tracker requests are built from, and declares the
 * packers that build them. Kind and id together identify a request, because the ids repeat between
 * kinds. A packer fixes both, so its caller supplies the arguments, a buffer and a place for the
 * length, and then uses the first length bytes. The packers cover the get, telemetry and action
 * kinds; writeRequestKind sets the kind byte by itself and takes any of the four.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The content of each request to the star tracker: kind byte, id byte, then the arguments
// little-endian, exactly as given. The buffer holds at least the request's size (at most
// MAX_REQUEST_SIZE); length is set to the bytes written.
namespace arcsec {

// The uint8_t base lets a value go into byte 0 unchanged. The kind decides what an id means: 3 is
// LOG_LEVEL for a get, INTERFACE for telemetry and READ for an action.
enum RequestKind : uint8_t {
  KIND_SET_PARAMETER = 0,
  KIND_GET_PARAMETER = 1,
  KIND_TELEMETRY = 2,
  KIND_ACTION = 3,
};

// Parameter ids (set and get).
namespace param {
// These ids are also the reply bytes in SET_PARAMETER_REPLIES and GET_PARAMETER_REPLIES, so a new
// or changed id has to be carried over to both tables.
constexpr uint8_t LOG_LEVEL = 3;
constexpr uint8_t LIMITS = 5;
constexpr uint8_t MOUNTING = 6;
constexpr uint8_t CAMERA = 9;
constexpr uint8_t IMAGE_PROCESSOR = 10;
constexpr uint8_t CENTROIDING = 11;
constexpr uint8_t LISA = 12;
constexpr uint8_t MATCHING = 13;
constexpr uint8_t TRACKING = 14;
constexpr uint8_t VALIDATION = 15;
constexpr uint8_t ALGO = 16;
constexpr uint8_t SUBSCRIPTION = 18;
constexpr uint8_t LOG_SUBSCRIPTION = 19;
constexpr uint8_t DEBUG_CAMERA = 20;
}  // namespace param

namespace telemetry {
constexpr uint8_t TIME = 1;
constexpr uint8_t VERSION = 2;
constexpr uint8_t INTERFACE = 3;
constexpr uint8_t POWER = 11;
constexpr uint8_t SOLUTION = 24;
constexpr uint8_t TEMPERATURE = 27;
constexpr uint8_t HISTOGRAM = 28;
}  // namespace telemetry

namespace action {
// Zero is a real id here, so it cannot stand for "no action".
constexpr uint8_t PING = 0;
constexpr uint8_t BOOT = 1;
constexpr uint8_t WRITE = 2;
constexpr uint8_t READ = 3;
constexpr uint8_t CHECKSUM = 4;
constexpr uint8_t ERASE = 5;
constexpr uint8_t UNLOCK = 6;
constexpr uint8_t REBOOT = 7;
constexpr uint8_t DOWNLOAD_IMAGE = 9;
constexpr uint8_t UPLOAD_IMAGE = 10;
constexpr uint8_t ACTION_15 = 15;
}  // namespace action

// The data block of a flash write and of an image upload, whatever their length field says.
constexpr size_t DATA_BLOCK_SIZE = 1024;
using DataBlock = std::span<const uint8_t, DATA_BLOCK_SIZE>;
// The 9 is kind 1, id 1, region 1, address 4 and length 2. It is written by hand and must follow
// the arguments of packWriteRequest.
constexpr size_t WRITE_REQUEST_SIZE = 9 + DATA_BLOCK_SIZE;
// The 6 is kind 1, id 1 and position 4.
constexpr size_t UPLOAD_IMAGE_REQUEST_SIZE = 6 + DATA_BLOCK_SIZE;
// The write request is the longest these packers make: 1033 bytes against 1030 for an upload and
// at most 11 without a block. A longer one would have to raise this limit.
constexpr size_t MAX_REQUEST_SIZE = WRITE_REQUEST_SIZE;

void writeRequestKind(uint8_t* buffer, RequestKind kind);

// Packers without arguments share this signature so that CommandRow::pack can point at them; an
// added argument would break those rows.
void packGetLogLevelRequest(uint8_t* buffer, uint32_t* length);
void packGetLimitsRequest(uint8_t* buffer, uint32_t* length);
void packGetMountingRequest(uint8_t* buffer, uint32_t* length);
void packGetCameraRequest(uint8_t* buffer, uint32_t* length);
void packGetImageProcessorRequest(uint8_t* buffer, uint32_t* length);
void packGetCentroidingRequest(uint8_t* buffer, uint32_t* length);
void packGetLisaRequest(uint8_t* buffer, uint32_t* length);
void packGetMatchingRequest(uint8_t* buffer, uint32_t* length);
void packGetTrackingRequest(uint8_t* buffer, uint32_t* length);
void packGetValidationRequest(uint8_t* buffer, uint32_t* length);
void packGetAlgoRequest(uint8_t* buffer, uint32_t* length);
void packGetSubscriptionRequest(uint8_t* buffer, uint32_t* length);
void packGetLogSubscriptionRequest(uint8_t* buffer, uint32_t* length);
void packGetDebugCameraRequest(uint8_t* buffer, uint32_t* length);

void packTimeTmRequest(uint8_t* buffer, uint32_t* length);
void packVersionTmRequest(uint8_t* buffer, uint32_t* length);
void packInterfaceTmRequest(uint8_t* buffer, uint32_t* length);
void packPowerTmRequest(uint8_t* buffer, uint32_t* length);
void packSolutionTmRequest(uint8_t* buffer, uint32_t* length);
void packTemperatureTmRequest(uint8_t* buffer, uint32_t* length);
void packHistogramTmRequest(uint8_t* buffer, uint32_t* length);

void packPingRequest(uint32_t pingId, uint8_t* buffer, uint32_t* length);
void packBootRequest(uint8_t program, uint8_t* buffer, uint32_t* length);
// DataBlock has a fixed extent, so a caller with fewer than 1024 bytes has to fill up a whole
// block first.
void packWriteRequest(uint8_t region, uint32_t address, uint16_t dataLength, DataBlock data,
                      uint8_t* buffer, uint32_t* length);
void packReadRequest(uint8_t region, uint32_t address, uint16_t readLength, uint8_t* buffer,
                     uint32_t* length);
void packChecksumRequest(uint8_t region, uint32_t address, uint32_t checksumLength, uint8_t* buffer,
                         uint32_t* length);
void packEraseRequest(uint8_t region, uint8_t* buffer, uint32_t* length);
void packUnlockRequest(uint8_t region, uint32_t code, uint8_t* buffer, uint32_t* length);
void packRebootRequest(uint8_t* buffer, uint32_t* length);
void packDownloadImageRequest(uint32_t position, uint8_t* buffer, uint32_t* length);
void packUploadImageRequest(uint32_t position, DataBlock data, uint8_t* buffer, uint32_t* length);
void packAction15Request(uint8_t value, uint8_t* buffer, uint32_t* length);

}  // namespace arcsec
