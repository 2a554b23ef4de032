/*
 * Turns parameter load and dump telecommands into messages for the addressed object, and its dump
 * replies into telemetry. Each telecommand starts with the object id: getTargetQueueAndObject uses
 * it to find the target's queue, and buildCommandMessage goes over the same bytes again for the
 * remaining fields. Load data travels through the IPC store with only its store id in the message,
 * so ownership of the element passes from this service to the message. handleReply goes the other
 * way, from the store element named in a dump reply to a telemetry packet.
 */
#include "framework/tmtc/pus/Service20ParameterManagement.h"

#include <iomanip>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/StorageAccessor.h"
#include "framework/fdir/parameters/ParameterMessage.h"
#include "framework/fdir/parameters/ReceivesParameterMessagesIF.h"
#include "framework/tmtc/pus/servicepackets/Service20Packets.h"

Service20ParameterManagement::Service20ParameterManagement(ObjectId objectId, uint16_t apid,
                                                           uint8_t serviceId,
                                                           uint8_t numberOfParallelCommands,
                                                           uint16_t commandTimeoutSeconds)
    : CommandingServiceBase(objectId, apid, serviceId, numberOfParallelCommands,
                            commandTimeoutSeconds, QUEUE_DEPTH) {}

ReturnCode Service20ParameterManagement::isSubserviceValid(uint8_t subservice) {
  switch (subservice) {
    case LOAD_PARAMETER:
    case DUMP_PARAMETER:
      return RESULT_OK;
    // The dump reply's subservice 130 ends here too, as it is a report and not a command.
    default:
      errorStream << "Invalid Subservice for Service 20" << std::endl;
      return SUBSERVICE_INVALID;
  }
}

ReturnCode Service20ParameterManagement::getTargetQueueAndObject(uint8_t subservice,
                                                                 const uint8_t* tcData,
                                                                 size_t tcDataLen, QueueId* id,
                                                                 ObjectId* objectId) {
  (void)subservice;
  // The id comes first because the queue lookup needs it. If that lookup fails, objectId already
  // holds the requested id.
  ReturnCode result = checkAndAcquireTargetID(objectId, tcData, tcDataLen);
  if (result != RESULT_OK) {
    return result;
  }
  return checkInterfaceAndAcquireMessageQueue(id, objectId);
}

ReturnCode Service20ParameterManagement::checkAndAcquireTargetID(ObjectId* objectIdToSet,
                                                                 const uint8_t* tcData,
                                                                 size_t tcDataLen) {
  // The null test must stay first, since the short circuit keeps deserialize off a null pointer.
  // deserialize moves the pointer and the length, but both are this method's copies, so the caller
  // still sees the whole telecommand.
  if (tcData == nullptr ||
      SerialCodec::deserialize(objectIdToSet, &tcData, &tcDataLen, ByteOrder::BIG) != RESULT_OK) {
    errorStream << "Service20ParameterManagement::checkAndAcquireTargetID: "
                << "Invalid data." << std::endl;
    return INVALID_TC_DATA;
  }
  return RESULT_OK;
}

ReturnCode Service20ParameterManagement::checkInterfaceAndAcquireMessageQueue(
    QueueId* messageQueueToSet, const ObjectId* objectId) {
  auto* target = ObjectManager::singleton()->findObjectAs<ReceivesParameterMessagesIF>(*objectId);
  // Null covers two cases, an id that no object has and an object of another type, hence the hint
  // about the interface below.
  if (target == nullptr) {
    errorStream << "Service20ParameterManagement::checkInterfaceAndAcquire"
                << "MessageQueue: Can't access object" << std::endl;
    errorStream << "Object ID: " << std::hex << *objectId << std::dec << std::endl;
    errorStream << "Make sure it implements ReceivesParameterMessagesIF!" << std::endl;
    return INVALID_TARGET;
  }
  *messageQueueToSet = target->getCommandQueueId();
  return RESULT_OK;
}

