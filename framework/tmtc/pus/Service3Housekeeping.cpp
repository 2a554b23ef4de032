/*
 * Translates housekeeping telecommands into messages to the pool owner and downlinks the reports
 * and structures that come back. A command names its dataset by owner id and set id, and a flag in
 * the message separates diagnostics from normal housekeeping. Answers to commands go through
 * handleReply and periodic reports through handleUnrequestedReply. Both use generateHkReply, which
 * reads the store element, sends it and frees it, so a given report may pass through it only once.
 */
#include "framework/tmtc/pus/Service3Housekeeping.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/housekeeping/HkMessage.h"

Service3Housekeeping::Service3Housekeeping(ObjectId objectId, uint16_t apid, uint8_t serviceId)
    : CommandingServiceBase(objectId, apid, serviceId, NUM_OF_PARALLEL_COMMANDS,
                            COMMAND_TIMEOUT_SECONDS, QUEUE_DEPTH) {}

// Reports come into the same queue as command replies, so periodic traffic shares its 20 places
// with the answers to open commands.
QueueId Service3Housekeeping::getHkReportQueue() const { return getCommandQueueId(); }

ReturnCode Service3Housekeeping::isSubserviceValid(uint8_t subservice) {
  switch (subservice) {
    case ENABLE_PERIODIC_HK_REPORT_GENERATION:
    case DISABLE_PERIODIC_HK_REPORT_GENERATION:
    case ENABLE_PERIODIC_DIAGNOSTICS_REPORT_GENERATION:
    case DISABLE_PERIODIC_DIAGNOSTICS_REPORT_GENERATION:
    case REPORT_HK_REPORT_STRUCTURES:
    case REPORT_DIAGNOSTICS_REPORT_STRUCTURES:
    case GENERATE_ONE_PARAMETER_REPORT:
    case GENERATE_ONE_DIAGNOSTICS_REPORT:
    case MODIFY_PARAMETER_REPORT_COLLECTION_INTERVAL:
    case MODIFY_DIAGNOSTICS_REPORT_COLLECTION_INTERVAL:
      return RESULT_OK;
    // The report subservices 10, 12, 25 and 26 end here as well, since they only go down to the
    // ground.
    default:
      return SUBSERVICE_INVALID;
  }
}

ReturnCode Service3Housekeeping::getTargetQueueAndObject(uint8_t subservice, const uint8_t* tcData,
                                                         size_t tcDataLen, QueueId* id,
                                                         ObjectId* objectId) {
  (void)subservice;
  return findTarget<HasLocalDataPoolIF>(tcData, tcDataLen, id, objectId);
}

ReturnCode Service3Housekeeping::buildCommandMessage(CommandMessage* message, uint8_t subservice,
                                                     const uint8_t* tcData, size_t tcDataLen,
                                                     uint32_t* state, ObjectId objectId) {
  (void)state;
  (void)objectId;
  // Only 31 and 32 carry a third field: they need 4 + 4 + 4 = 12 bytes, the other commands 4 + 4 =
  // 8.
  const bool needsInterval = subservice == MODIFY_PARAMETER_REPORT_COLLECTION_INTERVAL ||
                             subservice == MODIFY_DIAGNOSTICS_REPORT_COLLECTION_INTERVAL;
  ByteReader reader(tcData, tcDataLen);
  ObjectId owner = 0;
  uint32_t setId = 0;
  // The owner's manager refuses intervals that are not finite or negative.
  float interval = 0;
  reader.readBigFields(owner, setId);
  if (needsInterval) {
    reader.readBig(interval);
  }
  // The reads above run without checks in between. A telecommand too short for one of the fields
  // shows up here, before an incomplete sid can get into a message.
  if (reader.status() != RESULT_OK) {
    return INVALID_TC_DATA;
  }
  Sid sid(owner, setId);
  switch (subservice) {
    case ENABLE_PERIODIC_HK_REPORT_GENERATION:
      // The two flags are enable and diagnostics, in that order: subservice 5 gives true and
      // false, subservice 8 gives false and true.
      HkMessage::buildToggleReporting(message, sid, true, false);
      break;
    case DISABLE_PERIODIC_HK_REPORT_GENERATION:
      HkMessage::buildToggleReporting(message, sid, false, false);
      break;
    case ENABLE_PERIODIC_DIAGNOSTICS_REPORT_GENERATION:
      HkMessage::buildToggleReporting(message, sid, true, true);
      break;
    case DISABLE_PERIODIC_DIAGNOSTICS_REPORT_GENERATION:
      HkMessage::buildToggleReporting(message, sid, false, true);
      break;
    case REPORT_HK_REPORT_STRUCTURES:
      HkMessage::buildStructureRequest(message, sid, false);
      break;
    case REPORT_DIAGNOSTICS_REPORT_STRUCTURES:
      HkMessage::buildStructureRequest(message, sid, true);
      break;
    case GENERATE_ONE_PARAMETER_REPORT:
      HkMessage::buildOneShotRequest(message, sid, false);
      break;
    case GENERATE_ONE_DIAGNOSTICS_REPORT:
      HkMessage::buildOneShotRequest(message, sid, true);
      break;
    case MODIFY_PARAMETER_REPORT_COLLECTION_INTERVAL:
    case MODIFY_DIAGNOSTICS_REPORT_COLLECTION_INTERVAL:
      // Both interval commands share this branch, and the comparison supplies the diagnostics
      // flag: true for 32, false for 31.
      HkMessage::buildIntervalChange(message, sid, interval,
                                     subservice == MODIFY_DIAGNOSTICS_REPORT_COLLECTION_INTERVAL);
      break;
    default:
      return SUBSERVICE_INVALID;
  }
  return RESULT_OK;
}

