#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"

#include <cstdio>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/devicehandlers/AcceptsDeviceResponsesIF.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

ObjectId DeviceHandlerBase::defaultPowerSwitcherId = NO_OBJECT;
ObjectId DeviceHandlerBase::defaultRawReceiverId = NO_OBJECT;
ObjectId DeviceHandlerBase::defaultFdirParentId = NO_OBJECT;

DeviceHandlerBase::DeviceHandlerBase(ObjectId objectId, ObjectId comInterfaceId,
                                     CookieIF* cookie, FailureIsolationBase* fdir,
                                     uint32_t commandQueueDepth)
    : SystemObject(objectId),
      deviceCommunicationId(comInterfaceId),
      comCookie(cookie),
      healthHelper(this, objectId),
      modeHelper(this),
      parameterHelper(this),
      actionHelper(this, nullptr),
      poolManager(this, nullptr, true),
      fdirInstance(fdir),
      defaultFdirUsed(fdir == nullptr) {
  commandQueue = QueueFactory::singleton()->newMessageQueue(commandQueueDepth,
                                                            MessageQueueMessage::MAX_MESSAGE_SIZE);
  deviceCommandMap.emplace(RAW_COMMAND_ID, CommandMapEntry{});
  cookieInfoPendingCommand = deviceCommandMap.end();
  if (comCookie == nullptr) {
    printProblem(PROBLEM_ERROR, "DeviceHandlerBase", RESULT_FAILED, "Invalid cookie");
  }
}

DeviceHandlerBase::~DeviceHandlerBase() {
  delete comCookie;
  if (defaultFdirUsed) {
    delete fdirInstance;
  }
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
}

void DeviceHandlerBase::printProblem(uint8_t kind, const char* function, ReturnCode code,
                                     const char* text) const {
  if (kind != PROBLEM_WARNING && kind != PROBLEM_ERROR) {
    return;
  }
  if (text == nullptr) {
    if (code == ObjectManagerIF::OBJECT_MISSING) {
      text = "Initialization error";
    } else if (code == RESULT_FAILED) {
      text = kind == PROBLEM_WARNING ? "Generic Warning" : "Generic Error";
    } else {
      text = "Unknown error";
    }
  }
  char id[11];
  std::snprintf(id, sizeof(id), "0x%08x", static_cast<unsigned>(getIdentifier()));
  std::ostream& stream = kind == PROBLEM_WARNING ? warningStream : errorStream;
  stream << "DeviceHandlerBase::" << (function != nullptr ? function : "unknown function")
         << ": Object ID " << id << " | " << text << std::endl;
}

// ------------------------------------------------------------------------ set-up

ReturnCode DeviceHandlerBase::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    initializationResult = result;
    return result;
  }
  if (fdirInstance == nullptr) {
    fdirInstance = new DeviceHandlerFailureIsolation(getIdentifier(), defaultFdirParentId);
    defaultFdirUsed = true;
  }
  if (parent != NO_OBJECT) {
    SystemObjectIF* parentObject = ObjectManager::singleton()->findObject(parent);
    auto* modes = dynamic_cast<HasModesIF*>(parentObject);
    if (modes != nullptr && dynamic_cast<HasHealthIF*>(parentObject) != nullptr) {
      setParentQueueId(modes->getCommandQueueId());
    }
  }
  // A missing collaborator fails the handler, but its helpers are still set up, so that it
  // answers commands (with the failure) and never reaches a half-built part.
  ReturnCode environment = findEnvironment();
  ReturnCode helpers = initializeHelpers();
  setUpCommandAndReplyMaps();
  // The pool is filled in the task's initialisation, so this read succeeds only for a pool
  // filled earlier.
  requestHeaters(DeviceHandlerThermalSet::HEATER_REQUEST_NON_OPERATIONAL, true);
  initializationResult = environment != RESULT_OK ? environment : helpers;
  initialized = initializationResult == RESULT_OK;
  if (!initialized) {
    // A failed handler never reaches its device.
    communicationInterface = nullptr;
  }
  return initializationResult;
}

