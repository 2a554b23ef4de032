/*
 * Frees the IPC store element that a category 8 message with command 0x0A still carries, through a
 * routine registered with CommandMessageCleaner.
 */
#include "framework/tmtc/tmsending/Category8Clear.h"

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

namespace tmsending {

void clearCategory8(CommandMessage* message) {
  if (message == nullptr ||
      message->getCommandId() != makeCommandId(messagetypes::CATEGORY_8, 0x0A)) {
    return;
  }
  CommandMessageCleaner::freeIpcElement(message->getParameter2());
}

bool installCategory8Clear() {
  // The static makes the registration run on the first call only; later calls return that result.
  static const bool installed =
      CommandMessageCleaner::setClearRoutine(messagetypes::CATEGORY_8, clearCategory8);
  return installed;
}

}  // namespace tmsending
