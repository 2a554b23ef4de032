/*
 * Fixes the numbers that the supervisor's handler and its report classes have in common, as
 * compile-time constants without any state. One report can appear here under three kinds of
 * number: the APID that marks it on the line, the length it has there and the reply id used inside
 * the handler. These have to be kept in step when a report is added or changed. Results and events
 * are each built on one base id, so their small numbers have to be unique only within their own
 * list.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The payload computer's supervisor: its telecommand and report APIDs, the handler's reply
// ids, and the result codes and events of the supervisor handler and its reports.
namespace supv {

// Two results stay distinct only while their second arguments differ. The numbering has gaps:
// 0xA5, 0xA6, 0xA8 and 0xAF are not taken in this list.
constexpr uint8_t INTERFACE_ID = ifid::PLOC_SUPERVISOR_HANDLER;
constexpr ReturnCode CRC_FAILURE = makeReturnCode(INTERFACE_ID, 0xA0);
// This and the next code mean that the supervisor answered with a failure report. INVALID_APID, by
// contrast, means that the packet was not the expected kind of report at all.
constexpr ReturnCode RECEIVED_ACK_FAILURE = makeReturnCode(INTERFACE_ID, 0xA1);
constexpr ReturnCode RECEIVED_EXE_FAILURE = makeReturnCode(INTERFACE_ID, 0xA2);
constexpr ReturnCode INVALID_APID = makeReturnCode(INTERFACE_ID, 0xA3);
constexpr ReturnCode GET_TIME_FAILURE = makeReturnCode(INTERFACE_ID, 0xA4);
constexpr ReturnCode INVALID_LATCHUP_ID = makeReturnCode(INTERFACE_ID, 0xA7);
constexpr ReturnCode INVALID_WATCHDOG = makeReturnCode(INTERFACE_ID, 0xA9);
constexpr ReturnCode MRAM_PACKET_PARSING_FAILURE = makeReturnCode(INTERFACE_ID, 0xAA);
constexpr ReturnCode INVALID_MRAM_ADDRESSES = makeReturnCode(INTERFACE_ID, 0xAB);
constexpr ReturnCode NO_MRAM_PACKET = makeReturnCode(INTERFACE_ID, 0xAC);
constexpr ReturnCode PATH_DOES_NOT_EXIST = makeReturnCode(INTERFACE_ID, 0xAD);
constexpr ReturnCode MRAM_FILE_NOT_EXISTS = makeReturnCode(INTERFACE_ID, 0xAE);
constexpr ReturnCode NAME_TOO_LONG = makeReturnCode(INTERFACE_ID, 0xB0);
constexpr ReturnCode UPDATE_STATUS_REPORT_INVALID_LENGTH = makeReturnCode(INTERFACE_ID, 0xB1);
constexpr ReturnCode UPDATE_CRC_FAILURE = makeReturnCode(INTERFACE_ID, 0xB2);
constexpr ReturnCode SUPV_HELPER_EXECUTING = makeReturnCode(INTERFACE_ID, 0xB3);

constexpr uint8_t SUBSYSTEM_ID = 120;
constexpr Event SUPV_MEMORY_READ_RPT_CRC_FAILURE = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_LOW);
constexpr Event SUPV_ACK_FAILURE = event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_LOW);
constexpr Event SUPV_EXE_FAILURE = event::makeEvent(SUBSYSTEM_ID, 3, SEVERITY_LOW);
constexpr Event SUPV_CRC_FAILURE_EVENT = event::makeEvent(SUBSYSTEM_ID, 4, SEVERITY_LOW);
constexpr Event SUPV_MPSOC_SHUWDOWN_BUILD_FAILED = event::makeEvent(SUBSYSTEM_ID, 5, SEVERITY_LOW);

// The helper's events the handler listens to (their raiser defines them).
constexpr EventId HELPER_EVENTS_FIRST = 13600;
constexpr EventId HELPER_EVENTS_LAST = 13609;

// Reply ids of the handler.
constexpr DeviceCommandId ACK_REPORT = 100;
constexpr DeviceCommandId EXE_REPORT = 101;
constexpr DeviceCommandId HK_REPORT = 102;
constexpr DeviceCommandId BOOT_STATUS_REPORT = 103;
constexpr DeviceCommandId LATCHUP_REPORT = 104;
constexpr DeviceCommandId LOGGING_REPORT = 105;
constexpr DeviceCommandId ADC_REPORT = 106;
// Zero can serve as a marker because the reply ids begin at 100 and the command ids below run from
// 1 to 61.
constexpr DeviceCommandId NO_REPLY = 0;

// Command ids (= action ids) the handler itself names.
constexpr DeviceCommandId GET_HK_REPORT = 1;
constexpr DeviceCommandId START_MPSOC = 3;
constexpr DeviceCommandId SHUTDOWN_MPSOC = 4;
constexpr DeviceCommandId SET_TIME_REF = 9;
constexpr DeviceCommandId GET_BOOT_STATUS_REPORT = 11;
constexpr DeviceCommandId GET_LATCHUP_STATUS_REPORT = 24;
constexpr DeviceCommandId FACTORY_RESET_CLEAR_ALL = 25;
constexpr DeviceCommandId SET_GPIO = 34;
constexpr DeviceCommandId READ_GPIO = 35;
constexpr DeviceCommandId FIRST_MRAM_DUMP = 30;
constexpr DeviceCommandId CONSECUTIVE_MRAM_DUMP = 43;
constexpr DeviceCommandId REQUEST_LOGGING_DATA = 38;
constexpr DeviceCommandId REQUEST_ADC_REPORT = 57;
// Helper actions.
constexpr DeviceCommandId UPDATE_MPSOC = 48;
// The helper actions use the same number range as the handler's own commands and lie between and
// above them, so a new id has to be checked against both lists.
constexpr DeviceCommandId TERMINATE_SUPV_HELPER = 49;
constexpr DeviceCommandId REQUEST_EVENT_BUFFER = 54;
constexpr DeviceCommandId CONTINUE_UPDATE = 60;
constexpr DeviceCommandId MEMORY_CHECK_WITH_FILE = 61;

// Telemetry APIDs of the supervisor.
constexpr uint16_t APID_ACK_SUCCESS = 0x200;
// For both verification reports the failure APID is the success APID plus one, here 0x200 and
// 0x201.
constexpr uint16_t APID_ACK_FAILURE = 0x201;
constexpr uint16_t APID_EXE_SUCCESS = 0x202;
constexpr uint16_t APID_EXE_FAILURE = 0x203;
constexpr uint16_t APID_HK_REPORT = 0x204;
constexpr uint16_t APID_BOOT_STATUS_REPORT = 0x205;
constexpr uint16_t APID_UPDATE_STATUS_REPORT = 0x206;
constexpr uint16_t APID_ADC_REPORT = 0x207;
constexpr uint16_t APID_LATCHUP_STATUS_REPORT = 0x208;
// The APIDs are not contiguous from here on: 0x209, 0x20B and 0x20C have no name, so a plain range
// test would accept values that stand for no report in this list.
constexpr uint16_t APID_MRAM_DUMP_TM = 0x20A;
constexpr uint16_t APID_DATA_LOGGER_DATA = 0x20D;

// Acknowledgement and execution reports.
constexpr size_t SIZE_ACK_REPORT = 14;
// The length equals that of the acknowledgement report, so only the APID tells the two apart.
constexpr size_t SIZE_EXE_REPORT = 14;
constexpr size_t SIZE_HK_REPORT = 52;
constexpr size_t SIZE_BOOT_STATUS_REPORT = 24;
constexpr size_t SIZE_LATCHUP_STATUS_REPORT = 31;
constexpr size_t SIZE_LOGGING_REPORT = 73;
constexpr size_t SIZE_ADC_REPORT = 72;
// The serial line's reply buffer.
constexpr size_t MAX_REPLY_SIZE = 20480;
constexpr uint8_t MAX_LATCHUP_ID = 6;

}  // namespace supv
