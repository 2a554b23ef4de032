/*
 * Releases what a command message carries, choosing the action by the category in its command id.
 * Four categories are handled by fixed code; the others look up a routine in a table that
 * setClearRoutine fills once per accepted category. Store entries are freed through
 * freeIpcElement, which finds the IPC store at the time of the call.
 */
#include "framework/core/ipc/CommandMessageCleaner.h"

#include <array>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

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

void deleteIpcElement(const CommandMessage* message) {
  CommandMessageCleaner::freeIpcElement(message->getParameter2());
}

void clearCategory9(CommandMessage* message) {
  switch (message->getCommandId()) {
    case 0x0901:
    case 0x0910:
      // The entry must be freed before the fall through, because the shared reset below sets
      // parameter 2, the store id, to zero.
      deleteIpcElement(message);
      [[fallthrough]];
    case 0x0902:
    case 0x0903:
    case 0x0930:
    case 0x09F0:
      // With CMD_NONE the category becomes 0, which has no fixed case and can hold no routine, so
      // clearing the message again does nothing.
      message->setCommandId(CommandMessageIF::CMD_NONE);
      message->setParameter(0);
      message->setParameter2(0);
      return;
    default:
      return;
  }
}

// The message itself stays as it was.
void clearCategory11(CommandMessage* message) {
  switch (message->getCommandId()) {
    case 0x0B01:
    case 0x0B02:
    case 0x0B03:
    case 0x0B04:
    case 0x0B05:
    case 0x0B06:
    case 0x0B09:
    case 0x0B0E:
    case 0x0B82:
    case 0x0B83:
    case 0x0B84:
    case 0x0B8C:
    case 0x0B8D:
    case 0x0B8F:
      deleteIpcElement(message);
      return;
    default:
      return;
  }
}

}  // namespace

void CommandMessageCleaner::freeIpcElement(StoreId storeId) {
  auto* store = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (store != nullptr) {
    store->deleteData(storeId);
  }
}

bool CommandMessageCleaner::setClearRoutine(MessageCategory category, ClearRoutine routine) {
  // The first registration wins: a second one for the same category returns false and leaves the
  // table unchanged. Categories with fixed code are refused too, since clearCommandMessage would
  // never reach their table entry.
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
    case messagetypes::CATEGORY_9:
      clearCategory9(message);
      return;
    case messagetypes::CATEGORY_11:
      clearCategory11(message);
      return;
    default:
      break;
  }
  // The category is 8 bits wide, so it cannot index past the 256 entries. An unregistered category
  // leaves the message untouched.
  if (clearRoutines[category] != nullptr) {
    clearRoutines[category](message);
  }
}
