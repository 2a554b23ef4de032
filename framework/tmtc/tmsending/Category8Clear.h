#pragma once

#include "framework/core/ipc/CommandMessage.h"

namespace tmsending {

// Clearing of category 8 command messages: 0x080A names an IPC store element in its second
// parameter, which is freed; other commands of the category hold nothing.
void clearCategory8(CommandMessage* message);

// Installs clearCategory8 with the command message cleaner (also done at static
// initialisation of the TM helpers); true when it is installed.
bool installCategory8Clear();

}  // namespace tmsending
