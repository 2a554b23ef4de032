/*
 * Plugs parameter commands into the commanding base class through four overrides: subservice
 * check, target lookup, message building and reply handling. The private helpers split the target
 * lookup into two steps and build the load command, which needs the store. The class adds no data
 * members, so what a command needs is in the telecommand or in the message.
 */
#pragma once

#include "framework/tmtc/pus/CommandingServiceBase.h"

// PUS service 20: loads and dumps parameters of objects that take parameter messages.
class Service20ParameterManagement : public CommandingServiceBase {
 public:
  static constexpr uint8_t LOAD_PARAMETER = 128;
  static constexpr uint8_t DUMP_PARAMETER = 129;
  // Report only: sent by handleReply and refused as a telecommand.
  static constexpr uint8_t PARAMETER_DUMP_REPLY = 130;

  // Four bytes of object id followed by four bytes of parameter id.
  static constexpr size_t DUMP_COMMAND_LENGTH = 8;
  static constexpr size_t QUEUE_DEPTH = 20;

  Service20ParameterManagement(ObjectId objectId, uint16_t apid, uint8_t serviceId,
                               uint8_t numberOfParallelCommands, uint16_t commandTimeoutSeconds);

 protected:
  ReturnCode isSubserviceValid(uint8_t subservice) override;
  ReturnCode getTargetQueueAndObject(uint8_t subservice, const uint8_t* tcData, size_t tcDataLen,
                                     QueueId* id, ObjectId* objectId) override;
  ReturnCode buildCommandMessage(CommandMessage* message, uint8_t subservice, const uint8_t* tcData,
                                 size_t tcDataLen, uint32_t* state, ObjectId objectId) override;
  ReturnCode handleReply(const CommandMessage* reply, CommandId previousCommand, uint32_t* state,
                         CommandMessage* optionalNextCommand, ObjectId objectId,
                         bool* isStep) override;

 private:
  ReturnCode checkAndAcquireTargetID(ObjectId* objectIdToSet, const uint8_t* tcData,
                                     size_t tcDataLen);
  ReturnCode checkInterfaceAndAcquireMessageQueue(QueueId* messageQueueToSet,
                                                  const ObjectId* objectId);
  ReturnCode prepareLoadCommand(CommandMessage* message, const uint8_t* tcData, size_t tcDataLen);
};
