/*
 * Handles one commanded transition at a time for its owner. A set command is validated by the
 * owner, its sender and target are remembered, and the transition is started; the owner's later
 * call to reportModeReached answers that sender and informs a parent that did not command the
 * change. A newer accepted command replaces the remembered one. Read and announce commands are
 * served at once and leave this state alone.
 */
#include "framework/fdir/modes/ModeHelper.h"

#include <stdexcept>

#include "framework/core/ipc/QueueFactory.h"

ModeHelper::ModeHelper(HasModesIF* owner) : owner(owner) {
  if (owner == nullptr) {
    throw std::invalid_argument("ModeHelper: owner is null");
  }
}

ReturnCode ModeHelper::initialize(QueueId parentQueue) {
  setParentQueue(parentQueue);
  return RESULT_OK;
}

ReturnCode ModeHelper::initialize() { return RESULT_OK; }

void ModeHelper::setParentQueue(QueueId parentQueue) { this->parentQueue = parentQueue; }

bool ModeHelper::isForcedCommand() const { return forced; }

ReturnCode ModeHelper::processModeCommand(CommandMessage* message) {
  if (message == nullptr) {
    return RESULT_FAILED;
  }
  switch (message->getCommandId()) {
    case ModeMessage::MODE_CMD_READ: {
      Mode mode = 0;
      Submode submode = 0;
      owner->getModeAndSubmode(&mode, &submode);
      // The answer goes straight to the reader, so the commander of a running transition stays
      // remembered.
      send(message->getSenderId(), ModeMessage::MODE_REPLY_REACHED, mode, submode);
      return RESULT_OK;
    }
    case ModeMessage::MODE_CMD_ANNOUNCE:
      owner->announceModeInfo(false);
      return RESULT_OK;
    case ModeMessage::MODE_CMD_ANNOUNCE_RECURSIVE:
      owner->announceModeInfo(true);
      return RESULT_OK;
    case ModeMessage::MODE_CMD_SET_FORCED:
      handleSetCommand(message, true);
      return RESULT_OK;
    case ModeMessage::MODE_CMD_SET:
      handleSetCommand(message, false);
      return RESULT_OK;
    default:
      return RESULT_FAILED;
  }
}

void ModeHelper::handleSetCommand(CommandMessage* message, bool forcedCommand) {
  QueueId sender = message->getSenderId();
  Mode mode = ModeMessage::readMode(message);
  // A submode travels in the low byte; a parameter with more bits set would be cut to another
  // submode than the commander meant.
  ReturnCode result = HasModesIF::SUBMODE_INVALID;
  uint32_t transitionTimeMs = 0;
  // 0x0102 would be read as submode 2; here it is refused before the owner is asked.
  if (message->getParameter2() <= 0xFFu) {
    result = owner->validateModeCommand(mode, ModeMessage::readSubmode(message), &transitionTimeMs);
  }
  if (result != RESULT_OK) {
    // A refused command leaves the flag of the transition under way as it was.
    CommandMessage reply;
    ModeMessage::fillCantReachReply(&reply, result);
    if (sender != NO_QUEUE) {
      sendMessageToQueue(sender, &reply, owner->getCommandQueueId(), false);
    }
    return;
  }
  Submode submode = ModeMessage::readSubmode(message);
  // Flag, commander and target are stored before beginModeTransition, because an owner may call
  // reportModeReached from inside it and the answer depends on them.
  forced = forcedCommand;
  commander = sender;
  commandedMode = mode;
  commandedSubmode = submode;
  // A command without a sender also counts as coming from someone other than the parent. With no
  // parent set there is nobody to take control from.
  if (parentQueue != NO_QUEUE && sender != parentQueue) {
    owner->handOverToExternalControl();
  }
  owner->beginModeTransition(mode, submode);
}

void ModeHelper::reportModeReached(Mode mode, Submode submode) {
  forced = false;
  answerCommander(mode, submode);
  // A parent that gave the command has just had its answer and gets no second message.
  if (parentQueue != NO_QUEUE && parentQueue != commander) {
    send(parentQueue, ModeMessage::MODE_REPLY_INFO, mode, submode);
  }
  // Cleared only after the comparison above, which needs it. A later mode change without a command
  // then goes to the parent alone, as MODE_REPLY_INFO.
  commander = NO_QUEUE;
}

void ModeHelper::answerCommander(Mode mode, Submode submode) {
  if (commander == NO_QUEUE) {
    return;
  }
  // Both parts have to match: commanded mode 2 with submode 1 but reaching mode 2 with submode 0
  // gives MODE_REPLY_WRONG_MODE.
  CommandId reply = (mode == commandedMode && submode == commandedSubmode)
                        ? ModeMessage::MODE_REPLY_REACHED
                        : ModeMessage::MODE_REPLY_WRONG_MODE;
  send(commander, reply, mode, submode);
}

void ModeHelper::send(QueueId destination, CommandId command, Mode mode, Submode submode) {
  if (destination == NO_QUEUE) {
    return;
  }
  CommandMessage message;
  ModeMessage::fill(&message, command, mode, submode);
  sendMessageToQueue(destination, &message, owner->getCommandQueueId(), false);
}
