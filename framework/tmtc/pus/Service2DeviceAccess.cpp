/*
 * Passes raw bytes and wiretapping modes from telecommands to device handlers and downlinks the
 * raw traffic they report back. buildCommandMessage puts raw bytes into the IPC store and sends
 * only their store id, while the wiretapping mode fits into the message itself. handleReply only
 * judges whether a command was accepted. Raw traffic is taken by handleUnrequestedReply, which
 * sends it through sendWiretappingTm and then frees the store element.
 */
#include "framework/tmtc/pus/Service2DeviceAccess.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/tmtc/pus/servicepackets/Service2Packets.h"

Service2DeviceAccess::Service2DeviceAccess(ObjectId objectId, uint16_t apid, uint8_t serviceId,
                                           uint8_t numberOfParallelCommands,
                                           uint16_t commandTimeoutSeconds)
    : CommandingServiceBase(objectId, apid, serviceId, numberOfParallelCommands,
                            commandTimeoutSeconds, QUEUE_DEPTH) {}

// Device handlers answer into the command queue, so wiretapped data and command replies share one
// queue and its 20 places.
QueueId Service2DeviceAccess::getDeviceResponseQueueId() { return getCommandQueueId(); }

ReturnCode Service2DeviceAccess::isSubserviceValid(uint8_t subservice) {
  switch (subservice) {
    case COMMAND_RAW_COMMANDING:
    case COMMAND_TOGGLE_WIRETAPPING:
      return RESULT_OK;
    default:
      errorStream << "Invalid Subservice" << std::endl;
      return SUBSERVICE_INVALID;
  }
}

ReturnCode Service2DeviceAccess::getTargetQueueAndObject(uint8_t subservice, const uint8_t* tcData,
                                                         size_t tcDataLen, QueueId* id,
                                                         ObjectId* objectId) {
  (void)subservice;
  return findTarget<DeviceHandlerIF>(tcData, tcDataLen, id, objectId);
}

ReturnCode Service2DeviceAccess::buildCommandMessage(CommandMessage* message, uint8_t subservice,
                                                     const uint8_t* tcData, size_t tcDataLen,
                                                     uint32_t* state, ObjectId objectId) {
  (void)state;
  (void)objectId;
  switch (subservice) {
    case COMMAND_RAW_COMMANDING: {
      // The object id must be complete so that the subtraction below cannot wrap. With a 4-byte
      // id, a telecommand of 10 bytes stores 6 raw bytes; one with the id alone hands a length of
      // 0 to the store, whose result then decides.
      if (tcData == nullptr || tcDataLen < sizeof(ObjectId)) {
        return INVALID_TC_DATA;
      }
      if (ipcStore == nullptr) {
        return ObjectManagerIF::OBJECT_MISSING;
      }
      StoreId storeId = INVALID_STORE_ID;
      ReturnCode result =
          ipcStore->storeData(&storeId, tcData + sizeof(ObjectId), tcDataLen - sizeof(ObjectId));
      if (result != RESULT_OK) {
        return result;
      }
      // From here the message owns the element: a failed send clears it, the handler frees it.
      DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(message, storeId);
      return RESULT_OK;
    }
    case COMMAND_TOGGLE_WIRETAPPING: {
      if (tcData == nullptr || tcDataLen != WIRETAPPING_TOGGLE_LENGTH) {
        return INVALID_TC_DATA;
      }
      // Parses the telecommand from its start, object id included, so unlike the raw case tcData
      // is not moved first.
      WiretappingToggle command;
      ReturnCode result = command.deserialize(&tcData, &tcDataLen, ByteOrder::BIG);
      if (result != RESULT_OK) {
        return result;
      }
      // The device handler judges the mode.
      DeviceHandlerMessage::setDeviceHandlerWiretappingMessage(message,
                                                               command.getWiretappingMode());
      return RESULT_OK;
    }
    default:
      return SUBSERVICE_INVALID;
  }
}

ReturnCode Service2DeviceAccess::handleReply(const CommandMessage* reply, CommandId previousCommand,
                                             uint32_t* state, CommandMessage* optionalNextCommand,
                                             ObjectId objectId, bool* isStep) {
  (void)previousCommand;
  (void)state;
  (void)optionalNextCommand;
  (void)objectId;
  (void)isStep;
  switch (reply->getCommandId()) {
    case CommandMessageIF::GENERIC_REPLY_OK:
      return RESULT_OK;
    case CommandMessageIF::REPLY_REJECTED:
      // The handler's own reason becomes the result of the command instead of a general failure.
      return reply->getRejectionReason();
    // Raw traffic that meets an open command lands here, so it is not taken for that command's
    // answer.
    default:
      return UNEXPECTED_REPLY;
  }
}

void Service2DeviceAccess::handleUnrequestedReply(CommandMessage* reply) {
  switch (reply->getCommandId()) {
    // Raw replies go out as subservice 130 and raw commands as 131; the packet is built the same
    // way for both.
    case DeviceHandlerMessage::DEVICE_REPLY_RAW_REPLY:
      sendWiretappingTm(reply, REPLY_RAW);
      break;
    case DeviceHandlerMessage::DEVICE_REPLY_RAW_COMMAND:
      sendWiretappingTm(reply, COMMAND_RAW_WIRETAPPED);
      break;
    default:
      errorStream << "Unknown message in Service2DeviceAccess::handleUnrequestedReply with "
                     "command ID "
                  << reply->getCommandId() << std::endl;
      break;
  }
  // Frees the store entry the message names.
  reply->clearCommand();
}

void Service2DeviceAccess::sendWiretappingTm(CommandMessage* reply, uint8_t subservice) {
  StoreId storeId = DeviceHandlerMessage::getStoreAddress(reply);
  ObjectId objectId = DeviceHandlerMessage::getDeviceObjectId(reply);
  const uint8_t* data = nullptr;
  size_t size = 0;
  // A missing store takes the same path as a failed read, so both are logged and neither reaches
  // the sending with data still null.
  ReturnCode result = ipcStore != nullptr ? ipcStore->readData(storeId, &data, &size)
                                          : ObjectManagerIF::OBJECT_MISSING;
  if (result != RESULT_OK) {
    errorStream << "Service2DeviceAccess::sendWiretappingTm: Data Lost in "
                   "handleUnrequestedReply with failure ID "
                << result << std::endl;
    // Nothing is freed here, since the caller clears the message after either outcome.
    return;
  }
  // data points into the store, so the packet must be sent before the caller's clearCommand frees
  // the element.
  sendTmPacket(subservice, objectId, data, size);
}
