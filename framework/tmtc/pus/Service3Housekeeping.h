/*
 * Stands between the ground's housekeeping commands and the pool owners that hold the datasets. As
 * a commanding service it checks, addresses and builds one message per telecommand; as a
 * housekeeping receiver it offers its queue for reports that no command asked for. Subservices
 * come in pairs, one for housekeeping and one for diagnostics, and for commands the chosen one
 * sets the flag sent to the owner. The number of parallel commands, the timeout and the queue
 * depth are fixed here and are not constructor arguments.
 */
#pragma once

#include "framework/datapool/AcceptsHkPacketsIF.h"
#include "framework/datapool/localPoolDefinitions.h"
#include "framework/tmtc/pus/CommandingServiceBase.h"

// PUS service 3: switches housekeeping reporting of datasets, asks for one-shot and structure
// reports and collection intervals, and downlinks every housekeeping report of every pool owner.
class Service3Housekeeping : public CommandingServiceBase, public AcceptsHkPacketsIF {
 public:
  static constexpr uint8_t NUM_OF_PARALLEL_COMMANDS = 4;
  static constexpr uint16_t COMMAND_TIMEOUT_SECONDS = 60;
  static constexpr size_t QUEUE_DEPTH = 20;

  // 10, 12, 25 and 26 are reports this service sends; the other values are the telecommands that
  // isSubserviceValid accepts.
  enum Subservice : uint8_t {
    ENABLE_PERIODIC_HK_REPORT_GENERATION = 5,
    DISABLE_PERIODIC_HK_REPORT_GENERATION = 6,
    ENABLE_PERIODIC_DIAGNOSTICS_REPORT_GENERATION = 7,
    DISABLE_PERIODIC_DIAGNOSTICS_REPORT_GENERATION = 8,
    REPORT_HK_REPORT_STRUCTURES = 9,
    HK_DEFINITIONS_REPORT = 10,
    REPORT_DIAGNOSTICS_REPORT_STRUCTURES = 11,
    DIAGNOSTICS_DEFINITION_REPORT = 12,
    HK_REPORT = 25,
    DIAGNOSTICS_REPORT = 26,
    GENERATE_ONE_PARAMETER_REPORT = 27,
    GENERATE_ONE_DIAGNOSTICS_REPORT = 28,
    MODIFY_PARAMETER_REPORT_COLLECTION_INTERVAL = 31,
    MODIFY_DIAGNOSTICS_REPORT_COLLECTION_INTERVAL = 32,
  };

  // Owner id and set id, 4 bytes each.
  static constexpr size_t SID_LENGTH = 8;
  // The sid followed by the interval as a 4-byte float: 8 + 4 = 12.
  static constexpr size_t INTERVAL_COMMAND_LENGTH = 12;

  Service3Housekeeping(ObjectId objectId, uint16_t apid, uint8_t serviceId);

  QueueId getHkReportQueue() const override;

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
  // Downlinks the report or structure the reply names as TM[3, subservice]; frees its store
  // element whatever happens.
  ReturnCode generateHkReply(const CommandMessage* hkMessage, uint8_t subservice);
};
