#include "framework/core/ipc/CommandMessageCleaner.h"

#include <array>

namespace {

// Zero-initialised before any static initialiser runs, so registrations from other files'
// static initialisers are safe in any order. Written only before the tasks start.
constinit std::array<CommandMessageCleaner::ClearRoutine, 256> clearRoutines{};

bool takesRoutine(MessageCategory category) {
  switch (category) {
    case messagetypes::MODE_SEQUENCE:
    case messagetypes::ACTION:
    case messagetypes::DEVICE_HANDLER_COMMAND:
    case messagetypes::CATEGORY_8:
    case messagetypes::PARAMETER:
    case messagetypes::HOUSEKEEPING:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool CommandMessageCleaner::setClearRoutine(MessageCategory category, ClearRoutine routine) {
  if (routine == nullptr || !takesRoutine(category) || clearRoutines[category] != nullptr) {
    return false;
  }
  clearRoutines[category] = routine;
  return true;
}

void CommandMessageCleaner::clearCommandMessage(CommandMessage* message) {
  if (message == nullptr) {
    return;
  }
  MessageCategory category = message->getMessageCategory();
  switch (category) {
    case messagetypes::MODE_COMMAND:
    case messagetypes::HEALTH_COMMAND:
      message->setCommandId(CommandMessageIF::CMD_NONE);
      return;
    default:
      break;
  }
  if (clearRoutines[category] != nullptr) {
    clearRoutines[category](message);
  }
}
