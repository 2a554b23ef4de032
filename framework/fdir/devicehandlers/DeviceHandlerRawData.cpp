// Raw commands, wiretapping and reply data reports of the device handler base.
#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/fdir/devicehandlers/DeviceTmReportingWrapper.h"

ReturnCode DeviceHandlerBase::handleDeviceHandlerMessage(CommandMessage* message) {
  switch (message->getCommandId()) {
    case DeviceHandlerMessage::DEVICE_CMD_WIRETAPPING: {
      uint8_t requested = DeviceHandlerMessage::getWiretappingMode(message);
      if (requested == WIRETAP_RAW || requested == WIRETAP_TM) {
        wiretappingMode = requested;
        requestedRawTraffic = commandQueue->getLastSender();
        sendCommandReply(RESULT_OK);
      } else if (requested == WIRETAP_OFF) {
        wiretappingMode = WIRETAP_OFF;
        sendCommandReply(RESULT_OK);
      } else {
        wiretappingMode = WIRETAP_OFF;
        sendCommandReply(INVALID_COMMAND_PARAMETER);
      }
      return RESULT_OK;
    }
    case DeviceHandlerMessage::DEVICE_CMD_RAW:
      handleRawCommand(message);
      return RESULT_OK;
    default:
      return RESULT_FAILED;
  }
}

void DeviceHandlerBase::handleRawCommand(CommandMessage* message) {
  if (!initialized) {
    message->clearCommand();
    sendCommandReply(initializationResult);
    return;
  }
  if (mode != MODE_RAW) {
    message->clearCommand();
    sendCommandReply(COMMAND_WRONG_MODE);
    return;
  }
  // One raw command at a time: a second one would overwrite the first and leak its element.
  if (storedRawCommand.getId() != INVALID_STORE_ID) {
    message->clearCommand();
    sendCommandReply(COMMAND_ALREADY_EXECUTING);
    return;
  }
  StoreId id = DeviceHandlerMessage::getStoreAddress(message);
  if (ipcStore == nullptr) {
    rawPacket = nullptr;
    rawPacketLen = 0;
    sendCommandReply(RESULT_FAILED);
    return;
  }
  auto [result, accessor] = ipcStore->readData(id);
  if (result != RESULT_OK) {
    relayEvent(GET_DATA_FAILED, result, id);
    rawPacket = nullptr;
    rawPacketLen = 0;
    sendCommandReply(result);
    return;
  }
  storedRawCommand = std::move(accessor);
  rawPacket = storedRawCommand.getConstPointer();
  rawPacketLen = storedRawCommand.getElementSize();
  cookieInfoPendingCommand = deviceCommandMap.find(RAW_COMMAND_ID);
  cookieInfoPendingCommand->second.executing = true;
  exchangeState = EXCHANGE_COMMAND_READY;
}

void DeviceHandlerBase::releaseRawCommand() {
  if (rawPacket == storedRawCommand.getConstPointer()) {
    rawPacket = nullptr;
    rawPacketLen = 0;
  }
  storedRawCommand = ConstStorageAccessor(INVALID_STORE_ID);
  if (hasPendingCommand() && cookieInfoPendingCommand->first == RAW_COMMAND_ID) {
    cookieInfoPendingCommand->second.executing = false;
  }
}

void DeviceHandlerBase::sendRawData(const uint8_t* data, size_t len, QueueId receiver,
                                    bool isCommand) {
  if (ipcStore == nullptr || len == 0 || receiver == NO_QUEUE || data == nullptr) {
    return;
  }
  StoreId id = INVALID_STORE_ID;
  ReturnCode result = ipcStore->storeData(&id, data, len);
  if (result != RESULT_OK) {
    relayEvent(STORE_DATA_FAILED, result, 0);
    return;
  }
  // Freed again unless the receiver got it.
  ConstStorageAccessor copy(id, ipcStore);
  CommandMessage message;
  DeviceHandlerMessage::setDeviceHandlerRawReplyMessage(&message, getIdentifier(), id, isCommand);
  if (commandQueue->sendFrom(receiver, &message, commandQueue->getQueueId()) == RESULT_OK) {
    copy.handOver();
  }
}

void DeviceHandlerBase::handleDeviceTM(const uint8_t* data, size_t size, DeviceCommandId replyId,
                                       bool forceDirectTm) {
  SerialBufferAdapter<size_t> bytes(data, size, false);
  handleDeviceTM(&bytes, replyId, forceDirectTm);
}

void DeviceHandlerBase::handleDeviceTM(const SerializeIF* data, DeviceCommandId replyId,
                                       bool forceDirectTm) {
  auto found = deviceReplyMap.find(replyId);
  if (found == deviceReplyMap.end()) {
    relayEvent(DEVICE_UNKNOWN_REPLY, replyId, 0);
    return;
  }
  ReplyMapEntry& reply = found->second;
  if (reply.linkedCommand != deviceCommandMap.end()) {
    QueueId commander = reply.linkedCommand->second.commanderQueue;
    if (commander != NO_QUEUE) {
      actionHelper.reportData(commander, replyId, data, false);
    }
    if (wiretappingMode == WIRETAP_TM && requestedRawTraffic != commander) {
      DeviceTmReportingWrapper wrapper(getIdentifier(), replyId, data);
      actionHelper.reportData(requestedRawTraffic, replyId, &wrapper, false);
    } else if (forceDirectTm && defaultRawReceiver != NO_QUEUE &&
               defaultRawReceiver != commander) {
      actionHelper.reportData(defaultRawReceiver, replyId, data, true);
    }
    return;
  }
  DeviceTmReportingWrapper wrapper(getIdentifier(), replyId, data);
  if (wiretappingMode == WIRETAP_TM) {
    actionHelper.reportData(requestedRawTraffic, replyId, &wrapper, false);
  }
  if (forceDirectTm && defaultRawReceiver != NO_QUEUE) {
    actionHelper.reportData(defaultRawReceiver, replyId, &wrapper, true);
  }
}
