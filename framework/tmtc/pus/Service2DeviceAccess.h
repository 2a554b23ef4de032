/*
 * Joins two roles: a commanding service whose targets are device handlers, and a receiver of their
 * raw traffic. Telecommands pass through the subservice check, the target lookup and the message
 * building, and their answers through handleReply. Messages that answer no command go to
 * handleUnrequestedReply, which is where wiretapped data is downlinked.
 */
#pragma once

#include "framework/fdir/devicehandlers/AcceptsDeviceResponsesIF.h"
#include "framework/tmtc/pus/CommandingServiceBase.h"

// PUS service 2: raw commands to device handlers and wiretapping of their raw traffic.
class Service2DeviceAccess : public CommandingServiceBase, public AcceptsDeviceResponsesIF {
 public:
  static constexpr uint8_t COMMAND_RAW_COMMANDING = 128;
  static constexpr uint8_t COMMAND_TOGGLE_WIRETAPPING = 129;
  // 130 and 131 are reports, so isSubserviceValid refuses them as telecommands.
  static constexpr uint8_t REPLY_RAW = 130;
  static constexpr uint8_t COMMAND_RAW_WIRETAPPED = 131;

  // Four bytes of object id leave one byte for the wiretapping mode: 4 + 1 = 5.
  static constexpr size_t WIRETAPPING_TOGGLE_LENGTH = 5;
  static constexpr size_t QUEUE_DEPTH = 20;

  Service2DeviceAccess(ObjectId objectId, uint16_t apid, uint8_t serviceId,
                       uint8_t numberOfParallelCommands, uint16_t commandTimeoutSeconds);

  QueueId getDeviceResponseQueueId() override;

 protected:
  ReturnCode isSubserviceValid(uint8_t subservice) override;
  ReturnCode getTargetQueueAndObject(uint8_t subservice, const uint8_t* tcData, size_t tcDataLen,
                                     QueueId* id, ObjectId* objectId) override;
  ReturnCode buildCommandMessage(CommandMessage* message, uint8_t subservice, const uint8_t* tcData,
                                 size_t tcDataLen, uint32_t* state, ObjectId objectId) override;
  ReturnCode handleReply(const CommandMessage* reply, CommandId previousCommand, uint32_t* state,
                         CommandMessage* optionalNextCommand, ObjectId objectId,
                         bool* isStep) override;
  void handleUnrequestedReply(CommandMessage* reply) override;

 private:
  // Downlinks the raw bytes the reply names, behind the device's object id.
  void sendWiretappingTm(CommandMessage* reply, uint8_t subservice);
};
