#pragma once

#include "framework/core/returnvalues/ReturnCode.h"

// Codes shared by the two service bases and the services built on them.
namespace pusservice {

// Subservice 0 or one the service does not offer.
constexpr ReturnCode SUBSERVICE_INVALID = makeReturnCode(ifid::PUS_SERVICE_BASE, 0x02);
// An open command exceeded its time-out.
constexpr ReturnCode COMMAND_TIMED_OUT = makeReturnCode(ifid::PUS_SERVICE_BASE, 0x05);

// From buildCommandMessage: the telecommand is complete once the command (if any) is sent;
// from handleReply: reply accepted, command complete.
constexpr ReturnCode EXECUTION_DONE = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0x01);
// From handleReply: accepted, without a step report.
constexpr ReturnCode NO_STEP_REPORT = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0x02);
// The target's waiting queue is full.
constexpr ReturnCode TARGET_BUSY = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0x03);
// No free entry in the open-command table.
constexpr ReturnCode COMMAND_TABLE_FULL = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0x04);
// Failure parameter 1 of a start failure when the telecommand could not be loaded.
constexpr ReturnCode INVALID_TC_DATA = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0x05);
constexpr ReturnCode INVALID_TARGET = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0x06);
// From handleReply: the reply does not belong to the command.
constexpr ReturnCode UNEXPECTED_REPLY = makeReturnCode(ifid::COMMANDING_SERVICE_BASE, 0x07);

}  // namespace pusservice
