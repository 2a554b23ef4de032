#pragma once

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"

// The answer to a command message that none of its receiver's handlers took: a rejection with
// COMMAND_UNKNOWN and the command id, sent back to the sender; a store element the message
// named is freed. A rejection that nobody took is only cleared: answering it with another
// rejection would start an endless exchange between two such receivers.
void rejectUnknownCommand(MessageQueueIF* queue, CommandMessage* message);
