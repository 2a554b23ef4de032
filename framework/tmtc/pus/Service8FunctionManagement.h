#pragma once

#include <cstdint>

#include "framework/fdir/action/ActionMessage.h"
#include "framework/tmtc/pus/CommandingServiceBase.h"

// PUS service 8: the ground commands actions of objects that have an action helper (TC[8,128])
// and receives the data they reply with (TM[8,130]).
class Service8FunctionManagement : public CommandingServiceBase {
 public:
  static constexpr uint8_t DIRECT_COMMANDING = 128;
  static constexpr uint8_t DIRECT_COMMANDING_DATA_REPLY = 130;
  // Object id and action id.
  static constexpr size_t MIN_DIRECT_COMMAND_SIZE = 8;

  Service8FunctionManagement(ObjectId objectId, uint16_t apid, uint8_t serviceId,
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

 private:
  ReturnCode handleDataReply(const CommandMessage* reply, ObjectId objectId, ActionId actionId);
};