ReturnCode Service20ParameterManagement::buildCommandMessage(CommandMessage* message,
                                                             uint8_t subservice,
                                                             const uint8_t* tcData,
                                                             size_t tcDataLen, uint32_t* state,
                                                             ObjectId objectId) {
  (void)state;
  (void)objectId;
  switch (subservice) {
    case DUMP_PARAMETER: {
      // Exactly 8 bytes are taken, 4 of object id and 4 of parameter id. After the skip, left is 8
      // - 4 = 4, just enough for the parameter id, and the check keeps that subtraction from
      // wrapping.
      if (tcData == nullptr || tcDataLen != DUMP_COMMAND_LENGTH) {
        return INVALID_TC_DATA;
      }
      ParameterId parameterId = 0;
      const uint8_t* cursor = tcData + sizeof(ObjectId);
      size_t left = tcDataLen - sizeof(ObjectId);
      ReturnCode result = SerialCodec::deserialize(&parameterId, &cursor, &left, ByteOrder::BIG);
      if (result != RESULT_OK) {
        return result;
      }
      ParameterMessage::setParameterDumpCommand(message, parameterId);
      return RESULT_OK;
    }
    case LOAD_PARAMETER:
      return prepareLoadCommand(message, tcData, tcDataLen);
    default:
      return SUBSERVICE_INVALID;
  }
}

// Copies the parameter data into a new store element and describes it in the message. A
// telecommand that ends with the header is refused as a load without data, and testing this first
// keeps the length subtraction from wrapping. The message is written last, so the error returns
// leave it untouched.
ReturnCode Service20ParameterManagement::prepareLoadCommand(CommandMessage* message,
                                                            const uint8_t* tcData,
                                                            size_t tcDataLen) {
  // The parameter data counts in 8 bits: a longer load cannot be told to the target whole.
  if (tcData == nullptr || tcDataLen <= ParameterCommand::HEADER_SIZE ||
      tcDataLen - ParameterCommand::HEADER_SIZE > ParameterCommand::MAX_PARAMETER_DATA) {
    return INVALID_TC_DATA;
  }
  if (ipcStore == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Taken before deserialize changes tcDataLen. The cast loses nothing because the length was
  // limited above: HEADER_SIZE + 6 bytes of telecommand reserve an element of 6 bytes.
  const auto parameterDataLen = static_cast<uint8_t>(tcDataLen - ParameterCommand::HEADER_SIZE);
  auto [result, element] = StorageAccessor::reserve(ipcStore, parameterDataLen);
  if (result != RESULT_OK) {
    return result;
  }
  // The command works on the reserved memory, so deserialize puts the data straight into the store
  // element and keeps the header fields for the getters used below.
  ParameterLoadCommand command(element.getWritablePointer(), parameterDataLen);
  result = command.deserialize(&tcData, &tcDataLen, ByteOrder::BIG);
  if (result != RESULT_OK) {
    return result;
  }
  // From here the message owns the element: a failed send clears it, the target frees it.
  ParameterMessage::setParameterLoadCommand(message, command.getParameterId(), element.handOver(),
                                            command.getPtc(), command.getPfc(), command.getRows(),
                                            command.getColumns());
  return RESULT_OK;
}

ReturnCode Service20ParameterManagement::handleReply(const CommandMessage* reply,
                                                     CommandId previousCommand, uint32_t* state,
                                                     CommandMessage* optionalNextCommand,
                                                     ObjectId objectId, bool* isStep) {
  (void)previousCommand;
  (void)state;
  (void)optionalNextCommand;
  (void)isStep;
  // Tested before any store access, because other replies need not carry a parameter id and a
  // store id.
  if (reply->getCommandId() != ParameterMessage::PARAMETER_REPLY_DUMP) {
    return UNEXPECTED_REPLY;
  }
  ParameterId parameterId = ParameterMessage::getParameterId(reply);
  if (ipcStore == nullptr) {
    return RESULT_FAILED;
  }
  // The accessor frees the element whatever happens below.
  auto [result, accessor] = ipcStore->readData(ParameterMessage::getStoreId(reply));
  // The store's own error code is not passed on; a missing store and a failed read both give
  // RESULT_FAILED.
  if (result != RESULT_OK) {
    return RESULT_FAILED;
  }
  // The report's length field is 8 bits wide: a longer value would leave cut off.
  if (accessor.getElementSize() > ParameterCommand::MAX_PARAMETER_DATA) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  // Built from the accessor's pointer, which stays valid until this method returns and so covers
  // the sending. The size fits the cast because of the check above.
  ParameterDumpReply dumpReply(objectId, parameterId, accessor.getConstPointer(),
                               static_cast<uint8_t>(accessor.getElementSize()));
  return sendTmPacket(PARAMETER_DUMP_REPLY, dumpReply);
}