ReturnCode Service3Housekeeping::handleReply(const CommandMessage* reply, CommandId previousCommand,
                                             uint32_t* state, CommandMessage* optionalNextCommand,
                                             ObjectId objectId, bool* isStep) {
  (void)state;
  (void)optionalNextCommand;
  (void)isStep;
  CommandId command = reply->getCommandId();
  switch (command) {
    // Structure replies are sent without a look at the previous command, unlike the reports below.
    case HkMessage::HK_STRUCTURE_REPLY:
      return generateHkReply(reply, HK_DEFINITIONS_REPORT);
    case HkMessage::HK_STRUCTURE_REPLY_DIAG:
      return generateHkReply(reply, DIAGNOSTICS_DEFINITION_REPORT);
    case HkMessage::HK_REPORT:
    case HkMessage::HK_DIAG_REPORT: {
      // Only the one-shot request is answered by a report. A periodic report of the same owner
      // must not close another open command as a success before its own verdict arrives: it is
      // downlinked as unrequested and the command stays open.
      bool diagnostics = command == HkMessage::HK_DIAG_REPORT;
      // A diagnostics report that arrives while HK_GENERATE_ONE_REPORT is open expects
      // HK_GENERATE_ONE_DIAG_REPORT instead and is turned away. The comparison has to come before
      // generateHkReply, which would free the element that the unrequested path still needs.
      CommandId expected =
          diagnostics ? HkMessage::HK_GENERATE_ONE_DIAG_REPORT : HkMessage::HK_GENERATE_ONE_REPORT;
      if (previousCommand != expected) {
        return UNEXPECTED_REPLY;
      }
      ReturnCode result = generateHkReply(reply, diagnostics ? DIAGNOSTICS_REPORT : HK_REPORT);
      // Only a report that was sent completes the command; an error from the store or the sending
      // is returned as it is.
      return result == RESULT_OK ? EXECUTION_DONE : result;
    }
    case HkMessage::HK_REQUEST_SUCCESS:
      return EXECUTION_DONE;
    case HkMessage::HK_REQUEST_FAILURE: {
      ReturnCode error = RESULT_FAILED;
      HkMessage::readRequestFailure(reply, &error);
      // The owner's error code travels in the second failure parameter, next to the object id,
      // because the return value itself is just RESULT_FAILED.
      failureParameter1 = objectId;
      failureParameter2 = error;
      return RESULT_FAILED;
    }
    default:
      warningStream << "Service3Housekeeping::handleReply: Invalid reply with "
                    << "reply command " << command << std::endl;
      return UNEXPECTED_REPLY;
  }
}

void Service3Housekeeping::handleUnrequestedReply(CommandMessage* reply) {
  CommandId command = reply->getCommandId();
  switch (command) {
    case HkMessage::HK_REPORT:
    case HkMessage::HK_DIAG_REPORT: {
      ReturnCode result = generateHkReply(
          reply, command == HkMessage::HK_DIAG_REPORT ? DIAGNOSTICS_REPORT : HK_REPORT);
      // The failure is only logged: no command waits for the result, and the report is not tried
      // again.
      if (result != RESULT_OK) {
        warningStream << "Service3Housekeeping::handleUnrequestedReply: Could not generate reply!"
                      << std::endl;
      }
      // The report's element is already freed; a second free could hit an element another
      // task has since been given under the same id.
      reply->setCommandId(CommandMessageIF::CMD_NONE);
      break;
    }
    // A verdict that belongs to no open command has nothing to complete, so it is dropped without
    // a warning.
    case HkMessage::HK_REQUEST_SUCCESS:
    case HkMessage::HK_REQUEST_FAILURE:
      break;
    case CommandMessageIF::REPLY_REJECTED:
      warningStream << "Service3Housekeeping::handleUnrequestedReply: Unexpected reply "
                       "rejected with error code"
                    << reply->getParameter() << std::endl;
      break;
    // Structure replies that belong to no open command end here too: they are logged and not
    // downlinked.
    default:
      warningStream << "Service3Housekeeping::handleUnrequestedReply: Invalid reply with reply "
                       "command "
                    << command << std::endl;
      break;
  }
  // Frees whatever store element the message still names.
  reply->clearCommand();
}

ReturnCode Service3Housekeeping::generateHkReply(const CommandMessage* hkMessage,
                                                 uint8_t subservice) {
  StoreId storeId = INVALID_STORE_ID;
  HkMessage::readReportReply(hkMessage, &storeId);
  if (ipcStore == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // The accessor holds the element until this method returns, so the bytes stay valid during
  // sendTmPacket and are freed afterwards, also when the sending fails.
  auto [result, accessor] = ipcStore->readData(storeId);
  if (result != RESULT_OK) {
    return result;
  }
  return sendTmPacket(subservice, accessor.getConstPointer(), accessor.getElementSize());
}
