#pragma once

#include <cstdint>

#include "framework/tmtc/pus/CommandingServiceBase.h"

// PUS service 201: the ground sets the health of objects that have a health helper
// (TC[201,1]) and asks them to announce it (TC[201,3]).
class CService201HealthCommanding : public CommandingServiceBase {
 public:
  static constexpr uint8_t COMMAND_SET_HEALTH = 1;
  static constexpr uint8_t COMMAND_ANNOUNCE_HEALTH = 3;
  static constexpr uint8_t COMMAND_ANNOUNCE_HEALTH_ALL = 4;
  // The health-category command of subservice 4; it carries no parameters.
  static constexpr CommandId HEALTH_CMD_ANNOUNCE_ALL =
      makeCommandId(messagetypes::HEALTH_COMMAND, 3);

  CService201HealthCommanding(ObjectId objectId, uint16_t apid, uint8_t serviceId,
                              uint8_t numParallelCommands, uint16_t commandTimeoutSeconds);

 protected:
  ReturnCode isSubserviceValid(uint8_t subservice) override;
  ReturnCode getTargetQueueAndObject(uint8_t subservice, const uint8_t* tcData, size_t tcDataLen,
                                     QueueId* id, ObjectId* objectId) override;
  ReturnCode buildCommandMessage(CommandMessage* message, uint8_t subservice, const uint8_t* tcData,
                                 size_t tcDataLen, uint32_t* state, ObjectId objectId) override;
  ReturnCode handleReply(const CommandMessage* reply, CommandId previousCommand, uint32_t* state,
                         CommandMessage* optionalNextCommand, ObjectId objectId,
                         bool* isStep) override;
};
