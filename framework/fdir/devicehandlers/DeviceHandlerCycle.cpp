// The communication steps of the device handler base: command messages, building, sending and
// checking commands, and the answers to commanders.
#include <cstdio>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/fdir/modes/UnknownCommandReply.h"

// Bounds the cast: a step number above COM_STEP_READ_REPLY becomes COM_STEP_NONE, so
// performOperation ignores it and still returns RESULT_OK.
DeviceHandlerBase::CommunicationAction DeviceHandlerBase::getCommunicationAction() {
  return currentStep <= COM_STEP_READ_REPLY ? static_cast<CommunicationAction>(currentStep)
                                            : COM_STEP_NONE;
}

ReturnCode DeviceHandlerBase::performOperation(uint8_t operationCode) {
  currentStep = operationCode;
  CommunicationAction action = getCommunicationAction();
  if (action == COM_STEP_NONE) {
    return RESULT_OK;
  }
  if (action == COM_STEP_OPERATION) {
    // Must run before the state is reset to idle, because it recognises an unsent command by
    // EXCHANGE_COMMAND_READY. It also precedes the message handling, so that a command accepted in
    // this step is not the one dropped.
    dropUnsentCommand();
    exchangeState = EXCHANGE_IDLE;
    handleNextCommandMessage();
    doStateMachine();
    checkPowerSwitchState();
    checkReplyTimeouts();
    if (fdirInstance != nullptr) {
      fdirInstance->processEventQueue();
    }
    performOperationHook();
    return RESULT_OK;
  }
  // Without an interface (a failed initialisation) the handler is off anyway; the check keeps
  // a mode set by hand from reaching it.
  if (mode == MODE_OFF || communicationInterface == nullptr) {
    return RESULT_OK;
  }
  switch (action) {
    case COM_STEP_SEND:
      // A command accepted in step 0 has already left the idle state, so it takes precedence and
      // no internal command is built in this cycle.
      if (exchangeState == EXCHANGE_IDLE) {
        buildInternalCommand();
      }
      // Tested separately and not as an else, so that a command built just above is sent in the
      // same step.
      if (exchangeState == EXCHANGE_COMMAND_READY) {
        sendOutgoingCommand();
      }
      break;
    case COM_STEP_CHECK_SEND:
      if (exchangeState == EXCHANGE_COMMAND_SENT) {
        checkSendResult();
      }
      break;
    case COM_STEP_REQUEST_REPLY:
      requestReply();
      break;
    case COM_STEP_READ_REPLY:
      readReceivedData();
      // Reached only past the off check above, so a handler in MODE_OFF runs no housekeeping
      // cycle.
      poolManager.runHousekeepingCycle();
      break;
    default:
      break;
  }
  return RESULT_OK;
}

// A command built in one step 0 and not sent before the next (a sequence without step 1 in
// between) is answered as not sent and stops executing; a raw command frees its element.
void DeviceHandlerBase::dropUnsentCommand() {
  if (exchangeState != EXCHANGE_COMMAND_READY || !hasPendingCommand()) {
    return;
  }
  // The answer goes out while the iterator still names the command, since replyToCommand takes the
  // commander and the id from it.
  replyToCommand(DEVICE_BUSY, 0);
  cookieInfoPendingCommand->second.executing = false;
}

void DeviceHandlerBase::handleNextCommandMessage() {
  // Any result other than RESULT_OK leaves the queue unread in this step.
  if (skipCommandQueue() != RESULT_OK) {
    return;
  }
  CommandMessage message;
  if (commandQueue->receiveMessage(&message) != RESULT_OK) {
    return;
  }
  // At most one message is taken per step, and it is offered to the handlers in this order. The
  // first one to return RESULT_OK ends the chain, so a handler placed earlier can keep a message
  // from the later ones.
  if (healthHelper.dispatchHealthMessage(&message) == RESULT_OK ||
      modeHelper.processModeCommand(&message) == RESULT_OK ||
      actionHelper.handleCommand(&message) == RESULT_OK ||
      parameterHelper.handleParameterMessage(&message) == RESULT_OK ||
      poolManager.handleHousekeepingMessage(&message) == RESULT_OK ||
      handleDeviceHandlerMessage(&message) == RESULT_OK ||
      handleOtherCommandMessage(&message) == RESULT_OK) {
    return;
  }
  // The rejection names the command, and the clear frees a store element it carried; a
  // rejection nobody took is only cleared.
  rejectUnknownCommand(commandQueue, &message);
}

