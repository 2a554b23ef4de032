/*
 * Turns service 201 telecommands into health messages for the addressed object and judges its
 * replies. The base class calls the hooks in turn: subservice check, target search, message
 * building, and reply handling once the target answers. No telemetry of its own is sent here; the
 * outcome reaches the ground through the verification reports of the base.
 */
#include "framework/tmtc/pus/CService201HealthCommanding.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthMessage.h"
#include "framework/tmtc/pus/servicepackets/Service201Packets.h"

CService201HealthCommanding::CService201HealthCommanding(ObjectId objectId, uint16_t apid,
                                                         uint8_t serviceId,
                                                         uint8_t numParallelCommands,
                                                         uint16_t commandTimeoutSeconds)
    : CommandingServiceBase(objectId, apid, serviceId, numParallelCommands, commandTimeoutSeconds,
                            DEFAULT_QUEUE_DEPTH) {}

ReturnCode CService201HealthCommanding::isSubserviceValid(uint8_t subservice) {
  switch (subservice) {
    case COMMAND_SET_HEALTH:
    case COMMAND_ANNOUNCE_HEALTH:
    case COMMAND_ANNOUNCE_HEALTH_ALL:
      return RESULT_OK;
    default:
      errorStream << "Invalid Subservice" << std::endl;
      return SUBSERVICE_INVALID;
  }
}

ReturnCode CService201HealthCommanding::getTargetQueueAndObject(uint8_t subservice,
                                                                const uint8_t* tcData,
                                                                size_t tcDataLen, QueueId* id,
                                                                ObjectId* objectId) {
  (void)subservice;
  // Only objects that offer HasHealthIF can be addressed; other ids fail here, before a message is
  // built.
  return findTarget<HasHealthIF>(tcData, tcDataLen, id, objectId);
}

// An error returned from here makes the base send a start failure, so the target never sees the
// command.
ReturnCode CService201HealthCommanding::buildCommandMessage(CommandMessage* message,
                                                            uint8_t subservice,
                                                            const uint8_t* tcData, size_t tcDataLen,
                                                            uint32_t* state, ObjectId objectId) {
  (void)state;
  (void)objectId;
  switch (subservice) {
    case COMMAND_SET_HEALTH: {
      HealthSetCommand command;
      ReturnCode result = command.deserialize(&tcData, &tcDataLen, ByteOrder::BIG);
      if (result != RESULT_OK) {
        return result;
      }
      // A state the system does not know is refused here, before any target can take it.
      if (!isKnownHealthState(command.getHealth())) {
        // The check has to come before the cast below, which would turn any raw value into a
        // HealthState.
        return HasHealthIF::HEALTH_STATE_REJECTED;
      }
      HealthMessage::setHealthMessage(message, HealthMessage::HEALTH_CMD_SET,
                                      static_cast<HealthState>(command.getHealth()));
      // Only the new health is meant to travel with the command, so the second parameter is set to
      // a defined value.
      message->setParameter2(0);
      return RESULT_OK;
    }
    // The announce commands carry just their id. The base still keeps them open after sending,
    // until a reply or the timeout ends them.
    case COMMAND_ANNOUNCE_HEALTH:
      message->setCommandId(HealthMessage::HEALTH_CMD_ANNOUNCE);
      return RESULT_OK;
    case COMMAND_ANNOUNCE_HEALTH_ALL:
      message->setCommandId(HEALTH_CMD_ANNOUNCE_ALL);
      return RESULT_OK;
    default:
      return SUBSERVICE_INVALID;
  }
}

// The reply alone decides the result; neither the earlier command nor the state is consulted.
ReturnCode CService201HealthCommanding::handleReply(const CommandMessage* reply,
                                                    CommandId previousCommand, uint32_t* state,
                                                    CommandMessage* optionalNextCommand,
                                                    ObjectId objectId, bool* isStep) {
  (void)previousCommand;
  (void)state;
  (void)optionalNextCommand;
  (void)objectId;
  (void)isStep;
  switch (reply->getCommandId()) {
    case HealthMessage::HEALTH_REPLY_SET_DONE:
      return EXECUTION_DONE;
    // The reason becomes the error code of the failure report. Should it equal RESULT_OK, the base
    // turns it into RESULT_FAILED.
    case CommandMessageIF::REPLY_REJECTED:
      return reply->getRejectionReason();
    // The base clears such a message and leaves the command open, so the awaited reply can still
    // arrive.
    default:
      return UNEXPECTED_REPLY;
  }
}
