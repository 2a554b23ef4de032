#pragma once

#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"

using Mode = uint32_t;
using Submode = uint8_t;

// Mode messages (category 1): parameter 1 the mode, parameter 2 the submode in its low byte.
// They carry no store data.
namespace ModeMessage {

constexpr CommandId MODE_CMD_SET = makeCommandId(messagetypes::MODE_COMMAND, 0x01);
// The transition is forced; assemblies pass the force on to their children.
constexpr CommandId MODE_CMD_SET_FORCED = makeCommandId(messagetypes::MODE_COMMAND, 0xF1);
// Answered with MODE_REPLY_REACHED.
constexpr CommandId MODE_CMD_READ = makeCommandId(messagetypes::MODE_COMMAND, 0x06);
// The object raises MODE_INFO.
constexpr CommandId MODE_CMD_ANNOUNCE = makeCommandId(messagetypes::MODE_COMMAND, 0x07);
// The object raises MODE_INFO and passes the command on to its children.
constexpr CommandId MODE_CMD_ANNOUNCE_RECURSIVE = makeCommandId(messagetypes::MODE_COMMAND, 0x08);
// The commanded mode was reached, or the answer to MODE_CMD_READ.
constexpr CommandId MODE_REPLY_REACHED = makeCommandId(messagetypes::MODE_COMMAND, 0x02);
// To the parent: a mode was reached that the parent did not command.
constexpr CommandId MODE_REPLY_INFO = makeCommandId(messagetypes::MODE_COMMAND, 0x03);
// The command was refused: parameter 1 the reason (low 16 bits), parameter 2 zero.
constexpr CommandId MODE_REPLY_CANT_REACH = makeCommandId(messagetypes::MODE_COMMAND, 0x04);
// The transition ended in another mode than commanded.
constexpr CommandId MODE_REPLY_WRONG_MODE = makeCommandId(messagetypes::MODE_COMMAND, 0x05);

void fill(CommandMessage* message, CommandId command, Mode mode, Submode submode);
Mode readMode(const CommandMessage* message);
Submode readSubmode(const CommandMessage* message);
void fillCantReachReply(CommandMessage* message, ReturnCode reason);
ReturnCode readCantReachReason(const CommandMessage* message);
// Sets the command id to 0.
void clear(CommandMessage* message);

}  // namespace ModeMessage