ReturnCode DeviceHandlerBase::handleOtherCommandMessage(CommandMessage* message) {
  (void)message;
  return RESULT_FAILED;
}

// The end iterator of the command map stands for no pending command. Callers that can run without
// one test this before they dereference cookieInfoPendingCommand.
bool DeviceHandlerBase::hasPendingCommand() const {
  return cookieInfoPendingCommand != deviceCommandMap.end();
}

DeviceCommandId DeviceHandlerBase::getPendingCommandId() const {
  return hasPendingCommand() ? cookieInfoPendingCommand->first : NO_COMMAND_ID;
}

void DeviceHandlerBase::printExecuting(uint32_t more) {
  char text[64];
  std::snprintf(text, sizeof(text), "Command 0x%08x is executing%s",
                static_cast<unsigned>(lastExecutingId), RepeatedLine::countSuffix(more).c_str());
  printProblem(PROBLEM_WARNING, "buildInternalCommand", COMMAND_ALREADY_EXECUTING, text);
}

void DeviceHandlerBase::buildInternalCommand() {
  executingLine.settle([this](uint32_t more) { printExecuting(more); });
  DeviceCommandId id = NO_COMMAND_ID;
  ReturnCode result;
  if (mode == MODE_NORMAL) {
    result = buildNormalDeviceCommand(&id);
    // Only in normal mode is DEVICE_BUSY a mere warning. From the raw and transition builders it
    // falls through to the failure event below.
    if (result == DEVICE_BUSY) {
      printProblem(PROBLEM_WARNING, "buildInternalCommand", result, "Busy.");
      return;
    }
  } else if (mode == MODE_RAW) {
    result = buildRawModeCommand();
    id = RAW_COMMAND_ID;
  } else if ((mode & DEVICE_TRANSITION_BIT) != 0) {
    // Matches device transitions only: TRANSITION_TO_ON (0x21) has bit 0x20 set and may build a
    // command, while MODE_SWITCHING_ON (0x12) does not. MODE_ON and the power transitions end in
    // the else branch and send nothing on their own.
    result = buildTransitionDeviceCommand(&id);
  } else {
    return;
  }
  if (result == NO_COMMAND_TO_SEND) {
    return;
  }
  if (result != RESULT_OK) {
    // If the builder failed before choosing a command, the event carries the initial
    // NO_COMMAND_ID, 0xFFFFFFFE.
    relayEvent(DEVICE_BUILDING_COMMAND_FAILED, result, id);
    return;
  }
  auto command = deviceCommandMap.find(id);
  char text[40];
  if (command == deviceCommandMap.end()) {
    std::snprintf(text, sizeof(text), "Command 0x%08x unknown", static_cast<unsigned>(id));
    printProblem(PROBLEM_WARNING, "buildInternalCommand", COMMAND_NOT_IN_MAP, text);
    relayEvent(DEVICE_BUILDING_COMMAND_FAILED, COMMAND_NOT_IN_MAP, id);
    return;
  }
  if (command->second.executing) {
    // Stored before the line is recorded, because printExecuting takes the id from this field and
    // not from an argument.
    lastExecutingId = id;
    executingLine.occurred([this](uint32_t more) { printExecuting(more); });
    return;
  }
  // Marks the command as the handler's own, so replyToCommand stays silent about it. A raw command
  // is answered all the same, because its branch there comes before the queue test.
  command->second.commanderQueue = NO_QUEUE;
  command->second.executing = true;
  exchangeState = EXCHANGE_COMMAND_READY;
  cookieInfoPendingCommand = command;
}

void DeviceHandlerBase::sendOutgoingCommand() {
  ReturnCode result = communicationInterface->sendMessage(comCookie, rawPacket, rawPacketLen);
  if (result == RESULT_OK) {
    exchangeState = EXCHANGE_COMMAND_SENT;
    return;
  }
  // The event and the answer both need the pending command, so they come before its executing flag
  // is cleared. Clearing the flag lets the same command be built again in a later cycle.
  relayEvent(DEVICE_SENDING_COMMAND_FAILED, result, getPendingCommandId());
  replyToCommand(result, 0);
  exchangeState = EXCHANGE_IDLE;
  if (hasPendingCommand()) {
    cookieInfoPendingCommand->second.executing = false;
  }
}

