#pragma once

#include "framework/core/ipc/CommandMessage.h"

// Mode sequence messages (category 3). Nothing in this system sends them, but a message of the
// category is cleared like any other: the commands that carry a table in the IPC store free it.
namespace ModeSequenceMessage {

// Frees the IPC store element in parameter 1 for 0x0301, 0x0302, 0x0309, 0x030A, 0x030B and
// 0x030C, then sets command id and both parameters to 0 for every command of the category.
void clear(CommandMessage* message);

// Installs clear as the category's routine; true once installed.
bool installClear();

}  // namespace ModeSequenceMessage
