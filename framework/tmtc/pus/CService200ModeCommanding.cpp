/*
 * Turns service 200 telecommands into mode messages and the mode replies into telemetry. The base
 * class drives it: it checks the subservice, asks for the target, has the message built and sent,
 * and later passes in the target's reply. The code returned for a reply decides whether the base
 * reports completion, reports failure or keeps the command open.
 */
#include "framework/tmtc/pus/CService200ModeCommanding.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "framework/tmtc/pus/servicepackets/Service200Packets.h"

CService200ModeCommanding::CService200ModeCommanding(ObjectId objectId, uint16_t apid,
                                                     uint8_t serviceId, uint8_t numParallelCommands,
                                                     uint16_t commandTimeoutSeconds)
    : CommandingServiceBase(objectId, apid, serviceId, numParallelCommands, commandTimeoutSeconds,
                            DEFAULT_QUEUE_DEPTH) {}

ReturnCode CService200ModeCommanding::isSubserviceValid(uint8_t subservice) {
  switch (subservice) {
    case COMMAND_MODE:
    case COMMAND_MODE_READ:
    case COMMAND_MODE_ANNOUNCE:
      return RESULT_OK;
    default:
      return SUBSERVICE_INVALID;
  }
}

ReturnCode CService200ModeCommanding::getTargetQueueAndObject(uint8_t subservice,
                                                              const uint8_t* tcData,
                                                              size_t tcDataLen, QueueId* id,
                                                              ObjectId* objectId) {
  (void)subservice;
  // The target must offer HasModesIF; an error found here becomes a start failure report and no
  // command is sent.
  return findTarget<HasModesIF>(tcData, tcDataLen, id, objectId);
}

ReturnCode CService200ModeCommanding::buildCommandMessage(CommandMessage* message,
                                                          uint8_t subservice, const uint8_t* tcData,
                                                          size_t tcDataLen, uint32_t* state,
                                                          ObjectId objectId) {
  (void)subservice;
  (void)state;
  (void)objectId;
  // Subservices 3 and 4 command the mode as 1 does.
  ModePacket packet;
  // Only the local copies of pointer and length advance. A read error is returned, and the base
  // then rejects the telecommand.
  ReturnCode result = packet.deserialize(&tcData, &tcDataLen, ByteOrder::BIG);
  if (result != RESULT_OK) {
    return result;
  }
  ModeMessage::fill(message, ModeMessage::MODE_CMD_SET, packet.getMode(), packet.getSubmode());
  return RESULT_OK;
}

// RESULT_OK ends the command as completed, UNEXPECTED_REPLY leaves it open, and other codes
// returned here end it as failed.
ReturnCode CService200ModeCommanding::handleReply(const CommandMessage* reply,
                                                  CommandId previousCommand, uint32_t* state,
                                                  CommandMessage* optionalNextCommand,
                                                  ObjectId objectId, bool* isStep) {
  (void)previousCommand;
  (void)state;
  (void)optionalNextCommand;
  (void)isStep;
  switch (reply->getCommandId()) {
    case ModeMessage::MODE_REPLY_REACHED: {
      // The packet reports the mode the target states in its reply, not the one commanded. If
      // sending it fails, that error ends the command as failed.
      ModePacket packet(objectId, ModeMessage::readMode(reply), ModeMessage::readSubmode(reply));
      return sendTmPacket(REPLY_MODE_REPLY, packet);
    }
    // Mere information does not answer the command, so it stays open until a further reply or the
    // timeout.
    case ModeMessage::MODE_REPLY_INFO:
      return UNEXPECTED_REPLY;
    case ModeMessage::MODE_REPLY_CANT_REACH: {
      CantReachModePacket packet(objectId, ModeMessage::readCantReachReason(reply));
      return failedUnlessSendFailed(sendTmPacket(REPLY_CANT_REACH_MODE, packet));
    }
    case ModeMessage::MODE_REPLY_WRONG_MODE: {
      ModePacket packet(objectId, ModeMessage::readMode(reply), ModeMessage::readSubmode(reply));
      return failedUnlessSendFailed(sendTmPacket(REPLY_WRONG_MODE_REPLY, packet));
    }
    // A rejection also lands here; the base then replaces RESULT_FAILED with the reason the target
    // gave.
    default: {
      // The command ends here, and the base keeps no reply it judged: whatever a foreign
      // reply names in a store is freed with a copy, as the base's drop would.
      CommandMessage copy;
      copy.setCommandId(reply->getCommandId());
      copy.setParameter(reply->getParameter());
      copy.setParameter2(reply->getParameter2());
      copy.setParameter3(reply->getParameter3());
      copy.clearCommand();
      return RESULT_FAILED;
    }
  }
}

// Sending the telemetry well must not make the failed command look completed: RESULT_OK becomes
// RESULT_FAILED, while a send error passes through unchanged.
ReturnCode CService200ModeCommanding::failedUnlessSendFailed(ReturnCode sendResult) {
  return sendResult == RESULT_OK ? RESULT_FAILED : sendResult;
}
