#pragma once

#include <cstdint>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/storagemanager/StoreId.h"

// Raw commands, wiretapping commands and raw copies of a device handler's traffic
// (category 7). Parameter 2 holds the IPC store id of the bytes, where there are any.
namespace DeviceHandlerMessage {

constexpr MessageCategory MESSAGE_CATEGORY = messagetypes::DEVICE_HANDLER_COMMAND;

// Bytes the handler sends to its device unchanged (in MODE_RAW only).
constexpr CommandId DEVICE_CMD_RAW = makeCommandId(MESSAGE_CATEGORY, 0x01);
// Wiretapping mode in the low byte of parameter 1.
constexpr CommandId DEVICE_CMD_WIRETAPPING = makeCommandId(MESSAGE_CATEGORY, 0x04);
// Parameter 1: the handler's object id; a copy of a command sent to the device.
constexpr CommandId DEVICE_REPLY_RAW_COMMAND = makeCommandId(MESSAGE_CATEGORY, 0x11);
// Parameter 1: the handler's object id; bytes received from the device.
constexpr CommandId DEVICE_REPLY_RAW_REPLY = makeCommandId(MESSAGE_CATEGORY, 0x12);

void setDeviceHandlerRawCommandMessage(CommandMessage* message, StoreId rawPacketStoreId);
void setDeviceHandlerWiretappingMessage(CommandMessage* message, uint8_t wiretappingMode);
// DEVICE_REPLY_RAW_COMMAND when isCommand, else DEVICE_REPLY_RAW_REPLY.
void setDeviceHandlerRawReplyMessage(CommandMessage* message, ObjectId deviceObjectId,
                                     StoreId rawPacketStoreId, bool isCommand);

StoreId getStoreAddress(const CommandMessage* message);
uint8_t getWiretappingMode(const CommandMessage* message);
ObjectId getDeviceObjectId(const CommandMessage* message);

// The clear routine of category 7: frees the store entry of a raw command or a raw copy and
// zeroes the message; a wiretapping command is only zeroed; other ids are left alone.
void clear(CommandMessage* message);

}  // namespace DeviceHandlerMessage
