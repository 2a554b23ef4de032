/*
 * Holds the numbers that the MPSoC handler and its helper share; all of them are compile-time
 * constants, so there is no state and no order of calls. A command id names an order inside the
 * on-board software while an APID names a packet on the line, so a telecommand has an entry in
 * both lists. Reports are split the same way into reply ids and report APIDs. The sizes at the end
 * describe the layout of the reports and bound what the variable parts of a packet may hold.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The payload computer's MPSoC: its telecommand and report APIDs, the handler's command and
// reply ids, and the result codes and events of the MPSoC handler and its helper.
namespace mpsoc {

// Handler (interface 0x67).
constexpr uint8_t INTERFACE_ID = ifid::PLOC_MPSOC_HANDLER;
// The second number is unique only within its interface: 0xA0 is used here and again by
// MPSOC_FILE_NOT_OPEN, and only the interface id tells the two apart. A new handler code needs a
// number that is not yet taken in this block.
constexpr ReturnCode MPSOC_CRC_FAILURE = makeReturnCode(INTERFACE_ID, 0xA0);
constexpr ReturnCode MPSOC_EXE_FAILURE_RECEIVED = makeReturnCode(INTERFACE_ID, 0xA2);
constexpr ReturnCode MPSOC_INVALID_APID = makeReturnCode(INTERFACE_ID, 0xA3);
constexpr ReturnCode MPSOC_INVALID_LENGTH = makeReturnCode(INTERFACE_ID, 0xA4);
constexpr ReturnCode MPSOC_PATH_TOO_LONG = makeReturnCode(INTERFACE_ID, 0xA5);
constexpr ReturnCode MPSOC_HELPER_BUSY = makeReturnCode(INTERFACE_ID, 0xA6);
constexpr ReturnCode MPSOC_TARGET_PATH_TOO_LONG = makeReturnCode(INTERFACE_ID, 0xA7);
constexpr ReturnCode MPSOC_INVALID_PARAMETER = makeReturnCode(INTERFACE_ID, 0xA8);
constexpr ReturnCode MPSOC_TEXT_TOO_LONG = makeReturnCode(INTERFACE_ID, 0xA9);

// The downlink power-on telecommand's own (interface 0x54).
constexpr ReturnCode INVALID_JESD_MODE = makeReturnCode(ifid::TC_DOWNLINK_PWR_ON, 0xE0);
constexpr ReturnCode INVALID_LANE_RATE = makeReturnCode(ifid::TC_DOWNLINK_PWR_ON, 0xE1);

// Helper (interface 0x65).
constexpr ReturnCode MPSOC_FILE_NOT_OPEN = makeReturnCode(ifid::PLOC_MPSOC_HELPER, 0xA0);

// Event numbers count per subsystem, so 2 means ACK_FAILURE under 116 and
// MPSOC_SENDING_COMMAND_FAILED under 126. Whoever evaluates an event needs both parts.
constexpr uint8_t HANDLER_SUBSYSTEM_ID = 116;
constexpr Event ACK_FAILURE = event::makeEvent(HANDLER_SUBSYSTEM_ID, 2, SEVERITY_LOW);
constexpr Event EXE_FAILURE = event::makeEvent(HANDLER_SUBSYSTEM_ID, 3, SEVERITY_LOW);
constexpr Event MPSOC_HANDLER_CRC_FAILURE = event::makeEvent(HANDLER_SUBSYSTEM_ID, 4, SEVERITY_LOW);
constexpr Event MPSOC_HANDLER_SEQUENCE_COUNT_MISMATCH =
    event::makeEvent(HANDLER_SUBSYSTEM_ID, 5, SEVERITY_LOW);
// The one event here with high severity; the others are all low.
constexpr Event MPSOC_SHUTDOWN_FAILED = event::makeEvent(HANDLER_SUBSYSTEM_ID, 6, SEVERITY_HIGH);

constexpr uint8_t HELPER_SUBSYSTEM_ID = 126;
constexpr Event MPSOC_FLASH_WRITE_FAILED = event::makeEvent(HELPER_SUBSYSTEM_ID, 0, SEVERITY_LOW);
constexpr Event MPSOC_FLASH_WRITE_SUCCESSFUL =
    event::makeEvent(HELPER_SUBSYSTEM_ID, 1, SEVERITY_LOW);
constexpr Event MPSOC_SENDING_COMMAND_FAILED =
    event::makeEvent(HELPER_SUBSYSTEM_ID, 2, SEVERITY_LOW);
constexpr Event MPSOC_HELPER_REQUESTING_REPLY_FAILED =
    event::makeEvent(HELPER_SUBSYSTEM_ID, 3, SEVERITY_LOW);
constexpr Event MPSOC_HELPER_READING_REPLY_FAILED =
    event::makeEvent(HELPER_SUBSYSTEM_ID, 4, SEVERITY_LOW);
constexpr Event MPSOC_MISSING_EXE = event::makeEvent(HELPER_SUBSYSTEM_ID, 6, SEVERITY_LOW);
constexpr Event MPSOC_ACK_FAILURE_REPORT = event::makeEvent(HELPER_SUBSYSTEM_ID, 7, SEVERITY_LOW);
constexpr Event MPSOC_EXE_FAILURE_REPORT = event::makeEvent(HELPER_SUBSYSTEM_ID, 8, SEVERITY_LOW);
constexpr Event MPSOC_ACK_INVALID_APID = event::makeEvent(HELPER_SUBSYSTEM_ID, 9, SEVERITY_LOW);
constexpr Event MPSOC_EXE_INVALID_APID = event::makeEvent(HELPER_SUBSYSTEM_ID, 10, SEVERITY_LOW);
constexpr Event MPSOC_HELPER_SEQ_CNT_MISMATCH =
    event::makeEvent(HELPER_SUBSYSTEM_ID, 11, SEVERITY_LOW);
constexpr Event MPSOC_TM_SIZE_ERROR = event::makeEvent(HELPER_SUBSYSTEM_ID, 12, SEVERITY_LOW);
constexpr Event MPSOC_TM_CRC_MISSMATCH = event::makeEvent(HELPER_SUBSYSTEM_ID, 13, SEVERITY_LOW);

// Command ids (= action ids) of the handler.
constexpr DeviceCommandId TC_MEM_WRITE = 1;
constexpr DeviceCommandId TC_MEM_READ = 2;
// One command id stands for a whole file transfer, while the packets for opening, writing and
// closing the file have an APID each (0x119, 0x117, 0x11A).
constexpr DeviceCommandId TC_FLASHWRITE = 9;
constexpr DeviceCommandId TC_MODE_REPLAY_TEXT = 10;
constexpr DeviceCommandId TC_REPLAY_START = 11;
constexpr DeviceCommandId TC_REPLAY_STOP = 12;
constexpr DeviceCommandId TC_REPLAY_WRITE_SEQUENCE = 13;
constexpr DeviceCommandId TC_DOWNLINK_PWR_ON = 14;
constexpr DeviceCommandId TC_DOWNLINK_PWR_OFF = 15;
constexpr DeviceCommandId TC_MODE_REPLAY = 16;
constexpr DeviceCommandId TC_CAM_CMD_SEND = 17;
constexpr DeviceCommandId TC_MODE_IDLE = 18;
// This command and the two UART ones after it have no APID below: they name actions of the
// on-board software, not telecommand packets.
constexpr DeviceCommandId OBSW_RESET_SEQ_COUNT = 50;
constexpr DeviceCommandId RELEASE_UART_TX = 20;
constexpr DeviceCommandId SET_UART_TX_TRISTATE = 21;

// Reply ids.
constexpr DeviceCommandId NO_REPLY = 0;
// Reply ids share one number space with the command ids: 3, 5, 6 and 19 are numbers the commands
// leave free, and 0 is kept for "no reply". A new id must be checked against both lists.
constexpr DeviceCommandId ACK_REPORT = 3;
constexpr DeviceCommandId EXE_REPORT = 5;
constexpr DeviceCommandId TM_MEMORY_READ_REPORT = 6;
constexpr DeviceCommandId TM_CAM_CMD_RPT = 19;

// Telecommand APIDs.
constexpr uint16_t APID_TC_REPLAY_START = 0x110;
constexpr uint16_t APID_TC_REPLAY_STOP = 0x111;
constexpr uint16_t APID_TC_REPLAY_WRITE_SEQUENCE = 0x112;
constexpr uint16_t APID_TC_DOWNLINK_PWR_ON = 0x113;
constexpr uint16_t APID_TC_MEM_WRITE = 0x114;
constexpr uint16_t APID_TC_MEM_READ = 0x115;
constexpr uint16_t APID_TC_FLASHWRITE = 0x117;
constexpr uint16_t APID_TC_FLASHFOPEN = 0x119;
constexpr uint16_t APID_TC_FLASHFCLOSE = 0x11A;
constexpr uint16_t APID_TC_MODE_REPLAY_TEXT = 0x11C;
constexpr uint16_t APID_TC_MODE_IDLE = 0x11E;
constexpr uint16_t APID_TC_MODE_REPLAY = 0x11F;
constexpr uint16_t APID_TC_DOWNLINK_PWR_OFF = 0x124;
constexpr uint16_t APID_TC_CAM_CMD_SEND = 0x12C;

// Report APIDs.
constexpr uint16_t APID_ACK_SUCCESS = 0x400;
// The outcome of a report is carried by its APID, so code that waits for an acknowledgement has to
// accept 0x400 and 0x401 and then tell them apart; execution reports do the same with 0x402 and
// 0x403.
constexpr uint16_t APID_ACK_FAILURE = 0x401;
constexpr uint16_t APID_EXE_SUCCESS = 0x402;
constexpr uint16_t APID_EXE_FAILURE = 0x403;
constexpr uint16_t APID_TM_MEMORY_READ_REPORT = 0x404;
constexpr uint16_t APID_TM_CAM_CMD_RPT = 0x407;

// Acknowledgement and execution reports: header, 4 bytes, status word, CRC.
constexpr size_t SIZE_ACK_REPORT = 14;
constexpr size_t SIZE_EXE_REPORT = 14;
// 6 header bytes and 4 further bytes come first, so the status word fills bytes 10 and 11 and the
// CRC bytes 12 and 13 of the 14.
constexpr size_t STATUS_OFFSET = 10;
// Memory read report: header, address, n, 4n bytes, CRC.
constexpr size_t SIZE_MEM_READ_RPT_FIX = 14;
// Covers the largest allowed memory read: 503 words give 14 + 4 * 503 = 2026 bytes. Raising the
// word limit or the camera report's limit must keep both below this value.
constexpr size_t MAX_REPLY_SIZE = 3072;
constexpr size_t SIZE_CAM_CMD_RPT_MAX = 1024;
// The sequence count of a space packet has 14 bits: 16383 + 1 masked gives 0. Counts must be
// masked before they are compared, or the wrap looks like a mismatch.
constexpr uint32_t SEQUENCE_COUNT_MASK = 0x3FFF;

// Each of these five limits is well below the 1016 payload bytes that fit into one 1024-byte
// frame; a larger limit has to be checked against that together with the other fields of its
// telecommand.
constexpr size_t MAX_FILENAME_SIZE = 256;
constexpr size_t MAX_OBC_PATH_SIZE = 150;
constexpr size_t MAX_TEXT_SIZE = 150;
constexpr size_t MAX_CAM_CMD_SIZE = 10;
constexpr size_t MAX_REPLAY_SEQUENCE_SIZE = 257;
// Largest memory read whose 6 + 4n bytes reach the ground in one TM[8,130].
constexpr uint16_t MAX_MEM_READ_WORDS = 503;
// File bytes per flash data packet (n + 12 fills the packet buffer).
constexpr size_t MAX_FLASH_CHUNK = 1012;

}  // namespace mpsoc
