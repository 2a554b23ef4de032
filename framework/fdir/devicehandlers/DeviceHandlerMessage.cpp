/*
 * Packs and unpacks the messages that carry raw device traffic and wiretapping requests, and
 * releases what they hold. The setters write the command id and both parameters, so nothing from
 * an earlier use of the message remains, and the getters read the same parameters back without
 * checking the id. Raw messages carry only a store id, so the bytes stay in the IPC store until
 * someone frees them. The clear routine does that for messages that are discarded, and it is
 * registered during static initialisation.
 */
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"

#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/StorageManagerIF.h"

namespace {
// Installed before main: a device handler message can only exist once this file is linked in.
const bool clearRoutineInstalled = CommandMessageCleaner::setClearRoutine(
    messagetypes::DEVICE_HANDLER_COMMAND, &DeviceHandlerMessage::clear);
}  // namespace

void DeviceHandlerMessage::setDeviceHandlerRawCommandMessage(CommandMessage* message,
                                                             StoreId rawPacketStoreId) {
  message->setCommandId(DEVICE_CMD_RAW);
  message->setParameter(0);
  message->setParameter2(rawPacketStoreId);
}

void DeviceHandlerMessage::setDeviceHandlerWiretappingMessage(CommandMessage* message,
                                                              uint8_t wiretappingMode) {
  message->setCommandId(DEVICE_CMD_WIRETAPPING);
  message->setParameter(wiretappingMode);
  message->setParameter2(0);
}

void DeviceHandlerMessage::setDeviceHandlerRawReplyMessage(CommandMessage* message,
                                                           ObjectId deviceObjectId,
                                                           StoreId rawPacketStoreId,
                                                           bool isCommand) {
  message->setCommandId(isCommand ? DEVICE_REPLY_RAW_COMMAND : DEVICE_REPLY_RAW_REPLY);
  message->setParameter(deviceObjectId);
  message->setParameter2(rawPacketStoreId);
}

StoreId DeviceHandlerMessage::getStoreAddress(const CommandMessage* message) {
  return message->getParameter2();
}

uint8_t DeviceHandlerMessage::getWiretappingMode(const CommandMessage* message) {
  // Keeps the low byte only: a parameter of 0x102 gives 2, which is WIRETAP_TM. The value is not
  // checked against the known modes.
  return static_cast<uint8_t>(message->getParameter());
}

ObjectId DeviceHandlerMessage::getDeviceObjectId(const CommandMessage* message) {
  return message->getParameter();
}

void DeviceHandlerMessage::clear(CommandMessage* message) {
  switch (message->getCommandId()) {
    case DEVICE_CMD_RAW:
    case DEVICE_REPLY_RAW_COMMAND:
    case DEVICE_REPLY_RAW_REPLY: {
      // Freed before the fields are zeroed, because parameter 2 is the only place the message
      // holds the store id.
      CommandMessageCleaner::freeIpcElement(getStoreAddress(message));
      [[fallthrough]];
    }
    case DEVICE_CMD_WIRETAPPING:
      // With the id reset, a second clear ends in the default branch and cannot free the same
      // element twice.
      message->setCommandId(CommandMessageIF::CMD_NONE);
      message->setParameter(0);
      message->setParameter2(0);
      return;
    default:
      return;
  }
}
