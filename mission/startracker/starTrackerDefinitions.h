/*
 * Links the handler's command ids to the requests sent and to the replies received. On the way
 * out, commandRow finds the row of a command, and its build value tells which further field
 * counts: PACKER rows carry a pack function, PARAMETER rows a parameter set, and the others
 * neither. On the way back, findReplyId turns the id byte of a reply into a command id, using the
 * table for that kind of reply. The tables are constants, so lookups share no changing state.
 */
#pragma once

#include <cstdint>
#include <span>

#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "mission/startracker/arcsecJsonTables.h"
#include "mission/startracker/arcsecRequests.h"

// The star tracker handler's commands as rows: id, how the request is made, whether a reply
// entry is registered and with which set, and the mode gate of external commands.
namespace startracker {

namespace cmd {
// Command ids form one number space of their own and often differ from the id byte in the request:
// REQ_TEMPERATURE is 25 here but 27 in arcsec::telemetry, and FLASH_READ is 51 while
// arcsec::action::READ is 3. They must stay unique, since commandRow stops at the first match.
// PING makes 0 a valid command id.
constexpr DeviceCommandId PING = 0;
constexpr DeviceCommandId BOOT = 1;
constexpr DeviceCommandId REQ_VERSION = 2;
constexpr DeviceCommandId REQ_INTERFACE = 3;
constexpr DeviceCommandId REQ_TIME = 4;
constexpr DeviceCommandId REBOOT = 7;
constexpr DeviceCommandId DOWNLOAD_IMAGE = 9;
constexpr DeviceCommandId UPLOAD_IMAGE = 10;
constexpr DeviceCommandId REQ_POWER = 11;
constexpr DeviceCommandId ONE_BYTE_ACTION = 15;
constexpr DeviceCommandId SET_SUBSCRIPTION = 18;
// Easily confused with parameter id 19, which is LOG_SUBSCRIPTION; the image processor's parameter
// id is 10.
constexpr DeviceCommandId SET_IMAGE_PROCESSOR = 19;
constexpr DeviceCommandId REQ_SOLUTION = 24;
constexpr DeviceCommandId REQ_TEMPERATURE = 25;
constexpr DeviceCommandId REQ_HISTOGRAM = 28;
constexpr DeviceCommandId SET_LIMITS = 40;
constexpr DeviceCommandId SET_MOUNTING = 41;
constexpr DeviceCommandId SET_CAMERA = 42;
constexpr DeviceCommandId SET_CENTROIDING = 44;
constexpr DeviceCommandId SET_LISA = 45;
constexpr DeviceCommandId SET_MATCHING = 46;
constexpr DeviceCommandId SET_TRACKING = 47;
constexpr DeviceCommandId SET_VALIDATION = 48;
constexpr DeviceCommandId SET_ALGO = 49;
constexpr DeviceCommandId CHECKSUM = 50;
constexpr DeviceCommandId FLASH_READ = 51;
constexpr DeviceCommandId STOP_HELPER = 55;
constexpr DeviceCommandId SET_DOWNLOAD_FILENAME = 57;
constexpr DeviceCommandId SET_JSON_FILE = 58;
constexpr DeviceCommandId SET_FLASH_READ_FILENAME = 59;
constexpr DeviceCommandId GET_CAMERA = 67;
constexpr DeviceCommandId GET_LIMITS = 68;
constexpr DeviceCommandId GET_LOG_LEVEL = 69;
constexpr DeviceCommandId GET_MOUNTING = 70;
constexpr DeviceCommandId GET_IMAGE_PROCESSOR = 71;
constexpr DeviceCommandId GET_CENTROIDING = 72;
constexpr DeviceCommandId GET_LISA = 73;
constexpr DeviceCommandId GET_MATCHING = 74;
constexpr DeviceCommandId GET_TRACKING = 75;
constexpr DeviceCommandId GET_VALIDATION = 76;
constexpr DeviceCommandId GET_ALGO = 77;
constexpr DeviceCommandId GET_SUBSCRIPTION = 78;
constexpr DeviceCommandId GET_LOG_SUBSCRIPTION = 79;
constexpr DeviceCommandId GET_DEBUG_CAMERA = 80;
constexpr DeviceCommandId SET_LOG_LEVEL = 81;
constexpr DeviceCommandId SET_LOG_SUBSCRIPTION = 82;
constexpr DeviceCommandId SET_DEBUG_CAMERA = 83;
constexpr DeviceCommandId FIRMWARE_UPDATE = 84;
constexpr DeviceCommandId DISABLE_TIMESTAMPING = 85;
constexpr DeviceCommandId ENABLE_TIMESTAMPING = 86;
}  // namespace cmd

// The gates FIRMWARE and BOOTLOADER stand for these submodes. Flash read and firmware update are
// the two commands gated to the bootloader.
constexpr uint8_t SUBMODE_BOOTLOADER = 1;
constexpr uint8_t SUBMODE_FIRMWARE = 2;

// Tells how a command becomes a request, and so which optional fields of its row are filled.
// SPECIAL exists because ping, boot and the one-byte action need an argument, which the signature
// of CommandRow::pack has no room for.
enum class Build : uint8_t {
  PACKER,     // a request packer without arguments
  SPECIAL,    // ping, boot, one-byte action: a packer with its argument
  PARAMETER,  // a set-parameter request from the JSON file
  CHECKSUM,   // region, address and length from the command
  HELPER,     // a job of the transfer helper
  AT_ONCE,    // handled in executeActionCommand, never built
};

// The gate is independent of the build kind: STOP_HELPER and SET_DOWNLOAD_FILENAME are both
// AT_ONCE, yet the first is ALWAYS and the second BASE.
enum class Gate : uint8_t {
  BASE,        // only the base's checks
  FIRMWARE,    // MODE_ON with SUBMODE_FIRMWARE
  BOOTLOADER,  // MODE_ON with SUBMODE_BOOTLOADER
  ALWAYS,      // every mode, also while a helper job runs
};

// Rows are filled by position, so the order of the fields is the order of the columns in COMMANDS;
// moving a field means changing the rows. The two pointers come last with defaults, which lets
// rows that need neither stop after the dataset.
struct CommandRow {
  DeviceCommandId id;
  Build build;
  Gate gate;
  bool reply;     // a reply entry is registered
  // Where a row names a set, its number equals the command id, for example 67 for GET_CAMERA.
  // Reply and set are separate: PING registers a reply but has no set.
  SetId dataset;  // 0: none
  // Null except in PACKER rows, so check build before calling it.
  void (*pack)(uint8_t*, uint32_t*) = nullptr;
  // Set in PARAMETER rows, which therefore have to write an explicit nullptr for pack before it.
  const arcsecjson::ParamSet* parameters = nullptr;
};

using enum Build;
using enum Gate;

// The first column uses the cmd ids and the second the Build names, so the CHECKSUM row holds two
// different constants of that name. The parameter setters are gated BASE, while the getters need
// FIRMWARE. BOOT, REBOOT, the helper jobs and the AT_ONCE commands register no reply.
inline constexpr CommandRow COMMANDS[] = {
    {cmd::PING, SPECIAL, BASE, true, 0},
    {cmd::BOOT, SPECIAL, BASE, false, 0},
    {cmd::REQ_VERSION, PACKER, BASE, true, 2, arcsec::packVersionTmRequest},
    {cmd::REQ_INTERFACE, PACKER, FIRMWARE, true, 3, arcsec::packInterfaceTmRequest},
    {cmd::REQ_TIME, PACKER, FIRMWARE, true, 4, arcsec::packTimeTmRequest},
    {cmd::REBOOT, PACKER, FIRMWARE, false, 0, arcsec::packRebootRequest},
    {cmd::DOWNLOAD_IMAGE, HELPER, FIRMWARE, false, 0},
    {cmd::UPLOAD_IMAGE, HELPER, FIRMWARE, false, 0},
    {cmd::REQ_POWER, PACKER, FIRMWARE, true, 11, arcsec::packPowerTmRequest},
    {cmd::ONE_BYTE_ACTION, SPECIAL, FIRMWARE, true, 0},
    {cmd::SET_SUBSCRIPTION, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::SUBSCRIPTION},
    {cmd::SET_IMAGE_PROCESSOR, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::IMAGE_PROCESSOR},
    {cmd::REQ_SOLUTION, PACKER, FIRMWARE, true, 24, arcsec::packSolutionTmRequest},
    {cmd::REQ_TEMPERATURE, PACKER, FIRMWARE, true, 25, arcsec::packTemperatureTmRequest},
    {cmd::REQ_HISTOGRAM, PACKER, FIRMWARE, true, 28, arcsec::packHistogramTmRequest},
    {cmd::SET_LIMITS, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::LIMITS},
    {cmd::SET_MOUNTING, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::MOUNTING},
    {cmd::SET_CAMERA, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::CAMERA},
    {cmd::SET_CENTROIDING, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::CENTROIDING},
    {cmd::SET_LISA, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::LISA},
    {cmd::SET_MATCHING, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::MATCHING},
    {cmd::SET_TRACKING, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::TRACKING},
    {cmd::SET_VALIDATION, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::VALIDATION},
    {cmd::SET_ALGO, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::ALGO},
    {cmd::CHECKSUM, CHECKSUM, BASE, true, 50},
    {cmd::FLASH_READ, HELPER, BOOTLOADER, false, 0},
    {cmd::STOP_HELPER, AT_ONCE, ALWAYS, false, 0},
    {cmd::SET_DOWNLOAD_FILENAME, AT_ONCE, BASE, false, 0},
    {cmd::SET_JSON_FILE, AT_ONCE, ALWAYS, false, 0},
    {cmd::SET_FLASH_READ_FILENAME, AT_ONCE, BASE, false, 0},
    {cmd::GET_CAMERA, PACKER, FIRMWARE, true, 67, arcsec::packGetCameraRequest},
    {cmd::GET_LIMITS, PACKER, FIRMWARE, true, 68, arcsec::packGetLimitsRequest},
    {cmd::GET_LOG_LEVEL, PACKER, FIRMWARE, true, 69, arcsec::packGetLogLevelRequest},
    {cmd::GET_MOUNTING, PACKER, FIRMWARE, true, 70, arcsec::packGetMountingRequest},
    {cmd::GET_IMAGE_PROCESSOR, PACKER, FIRMWARE, true, 71, arcsec::packGetImageProcessorRequest},
    {cmd::GET_CENTROIDING, PACKER, FIRMWARE, true, 72, arcsec::packGetCentroidingRequest},
    {cmd::GET_LISA, PACKER, FIRMWARE, true, 73, arcsec::packGetLisaRequest},
    {cmd::GET_MATCHING, PACKER, FIRMWARE, true, 74, arcsec::packGetMatchingRequest},
    {cmd::GET_TRACKING, PACKER, FIRMWARE, true, 75, arcsec::packGetTrackingRequest},
    {cmd::GET_VALIDATION, PACKER, FIRMWARE, true, 76, arcsec::packGetValidationRequest},
    {cmd::GET_ALGO, PACKER, FIRMWARE, true, 77, arcsec::packGetAlgoRequest},
    {cmd::GET_SUBSCRIPTION, PACKER, FIRMWARE, true, 78, arcsec::packGetSubscriptionRequest},
    {cmd::GET_LOG_SUBSCRIPTION, PACKER, FIRMWARE, true, 79,
     arcsec::packGetLogSubscriptionRequest},
    {cmd::GET_DEBUG_CAMERA, PACKER, FIRMWARE, true, 80, arcsec::packGetDebugCameraRequest},
    {cmd::SET_LOG_LEVEL, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::LOG_LEVEL},
    {cmd::SET_LOG_SUBSCRIPTION, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::LOG_SUBSCRIPTION},
    {cmd::SET_DEBUG_CAMERA, PARAMETER, BASE, true, 0, nullptr, &arcsecjson::DEBUG_CAMERA},
    {cmd::FIRMWARE_UPDATE, HELPER, BOOTLOADER, false, 0},
    {cmd::DISABLE_TIMESTAMPING, AT_ONCE, ALWAYS, false, 0},
    {cmd::ENABLE_TIMESTAMPING, AT_ONCE, ALWAYS, false, 0},
};
// Makes a row that is added or dropped by accident fail the build. It checks the number alone, so
// a duplicate id or a wrong column would still compile.
static_assert(std::size(COMMANDS) == 50);

// Linear search that returns a pointer into the constant table, valid for the whole run and not to
// be freed. An id without a row, such as 5, gives nullptr, which the caller has to test.
constexpr const CommandRow* commandRow(DeviceCommandId id) {
  for (const CommandRow& row : COMMANDS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Reply ids by the id byte of each reply kind.
struct IdPair {
  // The id byte as the device sends it, meaningful only together with the kind of reply, since the
  // same byte occurs in several tables.
  uint8_t replyByte;
  DeviceCommandId replyId;
};
// The reply bytes are the arcsec::param ids and the results the SET_ commands: byte 10 gives 19,
// SET_IMAGE_PROCESSOR, while byte 19 gives 82, SET_LOG_SUBSCRIPTION.
inline constexpr IdPair SET_PARAMETER_REPLIES[] = {
    {3, 81}, {5, 40},  {6, 41},  {9, 42},  {10, 19}, {11, 44}, {12, 45},
    {13, 46}, {14, 47}, {15, 48}, {16, 49}, {18, 18}, {19, 82}, {20, 83}};
// Has the same reply bytes as the table above but leads to the GET_ commands, so byte 9 gives 67
// here and 42 there. A new parameter id needs an entry in both.
inline constexpr IdPair GET_PARAMETER_REPLIES[] = {
    {3, 69}, {5, 68},  {6, 70},  {9, 67},  {10, 71}, {11, 72}, {12, 73},
    {13, 74}, {14, 75}, {15, 76}, {16, 77}, {18, 78}, {19, 79}, {20, 80}};
// Most entries map to the same number; the exceptions are time, 1 to 4, and temperature, 27 to 25.
inline constexpr IdPair TELEMETRY_REPLIES[] = {{1, 4},   {2, 2},   {3, 3},  {11, 11},
                                               {24, 24}, {27, 25}, {28, 28}};
// An entry here does not mean that a reply is registered: bytes 1 and 10 lead to BOOT and
// UPLOAD_IMAGE, whose rows have reply set to false.
inline constexpr IdPair ACTION_REPLIES[] = {{0, 0}, {1, 1}, {4, 50}, {10, 10}, {15, 15}};

// The caller chooses the table by reply kind. With TELEMETRY_REPLIES, byte 27 sets id to 25 and
// returns true; byte 5 returns false and leaves id as it was. The result must be tested, because
// an id of 0 is a valid answer for a ping.
constexpr bool findReplyId(std::span<const IdPair> table, uint8_t replyByte, DeviceCommandId& id) {
  for (const IdPair& pair : table) {
    if (pair.replyByte == replyByte) {
      id = pair.replyId;
      return true;
    }
  }
  return false;
}

}  // namespace startracker