ReturnCode DeviceHandlerBase::findEnvironment() {
  communicationInterface =
      ObjectManager::singleton()->findObjectAs<DeviceCommunicationIF>(deviceCommunicationId);
  if (communicationInterface == nullptr) {
    printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                 "Passed communication IF invalid");
    return ObjectManagerIF::OBJECT_MISSING;
  }
  ReturnCode result = communicationInterface->initializeInterface(comCookie);
  if (result != RESULT_OK) {
    printProblem(PROBLEM_ERROR, "initialize", result, "ComIF initialization failed");
    communicationInterface = nullptr;
    return result;
  }
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr) {
    printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                 "IPC Store not set up");
    return ObjectManagerIF::OBJECT_MISSING;
  }
  if (defaultRawReceiverId != NO_OBJECT) {
    auto* rawReceiver =
        ObjectManager::singleton()->findObjectAs<AcceptsDeviceResponsesIF>(defaultRawReceiverId);
    if (rawReceiver == nullptr) {
      printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                   "Raw receiver object ID set but no valid object found.");
      errorStream << "Make sure the raw receiver object is set up properly and implements "
                     "AcceptsDeviceResponsesIF"
                  << std::endl;
      return ObjectManagerIF::OBJECT_MISSING;
    }
    defaultRawReceiver = rawReceiver->getDeviceResponseQueueId();
  }
  if (defaultPowerSwitcherId != NO_OBJECT) {
    powerSwitcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(defaultPowerSwitcherId);
    if (powerSwitcher == nullptr) {
      printProblem(PROBLEM_ERROR, "initialize", ObjectManagerIF::OBJECT_MISSING,
                   "Power switcher set but no valid object found.");
      errorStream << "Make sure the power switcher object is set up "
                  << "properly and implements PowerSwitchIF" << std::endl;
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  return RESULT_OK;
}

ReturnCode DeviceHandlerBase::initializeHelpers() {
  ReturnCode first = RESULT_OK;
  auto keep = [&first](ReturnCode result) {
    if (first == RESULT_OK && result != RESULT_OK) {
      first = result;
    }
  };
  keep(healthHelper.initialize());
  keep(modeHelper.initialize());
  keep(actionHelper.initialize(commandQueue));
  keep(fdirInstance->initialize());
  keep(parameterHelper.initialize());
  keep(poolManager.initialize(commandQueue));
  return first;
}

ReturnCode DeviceHandlerBase::initializeInTaskContext() {
  if (executingTask != nullptr) {
    taskPeriodMs = executingTask->getPeriodInMs();
  }
  poolManager.initializeHousekeepingPoolEntriesOnce(LocalDataPoolManager::NON_DIAG_INTERVAL_FACTOR);
  // A handler that failed its initialisation stays off.
  if (startAfterTaskCreation && initialized) {
    beginModeTransition(MODE_ON, getStartUpSubmode());
  }
  return RESULT_OK;
}

void DeviceHandlerBase::setOwningTask(PeriodicTaskIF* task) { executingTask = task; }

void DeviceHandlerBase::setParentQueueId(QueueId parentQueue) {
  modeHelper.setParentQueue(parentQueue);
  healthHelper.setParentQueue(parentQueue);
}

void DeviceHandlerBase::setFailureIsolation(FailureIsolationBase* isolation) {
  if (defaultFdirUsed) {
    delete fdirInstance;
  }
  fdirInstance = isolation;
  defaultFdirUsed = isolation == nullptr;
}

QueueId DeviceHandlerBase::getCommandQueueId() const { return commandQueue->getQueueId(); }

void DeviceHandlerBase::getModeAndSubmode(Mode* modeOut, Submode* submodeOut) {
  *modeOut = mode;
  *submodeOut = submode;
}

ReturnCode DeviceHandlerBase::fetchParameter(uint8_t domainId, uint8_t uniqueId,
                                             ParameterWrapper* parameterWrapper,
                                             const ParameterWrapper* newValues,
                                             uint16_t startAtIndex) {
  if (fdirInstance == nullptr) {
    return PARAMETER_DOMAIN_UNKNOWN;
  }
  return fdirInstance->fetchParameter(domainId, uniqueId, parameterWrapper, newValues,
                                      startAtIndex);
}

LocalDataPoolManager* DeviceHandlerBase::getPoolManager() { return &poolManager; }

uint32_t DeviceHandlerBase::getTaskPeriodMs() const { return taskPeriodMs; }

LocalPoolDataSetBase* DeviceHandlerBase::getDataSetHandle(Sid sid) {
  auto reply = deviceReplyMap.find(sid.ownerSetId);
  return reply == deviceReplyMap.end() ? nullptr : reply->second.replyDataset;
}

void DeviceHandlerBase::relayEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  if (fdirInstance != nullptr) {
    fdirInstance->raiseEvent(event, parameter1, parameter2);
  } else {
    // Before initialize created the failure isolation.
    SystemObject::raiseEvent(event, parameter1, parameter2);
  }
}

