/*
 * Puts the parameters of an action into the IPC store, sends their store id to the target's
 * command queue and later turns the target's replies into calls on the owner. initialize must
 * succeed first, as it supplies the store and the queue that sending needs. A request that
 * succeeds leaves the store entry to the receiver; one that fails to serialize or send frees it
 * here. A successful send also records the target and raises the count of open commands, which
 * routeReply relies on to match replies and close commands.
 */
#include "framework/fdir/action/CommandActionHelper.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/action/HasActionsIF.h"

CommandActionHelper::CommandActionHelper(CommandsActionsIF* owner) : owner(owner) {}

ReturnCode CommandActionHelper::initialize() {
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr || owner == nullptr) {
    return RESULT_FAILED;
  }
  // The owner must have its queue by now: the pointer is fetched once and kept.
  queue = owner->getOwnerQueue();
  if (queue == nullptr) {
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode CommandActionHelper::requestAction(ObjectId target, ActionId actionId,
                                              const SerializeIF* data) {
  auto* receiver = ObjectManager::singleton()->findObjectAs<HasActionsIF>(target);
  if (receiver == nullptr) {
    return TARGET_HAS_NO_ACTIONS;
  }
  if (ipcStore == nullptr || queue == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  if (data == nullptr) {
    return RESULT_FAILED;
  }
  size_t length = data->serializedLength();
  StoreId storeId = INVALID_STORE_ID;
  uint8_t* buffer = nullptr;
  // The element gets exactly the serialized length, which is also the limit passed to serialize.
  // The buffer pointer is handed over by address, so only storeId identifies the element
  // afterwards.
  ReturnCode result = ipcStore->reserveElement(&storeId, length, &buffer);
  if (result != RESULT_OK) {
    return result;
  }
  size_t written = 0;
  result = data->serialize(&buffer, &written, length, ByteOrder::BIG);
  if (result != RESULT_OK) {
    ipcStore->deleteData(storeId);
    return result;
  }
  return sendCommand(receiver->getCommandQueueId(), actionId, storeId);
}

ReturnCode CommandActionHelper::requestAction(ObjectId target, ActionId actionId,
                                              const uint8_t* data, size_t size) {
  auto* receiver = ObjectManager::singleton()->findObjectAs<HasActionsIF>(target);
  if (receiver == nullptr) {
    return TARGET_HAS_NO_ACTIONS;
  }
  if (ipcStore == nullptr || queue == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  StoreId storeId = INVALID_STORE_ID;
  ReturnCode result = ipcStore->storeData(&storeId, data, size);
  if (result != RESULT_OK) {
    return result;
  }
  return sendCommand(receiver->getCommandQueueId(), actionId, storeId);
}

ReturnCode CommandActionHelper::sendCommand(QueueId target, ActionId actionId, StoreId storeId) {
  CommandMessage command;
  ActionMessage::setCommand(&command, actionId, storeId);
  ReturnCode result = queue->sendFrom(target, &command, queue->getQueueId());
  if (result != RESULT_OK) {
    // No reply can come for a command that never left: it is not open.
    ipcStore->deleteData(storeId);
    return result;
  }
  // Replies are matched against this one queue, so after a command to another target those of the
  // earlier one are no longer routed.
  lastTarget = target;
  // The count stops at 255 instead of wrapping to 0.
  if (commandCount < UINT8_MAX) {
    commandCount++;
  }
  return result;
}

void CommandActionHelper::commandClosed() {
  // A stray closing reply must not wrap the count.
  if (commandCount > 0) {
    commandCount--;
  }
}

ReturnCode CommandActionHelper::routeReply(CommandMessage* reply) {
  // Before the first command no reply is ours; a sender hidden as NO_QUEUE never matches.
  if (reply == nullptr || owner == nullptr || lastTarget == NO_QUEUE ||
      reply->getSenderId() != lastTarget) {
    return RESULT_FAILED;
  }
  ActionId actionId = ActionMessage::getActionId(reply);
  switch (reply->getCommandId()) {
    case ActionMessage::ACTION_REPLY_STEP_SUCCESS:
      owner->stepSuccessfulReceived(actionId, ActionMessage::getStep(reply));
      return RESULT_OK;
    case ActionMessage::ACTION_REPLY_STEP_FAILURE:
      // A failed step ends the command, so no completion is awaited. Closing it before the
      // callback lets the owner see the lowered count, and a request it makes from there is
      // counted on top.
      commandClosed();
      owner->stepFailedReceived(actionId, ActionMessage::getStep(reply),
                                ActionMessage::getReturnCode(reply));
      return RESULT_OK;
    case ActionMessage::ACTION_REPLY_DATA: {
      if (ipcStore == nullptr) {
        // Not initialised: the clear looks the store up itself.
        reply->clearCommand();
        return RESULT_OK;
      }
      StoreId storeId = ActionMessage::getStoreId(reply);
      const uint8_t* data = nullptr;
      size_t size = 0;
      // A data reply closes nothing, as the completion is still to come. The entry is deleted only
      // after the callback has returned, because the owner may use the data until then.
      if (ipcStore->readData(storeId, &data, &size) == RESULT_OK) {
        owner->dataReceived(actionId, data, size);
        ipcStore->deleteData(storeId);
      }
      return RESULT_OK;
    }
    case ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS:
      commandClosed();
      owner->completionSuccessfulReceived(actionId);
      return RESULT_OK;
    case ActionMessage::ACTION_REPLY_COMPLETION_FAILURE:
      commandClosed();
      owner->completionFailedReceived(actionId, ActionMessage::getReturnCode(reply));
      return RESULT_OK;
    // Another message from the same sender is left untouched, so the owner can try it elsewhere.
    default:
      return RESULT_FAILED;
  }
}
