/*
 * Reads and writes the command id and the 32-bit parameters directly in the raw message buffer, so
 * the object keeps no second copy of them. Rejections reuse the same fields: the reason goes into
 * parameter 1 and the refused command into parameter 2. Clearing is handed to
 * CommandMessageCleaner, which picks its action from the command id still in the buffer.
 */
#include "framework/core/ipc/CommandMessage.h"

#include <cstring>

#include "framework/core/ipc/CommandMessageCleaner.h"

namespace {
// Buffer offsets of the command id and the three parameters.
constexpr size_t COMMAND_OFFSET = MessageQueueMessageIF::HEADER_SIZE;
constexpr size_t PARAMETER_OFFSET = COMMAND_OFFSET + sizeof(CommandId);

// Parameters start behind the 2-byte command id at byte 6, which is not a multiple of four, so
// they are copied with memcpy instead of being read through a uint32_t pointer.
uint32_t readParameter(const uint8_t* raw, size_t index) {
  uint32_t value;
  std::memcpy(&value, raw + PARAMETER_OFFSET + index * sizeof(uint32_t), sizeof(value));
  return value;
}

void writeParameter(uint8_t* raw, size_t index, uint32_t value) {
  std::memcpy(raw + PARAMETER_OFFSET + index * sizeof(uint32_t), &value, sizeof(value));
}
}  // namespace

CommandMessage::CommandMessage() { MessageQueueMessage::setMessageLength(COMMAND_MESSAGE_SIZE); }

CommandMessage::CommandMessage(CommandId command, uint32_t parameter1, uint32_t parameter2) {
  MessageQueueMessage::setMessageLength(COMMAND_MESSAGE_SIZE);
  setCommandId(command);
  setParameter(parameter1);
  setParameter2(parameter2);
}

const uint8_t* CommandMessage::getPayload() const { return getRawBuffer() + PARAMETER_OFFSET; }

uint8_t* CommandMessage::getPayload() { return getRawBuffer() + PARAMETER_OFFSET; }

CommandId CommandMessage::getCommandId() const {
  CommandId command;
  std::memcpy(&command, getRawBuffer() + COMMAND_OFFSET, sizeof(command));
  return command;
}

void CommandMessage::setCommandId(CommandId command) {
  std::memcpy(getRawBuffer() + COMMAND_OFFSET, &command, sizeof(command));
}

MessageCategory CommandMessage::getMessageCategory() const {
  // The high byte is the category: 0x0901 >> 8 gives 9.
  return static_cast<MessageCategory>(getCommandId() >> 8);
}

uint32_t CommandMessage::getParameter() const { return readParameter(getRawBuffer(), 0); }
void CommandMessage::setParameter(uint32_t parameter) {
  writeParameter(getRawBuffer(), 0, parameter);
}
uint32_t CommandMessage::getParameter2() const { return readParameter(getRawBuffer(), 1); }
void CommandMessage::setParameter2(uint32_t parameter) {
  writeParameter(getRawBuffer(), 1, parameter);
}
uint32_t CommandMessage::getParameter3() const { return readParameter(getRawBuffer(), 2); }
void CommandMessage::setParameter3(uint32_t parameter) {
  writeParameter(getRawBuffer(), 2, parameter);
}

// Overwrites the id and parameters 1 and 2 without freeing anything, so a store entry named by the
// old content must be released first. Parameter 3 is left as it was.
void CommandMessage::setRejection(ReturnCode reason, CommandId rejectedCommand) {
  setCommandId(REPLY_REJECTED);
  setParameter(reason);
  setParameter2(rejectedCommand);
}

ReturnCode CommandMessage::getRejectionReason(CommandId* rejectedCommand) const {
  if (rejectedCommand != nullptr) {
    *rejectedCommand = static_cast<CommandId>(getParameter2() & 0xFFFF);
  }
  return static_cast<ReturnCode>(getParameter() & 0xFFFF);
}

void CommandMessage::rejectAsUnknown() {
  // The id is saved first because clearing may reset it to CMD_NONE. Clearing must in turn come
  // before setRejection, which overwrites the id and the store id that the clear routine needs.
  CommandId rejected = getCommandId();
  clearCommandPayload();
  setRejection(COMMAND_UNKNOWN, rejected);
}

void CommandMessage::clearCommand() { clearCommandPayload(); }

void CommandMessage::clearCommandPayload() { CommandMessageCleaner::clearCommandMessage(this); }