void DeviceHandlerBase::raiseEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  relayEvent(event, parameter1, parameter2);
}

// ------------------------------------------------------------------------ the cycle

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
      if (exchangeState == EXCHANGE_IDLE) {
        buildInternalCommand();
      }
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
  replyToCommand(DEVICE_BUSY, 0);
  cookieInfoPendingCommand->second.executing = false;
}

void DeviceHandlerBase::handleNextCommandMessage() {
  if (skipCommandQueue() != RESULT_OK) {
    return;
  }
  CommandMessage message;
  if (commandQueue->receiveMessage(&message) != RESULT_OK) {
    return;
  }
  if (healthHelper.dispatchHealthMessage(&message) == RESULT_OK ||
      modeHelper.processModeCommand(&message) == RESULT_OK ||
      actionHelper.handleCommand(&message) == RESULT_OK ||
      parameterHelper.handleParameterMessage(&message) == RESULT_OK ||
      poolManager.handleHousekeepingMessage(&message) == RESULT_OK ||
      handleDeviceHandlerMessage(&message) == RESULT_OK ||
      handleOtherCommandMessage(&message) == RESULT_OK) {
    return;
  }
  // The rejection names the command, and the clear frees a store element it carried.
  message.rejectAsUnknown();
  commandQueue->replyToSender(&message);
}

ReturnCode DeviceHandlerBase::handleOtherCommandMessage(CommandMessage* message) {
  (void)message;
  return RESULT_FAILED;
}

bool DeviceHandlerBase::hasPendingCommand() const {
  return cookieInfoPendingCommand != deviceCommandMap.end();
}

DeviceCommandId DeviceHandlerBase::getPendingCommandId() const {
  return hasPendingCommand() ? cookieInfoPendingCommand->first : NO_COMMAND_ID;
}

void DeviceHandlerBase::buildInternalCommand() {
  DeviceCommandId id = NO_COMMAND_ID;
  ReturnCode result;
  if (mode == MODE_NORMAL) {
    result = buildNormalDeviceCommand(&id);
    if (result == DEVICE_BUSY) {
      printProblem(PROBLEM_WARNING, "buildInternalCommand", result, "Busy.");
      return;
    }
  } else if (mode == MODE_RAW) {
    result = buildRawModeCommand();
    id = RAW_COMMAND_ID;
  } else if ((mode & DEVICE_TRANSITION_BIT) != 0) {
    result = buildTransitionDeviceCommand(&id);
  } else {
    return;
  }
  if (result == NO_COMMAND_TO_SEND) {
    return;
  }
  if (result != RESULT_OK) {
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
    std::snprintf(text, sizeof(text), "Command 0x%08x is executing", static_cast<unsigned>(id));
    printProblem(PROBLEM_WARNING, "buildInternalCommand", COMMAND_ALREADY_EXECUTING, text);
    return;
  }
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
  relayEvent(DEVICE_SENDING_COMMAND_FAILED, result, getPendingCommandId());
  replyToCommand(result, 0);
  exchangeState = EXCHANGE_IDLE;
  if (hasPendingCommand()) {
    cookieInfoPendingCommand->second.executing = false;
  }
}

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
  return mode == MODE_ON || mode == MODE_NORMAL ? RESULT_OK : COMMAND_WRONG_MODE;
}

