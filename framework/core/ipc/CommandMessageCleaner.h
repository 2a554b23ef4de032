#pragma once

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/storagemanager/StoreId.h"

// Clears a command message by its category. Categories 1 (mode), 2 (health), 9 and 11 are
// cleared here; the families of other libraries (mode sequences, actions, device handler
// commands, category 8, parameters, housekeeping) install their routine with setClearRoutine,
// best from a static initialiser in the file that builds their messages, so the routine is
// present whenever such a message can exist. A category without a routine changes nothing.
namespace CommandMessageCleaner {

using ClearRoutine = void (*)(CommandMessage* message);

void clearCommandMessage(CommandMessage* message);

// Only categories 3, 4, 7, 8, 10 and 12 take a routine, each once; returns false otherwise.
bool setClearRoutine(MessageCategory category, ClearRoutine routine);

// Frees the IPC store element a message carries: the element belongs to whoever clears the
// message. Without an IPC store there is nothing to free.
void freeIpcElement(StoreId storeId);

}  // namespace CommandMessageCleaner
