/*
 * Clears mode sequence messages, releasing the store element that some of them name, and registers
 * that routine with CommandMessageCleaner.
 */
#include "framework/fdir/modes/ModeSequenceMessage.h"

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

namespace ModeSequenceMessage {

void clear(CommandMessage* message) {
  // In another category parameter 1 may be a plain value, which must not be freed as a store id.
  if (message == nullptr || message->getMessageCategory() != messagetypes::MODE_SEQUENCE) {
    return;
  }
  switch (message->getCommandId() & 0xFF) {
    case 0x01:
    case 0x02:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C: {
      CommandMessageCleaner::freeIpcElement(message->getParameter());
      break;
    }
    default:
      break;
  }
  message->setCommandId(CommandMessageIF::CMD_NONE);
  // The id just freed must not stay behind in the message.
  message->setParameter(0);
  message->setParameter2(0);
}

bool installClear() {
  // The local static registers once, on the first call; later calls return that first result.
  static const bool installed =
      CommandMessageCleaner::setClearRoutine(messagetypes::MODE_SEQUENCE, clear);
  return installed;
}

}  // namespace ModeSequenceMessage
