/*
 * Packs action commands and replies into the two parameters of a command message and unpacks them
 * again. Parameter 2 changes its meaning with the command id: a store id in execute commands and
 * data replies, a result code in completion replies, a step above a result code in step replies.
 * The getters do not look at the command id, so a caller must check it before choosing one.
 */
#include "framework/fdir/action/ActionMessage.h"

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

namespace {
// Installed before main: an action message can only exist once this file is linked in.
const bool clearRoutineInstalled =
    CommandMessageCleaner::setClearRoutine(messagetypes::ACTION, &ActionMessage::clear);
}  // namespace

void ActionMessage::setCommand(CommandMessage* message, ActionId action, StoreId parameters) {
  message->setCommandId(ACTION_CMD_EXECUTE);
  message->setParameter(action);
  message->setParameter2(parameters);
}

void ActionMessage::setStepReply(CommandMessage* message, ActionId action, uint8_t step,
                                 ReturnCode result) {
  message->setCommandId(result == RESULT_OK ? ACTION_REPLY_STEP_SUCCESS
                                            : ACTION_REPLY_STEP_FAILURE);
  message->setParameter(action);
  // Step 3 with result 0x1234 gives 0x00031234. The step is widened before the shift, so the
  // result keeps the low 16 bits to itself.
  message->setParameter2((static_cast<uint32_t>(step) << 16) | result);
}

void ActionMessage::setDataReply(CommandMessage* message, ActionId action, StoreId data) {
  message->setCommandId(ACTION_REPLY_DATA);
  message->setParameter(action);
  message->setParameter2(data);
}

void ActionMessage::setCompletionReply(CommandMessage* message, ActionId action, bool success,
                                       ReturnCode result) {
  // The flag alone picks the id: a failure reported with RESULT_OK still goes out as a failure.
  message->setCommandId(success ? ACTION_REPLY_COMPLETION_SUCCESS
                                : ACTION_REPLY_COMPLETION_FAILURE);
  message->setParameter(action);
  message->setParameter2(result);
}

ActionId ActionMessage::getActionId(const CommandMessage* message) {
  return message->getParameter();
}

StoreId ActionMessage::getStoreId(const CommandMessage* message) {
  return message->getParameter2();
}

uint8_t ActionMessage::getStep(const CommandMessage* message) {
  return static_cast<uint8_t>(message->getParameter2() >> 16);
}

ReturnCode ActionMessage::getReturnCode(const CommandMessage* message) {
  return static_cast<ReturnCode>(message->getParameter2() & 0xFFFF);
}

void ActionMessage::clear(CommandMessage* message) {
  if (message == nullptr) {
    return;
  }
  switch (message->getCommandId()) {
    case ACTION_CMD_EXECUTE:
    case ACTION_REPLY_DATA: {
      CommandMessageCleaner::freeIpcElement(getStoreId(message));
      // The element may be reused at once; a second clear must not free it again.
      message->setCommandId(CommandMessageIF::CMD_NONE);
      message->setParameter(0);
      message->setParameter2(0);
      return;
    }
    // Step and completion replies hold a result where the others hold a store id; freeing by that
    // value could hit an unrelated entry.
    default:
      return;
  }
}
