#pragma once

#include "framework/core/ipc/CommandMessageIF.h"
#include "framework/core/ipc/MessageQueueMessage.h"

// A message whose payload holds a command id and up to three 32-bit parameters, host order:
// buffer bytes 4-5 the command id, 6-9 parameter 1, 10-13 parameter 2, 14-17 parameter 3.
class CommandMessage : public MessageQueueMessage, public CommandMessageIF {
 public:
  static constexpr size_t COMMAND_ID_SIZE = sizeof(CommandId);
  // Header, command id and three parameters.
  static constexpr size_t COMMAND_MESSAGE_SIZE =
      HEADER_SIZE + COMMAND_ID_SIZE + 4 * sizeof(uint32_t);
  static constexpr size_t MINIMUM_COMMAND_MESSAGE_SIZE =
      HEADER_SIZE + COMMAND_ID_SIZE + sizeof(uint32_t);

  CommandMessage();
  CommandMessage(CommandId command, uint32_t parameter1, uint32_t parameter2);
  ~CommandMessage() override = default;

  // Clearing a command message runs its category's clear routine.
  void clearContent() override { clearCommandPayload(); }
  // The payload behind the command id (buffer byte 6).
  const uint8_t* getPayload() const override;
  uint8_t* getPayload() override;
  size_t getMinimumMessageLength() const override { return MINIMUM_COMMAND_MESSAGE_SIZE; }

  CommandId getCommandId() const override;
  void setCommandId(CommandId command);
  void rejectAsUnknown() override;
  void setRejection(ReturnCode reason, CommandId rejectedCommand) override;
  ReturnCode getRejectionReason(CommandId* rejectedCommand = nullptr) const override;
  MessageCategory getMessageCategory() const override;
  void clearCommand() override;
  // The category's clear routine: frees the store entry the message names, if any, and resets
  // the fields the category resets.
  void clearCommandPayload();

  uint32_t getParameter() const;
  void setParameter(uint32_t parameter);
  uint32_t getParameter2() const;
  void setParameter2(uint32_t parameter);
  uint32_t getParameter3() const;
  void setParameter3(uint32_t parameter);
};
