#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

// 16-bit command id: high byte the message category, low byte the command within it.
using CommandId = uint16_t;
using MessageCategory = uint8_t;

constexpr CommandId makeCommandId(MessageCategory category, uint8_t number) {
  return static_cast<CommandId>((static_cast<uint16_t>(category) << 8) | number);
}

// Message categories (high byte of a command id).
namespace messagetypes {
constexpr MessageCategory MODE_COMMAND = 1;
constexpr MessageCategory HEALTH_COMMAND = 2;
constexpr MessageCategory MODE_SEQUENCE = 3;
constexpr MessageCategory ACTION = 4;
constexpr MessageCategory DEVICE_HANDLER_COMMAND = 7;
constexpr MessageCategory CATEGORY_8 = 8;
constexpr MessageCategory CATEGORY_9 = 9;
constexpr MessageCategory PARAMETER = 10;
constexpr MessageCategory CATEGORY_11 = 11;
constexpr MessageCategory HOUSEKEEPING = 12;
}  // namespace messagetypes

class CommandMessageIF {
 public:
  // Command ids common to all categories.
  static constexpr CommandId CMD_NONE = 0;
  // Generic success reply, without parameters.
  static constexpr CommandId GENERIC_REPLY_OK = 1;
  // Generic rejection reply: parameter 1 the reason, parameter 2 the rejected command.
  static constexpr CommandId REPLY_REJECTED = 2;

  // The reason rejectAsUnknown puts into its reply.
  static constexpr ReturnCode COMMAND_UNKNOWN = makeReturnCode(ifid::COMMAND_MESSAGE, 0x01);

  virtual ~CommandMessageIF() = default;
  virtual CommandId getCommandId() const = 0;
  virtual MessageCategory getMessageCategory() const = 0;
  virtual void setRejection(ReturnCode reason, CommandId rejectedCommand) = 0;
  // Returns the reason; writes the rejected command when `rejectedCommand` is given.
  virtual ReturnCode getRejectionReason(CommandId* rejectedCommand = nullptr) const = 0;
  virtual void rejectAsUnknown() = 0;
  // Clears the message, freeing any store entry it names.
  virtual void clearCommand() = 0;
};
