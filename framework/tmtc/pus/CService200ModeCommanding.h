#pragma once

#include <cstdint>

#include "framework/tmtc/pus/CommandingServiceBase.h"

// PUS service 200: the ground commands the modes of objects that have a mode helper and is told
// the mode they reached (TM[200,6]), could not reach (TM[200,7]) or reached instead (TM[200,8]).
class CService200ModeCommanding : public CommandingServiceBase {
 public:
  static constexpr uint8_t COMMAND_MODE = 1;
  static constexpr uint8_t COMMAND_MODE_READ = 3;
  static constexpr uint8_t COMMAND_MODE_ANNOUNCE = 4;
  static constexpr uint8_t REPLY_MODE_REPLY = 6;
  static constexpr uint8_t REPLY_CANT_REACH_MODE = 7;
  static constexpr uint8_t REPLY_WRONG_MODE_REPLY = 8;

  CService200ModeCommanding(ObjectId objectId, uint16_t apid, uint8_t serviceId,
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
  // The telemetry of a reply that ends the command unsuccessfully: its send error, or
  // RESULT_FAILED once it was sent.
  static ReturnCode failedUnlessSendFailed(ReturnCode sendResult);
};
