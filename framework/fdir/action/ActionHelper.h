#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/action/HasActionsIF.h"

// The executing side of actions, embedded in its owner: takes execute commands from the owner's
// queue, hands the parameter bytes to the owner and sends the replies from that queue.
class ActionHelper {
 public:
  ActionHelper(HasActionsIF* owner, MessageQueueIF* queue);
  virtual ~ActionHelper() = default;

  // Looks up the IPC store; a given queue replaces the one from the constructor.
  ReturnCode initialize(MessageQueueIF* queue = nullptr);
  // RESULT_OK when the message was an execute command (then executed), COMMAND_UNKNOWN for any
  // other message, which the owner offers elsewhere.
  ReturnCode handleCommand(CommandMessage* command);

  virtual void startExecution(QueueId commandedBy, ActionId actionId, StoreId parameters);
  // Nothing calls it; owners may override it.
  virtual void resetHook(uint32_t /*reason*/) {}

  // The reply carries step + 1.
  void reportStep(uint8_t step, QueueId reportTo, ActionId actionId, ReturnCode result = RESULT_OK);
  void reportCompletion(bool success, QueueId reportTo, ActionId actionId,
                        ReturnCode result = RESULT_OK);
  // With hideSender the reply leaves with sender NO_QUEUE, so the receiver cannot match it to a
  // command it sent.
  ReturnCode reportData(QueueId reportTo, ActionId actionId, const SerializeIF* data,
                        bool hideSender = false);
  ReturnCode reportData(QueueId reportTo, ActionId actionId, const uint8_t* data, size_t size,
                        bool hideSender = false);

 private:
  // Sends the element in a data reply; it is handed over only when the send succeeded.
  ReturnCode sendDataReply(QueueId reportTo, ActionId actionId, StorageAccessor& element,
                           bool hideSender);

  HasActionsIF* owner;
  MessageQueueIF* queue;
  StorageManagerIF* ipcStore = nullptr;
};
