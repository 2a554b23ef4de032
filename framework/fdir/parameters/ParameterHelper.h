#pragma once

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/fdir/parameters/ParameterMessage.h"
#include "framework/fdir/parameters/ReceivesParameterMessagesIF.h"

// The owner side of parameter dumps and loads, embedded in its owner. Replies leave with the
// owner's queue as sender.
class ParameterHelper {
 public:
  explicit ParameterHelper(ReceivesParameterMessagesIF* owner);
  virtual ~ParameterHelper() = default;

  // OBJECT_MISSING without the IPC store.
  ReturnCode initialize();
  // RESULT_OK when it took the message (a refused command is answered with a rejection);
  // RESULT_FAILED for other messages and without an IPC store.
  ReturnCode handleParameterMessage(CommandMessage* message);
  // A dump reply with the serialised wrapper; a reply that cannot be sent frees its data.
  ReturnCode sendParameter(QueueId to, ParameterId id, const ParameterWrapper* description);

 private:
  ReturnCode handleLoad(const CommandMessage* message);
  void rejectCommand(QueueId to, ReturnCode reason, CommandId initialCommand);

  ReceivesParameterMessagesIF* owner;
  QueueId ownerQueueId = NO_QUEUE;
  StorageManagerIF* ipcStore = nullptr;
};