void DeviceHandlerBase::checkSendResult() {
  exchangeState = EXCHANGE_IDLE;
  ReturnCode result = communicationInterface->getSendSuccess(comCookie);
  if (result == RESULT_OK) {
    if (wiretappingMode == WIRETAP_RAW) {
      sendRawData(rawPacket, rawPacketLen, requestedRawTraffic, true);
    }
    CommandMapEntry& entry = cookieInfoPendingCommand->second;
    result = enableReplyInReplyMap(cookieInfoPendingCommand, 1, entry.hasAlternativeReply,
                                   entry.alternativeReplyId);
  } else {
    relayEvent(DEVICE_SENDING_COMMAND_FAILED, result, getPendingCommandId());
  }
  if (result != RESULT_OK) {
    cookieInfoPendingCommand->second.executing = false;
  }
  replyToCommand(result, 0);
}

void DeviceHandlerBase::replyToCommand(ReturnCode result, uint32_t parameter) {
  if (!hasPendingCommand()) {
    return;
  }
  if (cookieInfoPendingCommand->first == RAW_COMMAND_ID) {
    sendCommandReply(result == REPLY_NOT_IN_MAP ? RESULT_OK : result, parameter);
    releaseRawCommand();
    return;
  }
  CommandMapEntry& entry = cookieInfoPendingCommand->second;
  if (entry.commanderQueue == NO_QUEUE) {
    return;
  }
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
    reply.setCommandId(CommandMessage::REPLY_REJECTED);
    reply.setParameter(result);
  }
  reply.setParameter2(parameter2);
  commandQueue->replyToSender(&reply);
}

// A failed request or read excuses the time-out that follows it, but only while a reply is
// awaited, never more than are awaited, and a read that brings data cancels the excuse: an
// hour of link failure must not swallow the genuine missed replies after it.
void DeviceHandlerBase::excuseNextMissedReply() {
  uint32_t awaited = 0;
  for (const auto& [id, reply] : deviceReplyMap) {
    if (replyIsExpected(reply)) {
      awaited++;
    }
  }
  if (awaited > MAX_MISSED_REPLIES_TO_IGNORE) {
    awaited = MAX_MISSED_REPLIES_TO_IGNORE;
  }
  if (ignoreMissedRepliesCount < awaited) {
    ignoreMissedRepliesCount++;
  }
}

void DeviceHandlerBase::requestReply() {
  if (beforeReplyRequest() != RESULT_OK) {
    return;
  }
  size_t length = hasPendingCommand() ? getNextReplyLength(getPendingCommandId()) : 0;
  ReturnCode result = communicationInterface->requestReceiveMessage(comCookie, length);
  if (result == RESULT_OK) {
    exchangeState = EXCHANGE_REPLY_REQUESTED;
    return;
  }
  relayEvent(DEVICE_REQUESTING_REPLY_FAILED, result, 0);
  exchangeState = EXCHANGE_IDLE;
  excuseNextMissedReply();
}

size_t DeviceHandlerBase::getNextReplyLength(DeviceCommandId commandId) {
  DeviceCommandId replyId = commandId;
  if (hasPendingCommand() && cookieInfoPendingCommand->second.hasAlternativeReply) {
    replyId = cookieInfoPendingCommand->second.alternativeReplyId;
  }
  auto reply = deviceReplyMap.find(replyId);
  if (reply == deviceReplyMap.end() || !replyIsExpected(reply->second)) {
    return 0;
  }
  return reply->second.replyLength;
}

