/*
 * Turns a telecommand for one action into an action message, and turns the target's replies into
 * return codes and telemetry. getTargetQueueAndObject finds the addressed object,
 * buildCommandMessage stores the parameter bytes and puts their store id in the message, and
 * handleReply judges each answer by its command id. Reply data travels the other way through the
 * same ipcStore: it is read, sent as a report and then deleted. These methods keep no state per
 * command, so the outcome rests on the reply alone.
 */
#include "framework/tmtc/pus/Service8FunctionManagement.h"

#include <limits>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/tmtc/pus/servicepackets/Service8Packets.h"

namespace {

// A failure reply must never read as success, even when its sender left the code at 0.
ReturnCode failureCode(ReturnCode code) { return code == RESULT_OK ? RESULT_FAILED : code; }

}  // namespace

Service8FunctionManagement::Service8FunctionManagement(ObjectId objectId, uint16_t apid,
                                                       uint8_t serviceId,
                                                       uint8_t numParallelCommands,
                                                       uint16_t commandTimeoutSeconds)
    : CommandingServiceBase(objectId, apid, serviceId, numParallelCommands, commandTimeoutSeconds,
                            DEFAULT_QUEUE_DEPTH) {}

ReturnCode Service8FunctionManagement::isSubserviceValid(uint8_t subservice) {
  return subservice == DIRECT_COMMANDING ? RESULT_OK : SUBSERVICE_INVALID;
}

ReturnCode Service8FunctionManagement::getTargetQueueAndObject(uint8_t subservice,
                                                               const uint8_t* tcData,
                                                               size_t tcDataLen, QueueId* id,
                                                               ObjectId* objectId) {
  (void)subservice;
  return findTarget<HasActionsIF>(tcData, tcDataLen, id, objectId);
}

ReturnCode Service8FunctionManagement::buildCommandMessage(CommandMessage* message,
                                                           uint8_t subservice,
                                                           const uint8_t* tcData, size_t tcDataLen,
                                                           uint32_t* state, ObjectId objectId) {
  (void)subservice;
  (void)state;
  (void)objectId;
  // The object id was already used to find the target, so it is skipped here. With 11 bytes of
  // data, 4 are skipped, 4 become the action id and 3 are stored as parameters; with 7, readBig
  // fails before anything has been stored.
  ByteReader reader(tcData, tcDataLen);
  ActionId actionId = 0;
  if (reader.skip(sizeof(ObjectId)) != RESULT_OK || reader.readBig(actionId) != RESULT_OK) {
    debugStream << "Service8FunctionManagement::prepareDirectCommand:"
                << " TC size smaller thant minimum size of direct command." << std::endl;
    return INVALID_TC_DATA;
  }
  size_t parameterSize = reader.remaining();
  // An action without parameters still goes through storeData, with a null pointer and size 0, so
  // that call's result decides this case too.
  const uint8_t* parameters = parameterSize > 0 ? reader.current() : nullptr;
  StoreId parameterId = INVALID_STORE_ID;
  ReturnCode result = ipcStore->storeData(&parameterId, parameters, parameterSize);
  if (result != RESULT_OK) {
    return result;
  }
  // From here the message owns the element: a failed send clears it and so frees it.
  ActionMessage::setCommand(message, actionId, parameterId);
  return RESULT_OK;
}

ReturnCode Service8FunctionManagement::handleReply(const CommandMessage* reply,
                                                   CommandId previousCommand, uint32_t* state,
                                                   CommandMessage* optionalNextCommand,
                                                   ObjectId objectId, bool* isStep) {
  (void)previousCommand;
  (void)state;
  (void)optionalNextCommand;
  // isStep is set for step and data replies, while the completion cases leave it as the caller had
  // it. A successful step gives RESULT_OK; completion success gives EXECUTION_DONE, which marks
  // the command as complete.
  switch (reply->getCommandId()) {
    case ActionMessage::ACTION_REPLY_STEP_SUCCESS:
      *isStep = true;
      return RESULT_OK;
    case ActionMessage::ACTION_REPLY_STEP_FAILURE:
      *isStep = true;
      return failureCode(ActionMessage::getReturnCode(reply));
    case ActionMessage::ACTION_REPLY_DATA:
      *isStep = true;
      return handleDataReply(reply, objectId, ActionMessage::getActionId(reply));
    case ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS:
      return EXECUTION_DONE;
    case ActionMessage::ACTION_REPLY_COMPLETION_FAILURE:
      return failureCode(ActionMessage::getReturnCode(reply));
    default:
      return UNEXPECTED_REPLY;
  }
}

ReturnCode Service8FunctionManagement::handleDataReply(const CommandMessage* reply,
                                                       ObjectId objectId, ActionId actionId) {
  StoreId storeId = ActionMessage::getStoreId(reply);
  const uint8_t* data = nullptr;
  size_t size = 0;
  ReturnCode result = ipcStore->readData(storeId, &data, &size);
  if (result != RESULT_OK) {
    errorStream << "Service 8: Could not retrieve data for data reply" << std::endl;
    return result;
  }
  // A size of 65535 still fits the cast below, while 65536 would wrap to 0.
  if (size > std::numeric_limits<uint16_t>::max()) {
    // More than the report's length field can carry; never sent cut short.
    result = SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  } else {
    DataReply dataReply(objectId, actionId, data, static_cast<uint16_t>(size));
    result = sendTmPacket(DIRECT_COMMANDING_DATA_REPLY, dataReply);
  }
  // Reached by sent, failed and oversized reports alike, because the element would otherwise stay
  // in the store. It must follow sendTmPacket, since dataReply was built on the pointer into that
  // element. A failed deletion is only logged and leaves the result unchanged.
  if (ipcStore->deleteData(storeId) != RESULT_OK) {
    warningStream << "Service8FunctionManagement::handleReply: Deletion"
                  << " of data in pool failed." << std::endl;
  }
  return result;
}
