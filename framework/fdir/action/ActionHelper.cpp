/*
 * Runs action commands for an owner and sends the answers back over its queue. handleCommand picks
 * out execute messages, startExecution reads their parameters from the IPC store and calls the
 * owner, and the owner can report progress through reportStep, reportData and reportCompletion.
 * initialize has to succeed first, since it finds the store and settles the queue. A failing
 * action is told to the sender by a reply, not by the return value of handleCommand.
 */
#include "framework/fdir/action/ActionHelper.h"

#include <cstring>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/StorageAccessor.h"

ActionHelper::ActionHelper(HasActionsIF* owner, MessageQueueIF* queue)
    : owner(owner), queue(queue) {}

ReturnCode ActionHelper::initialize(MessageQueueIF* queue) {
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr) {
    return RESULT_FAILED;
  }
  // A null argument keeps the queue given to the constructor; one of the two must be set.
  if (queue != nullptr) {
    this->queue = queue;
  }
  if (this->queue == nullptr) {
    warningStream << "ActionHelper::initialize: No queue set" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode ActionHelper::handleCommand(CommandMessage* command) {
  if (command == nullptr || command->getCommandId() != ActionMessage::ACTION_CMD_EXECUTE) {
    return CommandMessageIF::COMMAND_UNKNOWN;
  }
  startExecution(command->getSenderId(), ActionMessage::getActionId(command),
                 ActionMessage::getStoreId(command));
  return RESULT_OK;
}

void ActionHelper::startExecution(QueueId commandedBy, ActionId actionId, StoreId parameters) {
  CommandMessage reply;
  if (ipcStore == nullptr || owner == nullptr) {
    // Not initialised: refuse, and still free the parameters (the clear looks the store up).
    CommandMessage command;
    // Rebuilds an execute message around the StoreId so that clearCommand has something to free.
    ActionMessage::setCommand(&command, actionId, parameters);
    command.clearCommand();
    ActionMessage::setStepReply(&reply, actionId, 0, ObjectManagerIF::OBJECT_MISSING);
    if (queue != nullptr) {
      queue->sendFrom(commandedBy, &reply, queue->getQueueId());
    }
    return;
  }
  // The parameters' element goes when this pass ends, whatever the action answers.
  auto [result, stored] = ipcStore->readData(parameters);
  if (result != RESULT_OK) {
    ActionMessage::setStepReply(&reply, actionId, 0, result);
    if (queue != nullptr) {
      queue->sendFrom(commandedBy, &reply, queue->getQueueId());
    }
    return;
  }
  // The pointer is valid only during this call, so an owner that works on after returning has to
  // copy the parameters.
  result = owner->executeActionCommand(actionId, commandedBy, stored.getConstPointer(),
                                       stored.getElementSize());
  // RESULT_OK means started, not finished: nothing is sent now and the later reports are up to the
  // owner. EXECUTION_COMPLETE is a finished action and gets a completion reply at once; any other
  // code is a refusal, sent as a reply for step 0.
  if (result == RESULT_OK) {
    return;
  }
  if (result == HasActionsIF::EXECUTION_COMPLETE) {
    ActionMessage::setCompletionReply(&reply, actionId, true, result);
  } else {
    ActionMessage::setStepReply(&reply, actionId, 0, result);
  }
  if (queue != nullptr) {
    queue->sendFrom(commandedBy, &reply, queue->getQueueId());
  }
}

void ActionHelper::reportStep(uint8_t step, QueueId reportTo, ActionId actionId,
                              ReturnCode result) {
  if (queue == nullptr) {
    return;
  }
  CommandMessage reply;
  // Step 0 stands for the start of the action, so the owner's steps are shifted by one: its step 0
  // goes out as 1. The result fits 8 bits for steps up to 254.
  ActionMessage::setStepReply(&reply, actionId, static_cast<uint8_t>(step + 1), result);
  queue->sendFrom(reportTo, &reply, queue->getQueueId());
}

void ActionHelper::reportCompletion(bool success, QueueId reportTo, ActionId actionId,
                                    ReturnCode result) {
  if (queue == nullptr) {
    return;
  }
  CommandMessage reply;
  ActionMessage::setCompletionReply(&reply, actionId, success, result);
  queue->sendFrom(reportTo, &reply, queue->getQueueId());
}

ReturnCode ActionHelper::reportData(QueueId reportTo, ActionId actionId, const SerializeIF* data,
                                    bool hideSender) {
  if (data == nullptr) {
    return RESULT_FAILED;
  }
  size_t length = data->serializedLength();
  // Empty data counts as done, with no message sent, even before the store and queue are checked.
  if (length == 0) {
    return RESULT_OK;
  }
  if (ipcStore == nullptr || queue == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  auto [result, element] = StorageAccessor::reserve(ipcStore, length);
  if (result != RESULT_OK) {
    warningStream << "ActionHelper::reportData: Getting free element from IPC store failed!"
                  << std::endl;
    return result;
  }
  uint8_t* cursor = element.getWritablePointer();
  size_t written = 0;
  result = data->serialize(&cursor, &written, length, ByteOrder::BIG);
  if (result != RESULT_OK) {
    return result;
  }
  return sendDataReply(reportTo, actionId, element, hideSender);
}

ReturnCode ActionHelper::reportData(QueueId reportTo, ActionId actionId, const uint8_t* data,
                                    size_t size, bool hideSender) {
  if (ipcStore == nullptr || queue == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  auto [result, element] = StorageAccessor::reserve(ipcStore, size);
  if (result != RESULT_OK) {
    warningStream << "ActionHelper::reportData: Adding data to IPC store failed!" << std::endl;
    return result;
  }
  // memcpy must not be given a null pointer even for 0 bytes, and an empty block may have one.
  if (size > 0) {
    std::memcpy(element.getWritablePointer(), data, size);
  }
  return sendDataReply(reportTo, actionId, element, hideSender);
}

ReturnCode ActionHelper::sendDataReply(QueueId reportTo, ActionId actionId,
                                       StorageAccessor& element, bool hideSender) {
  CommandMessage reply;
  ActionMessage::setDataReply(&reply, actionId, element.getId());
  // A hidden sender goes out as NO_QUEUE, so the receiver cannot learn this queue's id from the
  // message.
  QueueId sender = hideSender ? NO_QUEUE : queue->getQueueId();
  ReturnCode result = queue->sendFrom(reportTo, &reply, sender);
  // Ownership passes to the receiver only with a message that was sent; after a failed send the
  // element stays with the accessor.
  if (result == RESULT_OK) {
    element.handOver();
  }
  return result;
}