bool DeviceHandlerBase::replyIsExpected(const ReplyMapEntry& entry) const {
  return entry.replyCountdown == nullptr ? entry.delayCyclesLeft != 0 : entry.awaited;
}

void DeviceHandlerBase::readReceivedData() {
  if (exchangeState != EXCHANGE_REPLY_REQUESTED) {
    exchangeState = EXCHANGE_IDLE;
    return;
  }
  exchangeState = EXCHANGE_IDLE;
  uint8_t* buffer = nullptr;
  size_t size = 0;
  ReturnCode result = communicationInterface->readReceivedMessage(comCookie, &buffer, &size);
  if (result != RESULT_OK) {
    relayEvent(DEVICE_REQUESTING_REPLY_FAILED, result, 0);
    excuseNextMissedReply();
    return;
  }
  if (size == 0 || buffer == nullptr) {
    return;
  }
  ignoreMissedRepliesCount = 0;
  if (wiretappingMode == WIRETAP_RAW) {
    sendRawData(buffer, size, requestedRawTraffic);
  }
  if (mode == MODE_RAW) {
    if (!(wiretappingMode == WIRETAP_RAW && requestedRawTraffic == defaultRawReceiver)) {
      sendRawData(buffer, size, defaultRawReceiver);
    }
    return;
  }
  parseReply(buffer, size);
}

void DeviceHandlerBase::forwardToRawReceiver(const uint8_t* data, size_t length) {
  if (wiretappingMode == WIRETAP_RAW && requestedRawTraffic == defaultRawReceiver) {
    return;
  }
  sendRawData(data, length, defaultRawReceiver);
}

void DeviceHandlerBase::parseReply(const uint8_t* receivedData, size_t receivedDataLen) {
  DeviceCommandId foundId = NO_COMMAND_ID;
  size_t foundLen = 0;
  size_t remaining = receivedDataLen;
  // At most one pass per byte, so a scanner that never advances cannot hang the handler.
  for (size_t pass = 0; pass < receivedDataLen; pass++) {
    ReturnCode result = scanForReply(receivedData, remaining, &foundId, &foundLen);
    if (result == SKIP_REPLY_DATA) {
      continue;
    }
    if (result == DROP_REMAINING_DATA) {
      return;
    }
    // A length beyond the received bytes would read past the buffer.
    if (foundLen > remaining) {
      relayEvent(DEVICE_READING_REPLY_FAILED, DEVICE_REPLY_INVALID, foundLen);
      return;
    }
    if (result == RESULT_OK) {
      processFoundReply(receivedData, foundId, foundLen);
    } else if (result == REPLY_WITHOUT_MAP_ENTRY) {
      ReturnCode interpreted = interpretDeviceReply(foundId, receivedData);
      if (interpreted != RESULT_OK) {
        forwardToRawReceiver(receivedData, foundLen);
        relayEvent(DEVICE_INTERPRETING_REPLY_FAILED, interpreted, foundId);
      }
    } else {
      forwardToRawReceiver(receivedData, foundLen);
      relayEvent(DEVICE_READING_REPLY_FAILED, result, foundLen);
    }
    if (foundLen == 0) {
      // Nothing advances: another pass would find and report the same bytes again.
      if (result == RESULT_OK || result == REPLY_WITHOUT_MAP_ENTRY) {
        warningStream << "DeviceHandlerBase::parseReply: foundLen is 0! Packet parsing will be "
                         "stuck."
                      << std::endl;
      }
      return;
    }
    receivedData += foundLen;
    if (remaining <= foundLen) {
      return;
    }
    remaining -= foundLen;
  }
}

