#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/fdir/action/CommandsActionsIF.h"

// The commanding side of actions: sends execute commands from the owner's queue and routes the
// replies of the last target back to the owner.
class CommandActionHelper {
 public:
  // The target is missing or does not execute actions.
  static constexpr ReturnCode TARGET_HAS_NO_ACTIONS =
      makeReturnCode(ifid::COMMAND_ACTION_HELPER, 0x01);

  explicit CommandActionHelper(CommandsActionsIF* owner);
  virtual ~CommandActionHelper() = default;

  ReturnCode initialize();
  ReturnCode requestAction(ObjectId target, ActionId actionId, const SerializeIF* data);
  ReturnCode requestAction(ObjectId target, ActionId actionId, const uint8_t* data, size_t size);
  // RESULT_OK when the message was a reply of the last target, else RESULT_FAILED.
  ReturnCode routeReply(CommandMessage* reply);
  // Commands sent whose step failure or completion has not arrived yet.
  uint8_t getCommandCount() const { return commandCount; }

 private:
  ReturnCode sendCommand(QueueId queue, ActionId actionId, StoreId storeId);
  void commandClosed();

  CommandsActionsIF* owner;
  MessageQueueIF* queue = nullptr;
  StorageManagerIF* ipcStore = nullptr;
  uint8_t commandCount = 0;
  QueueId lastTarget = NO_QUEUE;
};
