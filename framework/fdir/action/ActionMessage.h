#pragma once

#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/storagemanager/StoreId.h"

using ActionId = uint32_t;

// Action commands and replies (category 4). Parameter 1 is always the action id; the bulk
// data of commands and data replies lives in the IPC store.
namespace ActionMessage {

constexpr CommandId ACTION_CMD_EXECUTE = makeCommandId(messagetypes::ACTION, 1);
constexpr CommandId ACTION_REPLY_STEP_SUCCESS = makeCommandId(messagetypes::ACTION, 2);
constexpr CommandId ACTION_REPLY_STEP_FAILURE = makeCommandId(messagetypes::ACTION, 3);
constexpr CommandId ACTION_REPLY_DATA = makeCommandId(messagetypes::ACTION, 4);
constexpr CommandId ACTION_REPLY_COMPLETION_SUCCESS = makeCommandId(messagetypes::ACTION, 5);
constexpr CommandId ACTION_REPLY_COMPLETION_FAILURE = makeCommandId(messagetypes::ACTION, 6);

void setCommand(CommandMessage* message, ActionId action, StoreId parameters);
// ACTION_REPLY_STEP_SUCCESS when result is RESULT_OK, else ACTION_REPLY_STEP_FAILURE; parameter 2
// := step << 16 | result.
void setStepReply(CommandMessage* message, ActionId action, uint8_t step,
                  ReturnCode result = RESULT_OK);
void setDataReply(CommandMessage* message, ActionId action, StoreId data);
void setCompletionReply(CommandMessage* message, ActionId action, bool success,
                        ReturnCode result = RESULT_OK);

ActionId getActionId(const CommandMessage* message);
StoreId getStoreId(const CommandMessage* message);
uint8_t getStep(const CommandMessage* message);
ReturnCode getReturnCode(const CommandMessage* message);

// Frees the IPC store entry of an execute command or a data reply and empties the message,
// so that a second clear frees nothing.
void clear(CommandMessage* message);

}  // namespace ActionMessage