void DeviceHandlerBase::closeOrRearmReply(ReplyMapEntry& entry) {
  if (entry.replyCountdown != nullptr) {
    if (entry.periodic) {
      entry.replyCountdown->restart();
    } else {
      entry.awaited = false;
      entry.replyCountdown->forceExpiry();
    }
    return;
  }
  if (entry.periodic) {
    entry.delayCyclesLeft = entry.delayCycleLimit;
  } else {
    entry.delayCyclesLeft = 0;
    entry.awaited = false;
  }
}

void DeviceHandlerBase::processFoundReply(const uint8_t* data, DeviceCommandId id, size_t length) {
  auto found = deviceReplyMap.find(id);
  if (found == deviceReplyMap.end()) {
    forwardToRawReceiver(data, length);
    relayEvent(DEVICE_UNKNOWN_REPLY, id, 0);
    return;
  }
  ReplyMapEntry& entry = found->second;
  if (!replyIsExpected(entry)) {
    if (mode != MODE_WAIT_POWER_OFF) {
      relayEvent(DEVICE_UNREQUESTED_REPLY, id, 0);
    }
    return;
  }
  ReturnCode result = interpretDeviceReply(id, data);
  if (result == SKIP_REPLY_DATA) {
    return;
  }
  closeOrRearmReply(entry);
  if (result != RESULT_OK) {
    forwardToRawReceiver(data, length);
    relayEvent(DEVICE_INTERPRETING_REPLY_FAILED, result, id);
  }
  replyToReply(entry, id, result);
}

// The last reply (or its time-out) completes the command: the commander is answered once,
// the command stops executing whoever sent it, and the reply forgets the command, so a
// periodic reply never reports to a commander whose command has completed.
void DeviceHandlerBase::replyToReply(ReplyMapEntry& reply, DeviceCommandId replyId,
                                     ReturnCode result) {
  if (reply.linkedCommand == deviceCommandMap.end()) {
    return;
  }
  CommandMapEntry& command = reply.linkedCommand->second;
  if (command.repliesExpected > 0) {
    command.repliesExpected--;
  }
  if (command.repliesExpected > 0) {
    return;
  }
  if (command.commanderQueue != NO_QUEUE) {
    actionHelper.reportCompletion(result == RESULT_OK, command.commanderQueue, replyId, result);
  }
  command.executing = false;
  reply.linkedCommand = deviceCommandMap.end();
}

void DeviceHandlerBase::checkReplyTimeouts() {
  for (auto& [id, reply] : deviceReplyMap) {
    bool timedOut = false;
    if (reply.replyCountdown != nullptr) {
      if (reply.awaited && reply.replyCountdown->isExpired()) {
        timedOut = true;
        if (reply.periodic) {
          reply.replyCountdown->restart();
        } else {
          reply.awaited = false;
          reply.replyCountdown->forceExpiry();
        }
      }
    } else if (reply.delayCyclesLeft != 0) {
      reply.delayCyclesLeft--;
      if (reply.delayCyclesLeft == 0) {
        timedOut = true;
        if (reply.periodic) {
          reply.delayCyclesLeft = reply.delayCycleLimit;
        } else {
          reply.awaited = false;
        }
      }
    }
    if (timedOut) {
      replyToReply(reply, id, REPLY_TIMEOUT);
      handleMissedReply(id);
    }
  }
}

void DeviceHandlerBase::handleMissedReply(DeviceCommandId id) {
  if (ignoreMissedRepliesCount > 0) {
    ignoreMissedRepliesCount--;
  } else {
    relayEvent(DEVICE_MISSED_REPLY, id, 0);
  }
}

ReturnCode DeviceHandlerBase::enableReplyInReplyMap(CommandLink command, uint8_t expectedReplies,
                                                    bool useAlternativeId,
                                                    DeviceCommandId alternativeReplyId) {
  DeviceCommandId key = useAlternativeId ? alternativeReplyId : command->first;
  auto found = deviceReplyMap.find(key);
  if (found == deviceReplyMap.end()) {
    return REPLY_NOT_IN_MAP;
  }
  ReplyMapEntry& reply = found->second;
  reply.linkedCommand = command;
  reply.delayCyclesLeft = reply.delayCycleLimit;
  command->second.repliesExpected = expectedReplies;
  if (reply.replyCountdown != nullptr) {
    reply.replyCountdown->restart();
  }
  reply.awaited = true;
  return RESULT_OK;
}

