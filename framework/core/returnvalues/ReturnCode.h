/*
 * Defines the result type that calls hand back and the numbering that keeps the codes of one
 * interface apart from those of another. A class builds its own codes at compile time by passing
 * its id from ifid and a number of its own to makeReturnCode. The high byte of a code built this
 * way tells which interface defined it.
 */
#pragma once

#include <cstdint>

// Results travel as 16-bit codes: interface id in the high byte, code in the low byte.
using ReturnCode = uint16_t;

// Both general results have high byte 0, which no id in ifid uses, so a code built from those ids
// cannot equal either.
constexpr ReturnCode RESULT_OK = 0;
constexpr ReturnCode RESULT_FAILED = 1;

// For example, SERIALIZE_IF (0x14) with code 0x02 gives 0x1402. The shift is computed as int,
// hence the cast back; two bytes fit exactly, so no bits are lost.
constexpr ReturnCode makeReturnCode(uint8_t interfaceId, uint8_t code) {
  return static_cast<ReturnCode>((static_cast<uint16_t>(interfaceId) << 8) | code);
}

// Interface ids of the framework (0x01..0x4C) and of the mission (0x4F..0x6B).
namespace ifid {
constexpr uint8_t TCP_TMTC_SERVER = 0x01;
constexpr uint8_t OBJECT_MANAGER = 0x02;
constexpr uint8_t DEVICE_HANDLER_IF = 0x03;
constexpr uint8_t POWER_SWITCH_IF = 0x05;
constexpr uint8_t DATASET = 0x08;
constexpr uint8_t SUBSYSTEM_BASE = 0x0B;
constexpr uint8_t HAS_MODES_IF = 0x0E;
constexpr uint8_t COMMAND_MESSAGE = 0x0F;
constexpr uint8_t CCSDS_TIME = 0x10;
constexpr uint8_t ASSEMBLY_BASE = 0x12;
constexpr uint8_t SERIALIZE_IF = 0x14;
constexpr uint8_t CONTAINER = 0x15;
constexpr uint8_t HAS_HEALTH_IF = 0x17;
constexpr uint8_t PACKET_CHECK = 0x1B;
constexpr uint8_t PUS_DISTRIBUTOR = 0x1C;
constexpr uint8_t PUS_SERVICE_BASE = 0x1D;
constexpr uint8_t COMMANDING_SERVICE_BASE = 0x20;
constexpr uint8_t EVENT_MATCH_TREE = 0x24;
constexpr uint8_t EVENT_MANAGER_IF = 0x25;
constexpr uint8_t FAILURE_ISOLATION = 0x26;
constexpr uint8_t DEVICE_HANDLER_BASE = 0x27;
constexpr uint8_t STORAGE_MANAGER_IF = 0x28;
constexpr uint8_t PARAMETER_WRAPPER = 0x2D;
constexpr uint8_t HAS_PARAMETERS_IF = 0x2E;
constexpr uint8_t COMMAND_ACTION_HELPER = 0x32;
constexpr uint8_t HAS_ACTIONS_IF = 0x33;
constexpr uint8_t DEVICE_COMMUNICATION_IF = 0x34;
constexpr uint8_t MUTEX_IF = 0x39;
constexpr uint8_t MESSAGE_QUEUE_IF = 0x3A;
constexpr uint8_t SEMAPHORE_IF = 0x3B;
constexpr uint8_t POOL_ENTRY = 0x3C;
constexpr uint8_t POOL_VARIABLE_IF = 0x3D;
constexpr uint8_t HOUSEKEEPING_MANAGER = 0x3E;
constexpr uint8_t TC_SCHEDULER = 0x42;
constexpr uint8_t HAS_FILE_SYSTEM_IF = 0x43;
constexpr uint8_t COMMAND_EXECUTOR = 0x44;
constexpr uint8_t SPI_COM_IF = 0x45;
constexpr uint8_t UART_COM_IF = 0x46;
constexpr uint8_t LINUX_LIBGPIO_IF = 0x48;
constexpr uint8_t FIXED_SLOT_TASK_IF = 0x49;
constexpr uint8_t SPACE_PACKET_PARSER = 0x4C;
// Attitude and thermal, payload computer and star tracker.
constexpr uint8_t HEATER_HANDLER = 0x4F;
// From here on ids are grouped by subsystem and not sorted: 0x50, absent between the previous id
// and this one, belongs to SYRLINKS_HANDLER further down. Compare a new id with the whole
// namespace, because two equal values compile without complaint.
constexpr uint8_t IMTQ_HANDLER = 0x51;
constexpr uint8_t RW_HANDLER = 0x52;
constexpr uint8_t STR_HANDLER = 0x53;
constexpr uint8_t STR_HELPER = 0x5C;
constexpr uint8_t TC_DOWNLINK_PWR_ON = 0x54;
constexpr uint8_t PLOC_SUPV_HELPER = 0x57;
constexpr uint8_t ARCSEC_JSON_PARAM_BASE = 0x62;
constexpr uint8_t PLOC_MPSOC_HELPER = 0x65;
constexpr uint8_t PLOC_MEMORY_DUMPER = 0x5E;
constexpr uint8_t PLOC_MPSOC_HANDLER = 0x67;
constexpr uint8_t PLOC_SUPERVISOR_HANDLER = 0x68;
constexpr uint8_t NVM_PARAMETER_BASE = 0x63;
constexpr uint8_t FILE_SYSTEM_HELPER = 0x64;
constexpr uint8_t SD_CARD_MANAGER = 0x6A;
constexpr uint8_t SCRATCH_BUFFER = 0x6B;
// Space link.
constexpr uint8_t SYRLINKS_HANDLER = 0x50;
constexpr uint8_t PAPB_VC_INTERFACE = 0x59;
constexpr uint8_t PTME = 0x5A;
constexpr uint8_t PDEC_HANDLER = 0x5F;
constexpr uint8_t CCSDS_HANDLER = 0x60;
constexpr uint8_t PTME_CONFIG = 0x61;
// Power.
constexpr uint8_t SA_DEPL_HANDLER = 0x66;
// Power.
constexpr uint8_t GOMSPACE_DEVICE_HANDLER = 0x5D;
}  // namespace ifid