// Accepts and builds a command but does not send it; COM_STEP_SEND does that later in the cycle. A
// refusal is handed back as the return value, and later outcomes reach the commander through
// replyToCommand.
ReturnCode DeviceHandlerBase::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                   const uint8_t* data, size_t size) {
  if (!initialized) {
    return initializationResult;
  }
  ReturnCode result = checkCommandAllowedInMode(actionId);
  if (result != RESULT_OK) {
    return result;
  }
  auto command = deviceCommandMap.find(actionId);
  if (command == deviceCommandMap.end()) {
    return COMMAND_NOT_IN_MAP;
  }
  if (command->second.executing) {
    return COMMAND_ALREADY_EXECUTING;
  }
  QueueId previousCommander = command->second.commanderQueue;
  // Entered before the build, so the commander is already in the map entry while
  // buildCommandFromCommand runs. A failed build puts the previous one back and leaves the
  // executing flag and the exchange state untouched.
  command->second.commanderQueue = commandedBy;
  result = buildCommandFromCommand(actionId, data, size);
  if (result != RESULT_OK) {
    command->second.commanderQueue = previousCommander;
    return result;
  }
  command->second.executing = true;
  exchangeState = EXCHANGE_COMMAND_READY;
  cookieInfoPendingCommand = command;
  return RESULT_OK;
}

ReturnCode DeviceHandlerBase::checkCommandAllowedInMode(ActionId commandId) {
  (void)commandId;
  // The id plays no part here: every command is allowed in MODE_ON and MODE_NORMAL, and refused in
  // raw mode, off and during transitions.
  return mode == MODE_ON || mode == MODE_NORMAL ? RESULT_OK : COMMAND_WRONG_MODE;
}

// Called only in EXCHANGE_COMMAND_SENT, which implies a pending command. Both outcomes end the
// exchange, so the state returns to idle first.
void DeviceHandlerBase::checkSendResult() {
  exchangeState = EXCHANGE_IDLE;
  ReturnCode result = communicationInterface->getSendSuccess(comCookie);
  if (result == RESULT_OK) {
    // The copy is made before replyToCommand, which releases a raw command together with its
    // bytes.
    if (wiretappingMode == WIRETAP_RAW) {
      sendRawData(rawPacket, rawPacketLen, requestedRawTraffic, true);
    }
    CommandMapEntry& entry = cookieInfoPendingCommand->second;
    result = enableReplyInReplyMap(cookieInfoPendingCommand, 1, entry.hasAlternativeReply,
                                   entry.alternativeReplyId);
  } else {
    relayEvent(DEVICE_SENDING_COMMAND_FAILED, result, getPendingCommandId());
  }
  // Covers a failed send and a failed reply setup alike. REPLY_NOT_IN_MAP lands here too: no
  // answer is expected, so the command stops executing as soon as it is sent.
  if (result != RESULT_OK) {
    cookieInfoPendingCommand->second.executing = false;
  }
  replyToCommand(result, 0);
}

void DeviceHandlerBase::replyToCommand(ReturnCode result, uint32_t parameter) {
  if (!hasPendingCommand()) {
    return;
  }
  // Raw commands are answered through the command queue and not the action helper. A missing reply
  // entry counts as success, and the stored bytes are released whatever the result.
  if (cookieInfoPendingCommand->first == RAW_COMMAND_ID) {
    sendCommandReply(result == REPLY_NOT_IN_MAP ? RESULT_OK : result, parameter);
    releaseRawCommand();
    return;
  }
  CommandMapEntry& entry = cookieInfoPendingCommand->second;
  if (entry.commanderQueue == NO_QUEUE) {
    return;
  }
  // With no reply to wait for, sending completes the command. Otherwise step 1 is reported with
  // the result, which may be RESULT_OK or the error that stopped the command.
  if (result == REPLY_NOT_IN_MAP) {
    actionHelper.reportCompletion(true, entry.commanderQueue, cookieInfoPendingCommand->first,
                                  RESULT_OK);
  } else {
    actionHelper.reportStep(1, entry.commanderQueue, cookieInfoPendingCommand->first, result);
  }
}

void DeviceHandlerBase::sendCommandReply(ReturnCode result, uint32_t parameter2) {
  CommandMessage reply;
  if (result == RESULT_OK) {
    reply.setCommandId(CommandMessage::GENERIC_REPLY_OK);
    reply.setParameter(0);
  } else {
    // A rejection carries the error code in parameter 1, where a success carries 0. Parameter 2 is
    // passed through in both cases.
    reply.setCommandId(CommandMessage::REPLY_REJECTED);
    reply.setParameter(result);
  }
  reply.setParameter2(parameter2);
  commandQueue->replyToSender(&reply);
}