// ------------------------------------------------------------------------ registration

ReturnCode DeviceHandlerBase::registerCommand(DeviceCommandId id, bool hasAlternativeReply,
                                              DeviceCommandId alternativeReplyId) {
  CommandMapEntry entry;
  entry.hasAlternativeReply = hasAlternativeReply;
  entry.alternativeReplyId = alternativeReplyId;
  return deviceCommandMap.emplace(id, entry).second ? RESULT_OK : RESULT_FAILED;
}

ReturnCode DeviceHandlerBase::registerReply(DeviceCommandId id, uint16_t delayCycleLimit,
                                            LocalPoolDataSetBase* dataset, size_t replyLength,
                                            bool periodic, UptimeCountdown* countdown) {
  ReplyMapEntry entry;
  entry.delayCycleLimit = delayCycleLimit;
  entry.replyLength = replyLength;
  entry.periodic = periodic;
  entry.replyDataset = dataset;
  entry.linkedCommand = deviceCommandMap.end();
  entry.replyCountdown = countdown;
  return deviceReplyMap.emplace(id, entry).second ? RESULT_OK : RESULT_FAILED;
}

ReturnCode DeviceHandlerBase::registerCommandAndReply(DeviceCommandId id,
                                                      uint16_t delayCycleLimit,
                                                      LocalPoolDataSetBase* dataset,
                                                      size_t replyLength, bool periodic,
                                                      bool hasAlternativeReply,
                                                      DeviceCommandId alternativeReplyId,
                                                      UptimeCountdown* countdown) {
  // A command may be registered again with another reply.
  registerCommand(id, hasAlternativeReply, alternativeReplyId);
  DeviceCommandId replyId = hasAlternativeReply ? alternativeReplyId : id;
  return registerReply(replyId, delayCycleLimit, dataset, replyLength, periodic, countdown);
}

ReturnCode DeviceHandlerBase::registerCommandTable(std::span<const CommandReplyRow> rows,
                                                   std::span<LocalPoolDataSetBase* const> datasets) {
  ReturnCode first = RESULT_OK;
  for (const CommandReplyRow& row : rows) {
    LocalPoolDataSetBase* dataset =
        row.dataset > 0 && row.dataset <= datasets.size() ? datasets[row.dataset - 1] : nullptr;
    ReturnCode result;
    if (row.reply == NO_COMMAND_ID) {
      result = registerCommand(row.command);
    } else if (row.command == NO_COMMAND_ID) {
      result = registerReply(row.reply, row.delayCycles, dataset, row.replyLength, row.periodic);
    } else {
      result = registerCommandAndReply(row.command, row.delayCycles, dataset, row.replyLength,
                                       row.periodic, row.reply != row.command, row.reply);
    }
    if (first == RESULT_OK && result != RESULT_OK) {
      first = result;
    }
  }
  return first;
}

ReturnCode DeviceHandlerBase::setPeriodicReplyEnabled(bool enable, DeviceCommandId replyId) {
  auto found = deviceReplyMap.find(replyId);
  if (found == deviceReplyMap.end()) {
    relayEvent(INVALID_DEVICE_COMMAND, replyId, 0);
    return COMMAND_NOT_IN_MAP;
  }
  ReplyMapEntry& reply = found->second;
  if (!reply.periodic) {
    return COMMAND_NOT_IN_MAP;
  }
  reply.awaited = enable;
  if (reply.replyCountdown != nullptr) {
    if (enable) {
      reply.replyCountdown->restart();
    } else {
      reply.replyCountdown->forceExpiry();
    }
  } else {
    reply.delayCyclesLeft = enable ? reply.delayCycleLimit : 0;
  }
  return RESULT_OK;
}
