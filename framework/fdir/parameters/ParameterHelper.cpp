/*
 * Answers parameter dump and load commands on behalf of an owner object. The command's id is split
 * into domain, unique id and start index, the owner points a wrapper at its memory, and that
 * wrapper is serialised into the IPC store and sent back as a dump reply. A load first copies the
 * received elements into the owner's memory and then takes the same reply path, so its sender gets
 * the stored values back. initialize has to find the store first, since commands are refused
 * without it.
 */
#include "framework/fdir/parameters/ParameterHelper.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/StorageAccessor.h"

ParameterHelper::ParameterHelper(ReceivesParameterMessagesIF* owner) : owner(owner) {}

ReturnCode ParameterHelper::initialize() {
  if (owner != nullptr) {
    ownerQueueId = owner->getCommandQueueId();
  }
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  return RESULT_OK;
}

ReturnCode ParameterHelper::handleParameterMessage(CommandMessage* message) {
  if (ipcStore == nullptr || owner == nullptr || message == nullptr) {
    return RESULT_FAILED;
  }
  ReturnCode result = RESULT_FAILED;
  switch (message->getCommandId()) {
    case ParameterMessage::PARAMETER_CMD_DUMP: {
      ParameterId id = ParameterMessage::getParameterId(message);
      ParameterWrapper description;
      // The description is passed twice because a dump brings no new values: the owner still gets
      // a valid newValues pointer, to a wrapper that is empty at this point. The start index is 0
      // whatever the id's index bits hold.
      result = owner->fetchParameter(HasParametersIF::getDomain(id),
                                     HasParametersIF::getUniqueIdentifierId(id), &description,
                                     &description, 0);
      if (result == RESULT_OK) {
        result = sendParameter(message->getSenderId(), id, &description);
      }
      break;
    }
    case ParameterMessage::PARAMETER_CMD_LOAD:
      result = handleLoad(message);
      break;
    default:
      // Leaves before the rejection below, so a message of another kind gets no reply from here.
      return RESULT_FAILED;
  }
  if (result != RESULT_OK) {
    rejectCommand(message->getSenderId(), result, message->getCommandId());
  }
  return RESULT_OK;
}

ReturnCode ParameterHelper::handleLoad(const CommandMessage* message) {
  ParameterId id = 0;
  uint8_t ptc = 0;
  uint8_t pfc = 0;
  uint8_t rows = 0;
  uint8_t columns = 0;
  StoreId storeId =
      ParameterMessage::getParameterLoadCommand(message, &id, &ptc, &pfc, &rows, &columns);
  // The load's element goes when this pass ends, whatever its outcome.
  auto [result, stored] = ipcStore->readData(storeId);
  const uint8_t* storedValues = stored.getConstPointer();
  const size_t storedSize = stored.getElementSize();
  if (result != RESULT_OK) {
    errorStream << "ParameterHelper::handleParameterMessage: Getting"
                << " store data failed for load command." << std::endl;
    // Nothing to free: the id names no element.
    return result;
  }
  // This wrapper copies nothing. It points into the stored element, which therefore has to stay
  // alive until copyFrom is done.
  ParameterWrapper streamWrapper;
  result = streamWrapper.set(Type::fromPtcPfc(ptc, pfc), rows, columns, storedValues, storedSize);
  // set has already refused too few bytes, so a difference here means too many. For 2 rows and 3
  // columns of a 4-byte type, 20 bytes fail in set, 28 fail here and only 24 pass.
  if (result == RESULT_OK && storedSize != streamWrapper.dataSize()) {
    // More bytes than rows and columns declare: the command is not what its sender meant.
    result = SerializeIF::SERIALIZE_TOO_MANY_ELEMENTS;
  }
  ParameterWrapper ownerWrapper;
  const uint16_t startIndex = HasParametersIF::getIndex(id);
  if (result == RESULT_OK) {
    // The owner sees the new values before anything is written; if it returns a failure, its
    // memory stays as it was and the code goes out in the rejection.
    result = owner->fetchParameter(HasParametersIF::getDomain(id),
                                   HasParametersIF::getUniqueIdentifierId(id), &ownerWrapper,
                                   &streamWrapper, startIndex);
  }
  if (result == RESULT_OK) {
    result = ownerWrapper.copyFrom(&streamWrapper, startIndex);
  }
  if (result == RESULT_OK) {
    result = sendParameter(message->getSenderId(), id, &ownerWrapper);
  }
  return result;
}

ReturnCode ParameterHelper::sendParameter(QueueId to, ParameterId id,
                                          const ParameterWrapper* description) {
  if (ipcStore == nullptr || description == nullptr) {
    return RESULT_FAILED;
  }
  auto [result, element] = StorageAccessor::serializeInto(ipcStore, *description, ByteOrder::BIG);
  if (result != RESULT_OK) {
    return result;
  }
  CommandMessage reply;
  ParameterMessage::setParameterDumpReply(&reply, id, element.getId());
  result = sendMessageToQueue(to, &reply, ownerQueueId);
  if (result == RESULT_OK) {
    // Once the reply is queued, the element belongs to the receiver. Without this call it would be
    // freed on return, and the reply would name an element that is gone.
    element.handOver();
  }
  return result;
}

void ParameterHelper::rejectCommand(QueueId to, ReturnCode reason, CommandId initialCommand) {
  CommandMessage reply;
  reply.setRejection(reason, initialCommand);
  sendMessageToQueue(to, &reply, ownerQueueId);
}
