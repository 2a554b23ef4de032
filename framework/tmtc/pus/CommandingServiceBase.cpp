/*
 * Runs telecommands that other objects carry out. A telecommand arrives on the request queue as a
 * store id, is checked through the subclass hooks, becomes a command message to the target, and
 * stays in commandMap until a reply, an error or a timeout ends it. The map is keyed by the
 * target's queue, so a target works on one command at a time and further ones wait in that entry's
 * FIFO. The verification reporter is told of start, steps, completion and failure. initialize must
 * succeed before the first cycle.
 */
#include "framework/tmtc/pus/CommandingServiceBase.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/tmtc/pus/DataWithObjectIdPrefix.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"

// Used by initialize for services whose own packet source or destination is still NO_OBJECT.
ObjectId CommandingServiceBase::defaultPacketSource = objects::PUS_PACKET_DISTRIBUTOR;
ObjectId CommandingServiceBase::defaultPacketDestination = objects::TM_FUNNEL;

// The map capacity limits how many targets can have an open command at once, not how many
// telecommands may wait behind them. The queues are created here, so their ids can be asked for
// before initialize.
CommandingServiceBase::CommandingServiceBase(ObjectId objectId, uint16_t apid, uint8_t service,
                                             uint8_t numberOfParallelCommands,
                                             uint16_t commandTimeoutSeconds, size_t queueDepth,
                                             VerificationReporterIF* verificationReporter)
    : SystemObject(objectId),
      apid(apid),
      service(service),
      timeoutSeconds(commandTimeoutSeconds),
      tmStoreHelper(apid),
      tmHelper(service, tmStoreHelper, tmSendHelper),
      verificationReporter(verificationReporter),
      commandMap(numberOfParallelCommands) {
  // Replies and telecommands get separate queues, so a burst of telecommands cannot take the room
  // replies need.
  commandQueue = QueueFactory::singleton()->newMessageQueue(static_cast<uint32_t>(queueDepth),
                                                            MessageQueueMessage::MAX_MESSAGE_SIZE);
  requestQueue = QueueFactory::singleton()->newMessageQueue(static_cast<uint32_t>(queueDepth),
                                                            MessageQueueMessage::MAX_MESSAGE_SIZE);
}

CommandingServiceBase::~CommandingServiceBase() {
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
  QueueFactory::singleton()->destroyMessageQueue(requestQueue);
}

QueueId CommandingServiceBase::getTcQueueId() const { return requestQueue->getQueueId(); }

QueueId CommandingServiceBase::getCommandQueueId() const { return commandQueue->getQueueId(); }

// Looks up the objects the service depends on and returns OBJECT_MISSING when a required one is
// absent. Values set beforehand, such as a TM store, time stamper or reporter, are kept.
ReturnCode CommandingServiceBase::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  ObjectManager* manager = ObjectManager::singleton();
  if (packetDestination == NO_OBJECT) {
    packetDestination = defaultPacketDestination;
  }
  auto* packetForwarding = manager->findObjectAs<AcceptsTelemetryIF>(packetDestination);
  if (packetSource == NO_OBJECT) {
    packetSource = defaultPacketSource;
  }
  auto* distributor = manager->findObjectAs<PUSDistributorIF>(packetSource);
  if (packetForwarding == nullptr || distributor == nullptr) {
    errorStream << "CommandingServiceBase::intialize: Packet source or packet destination invalid!"
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // A clash is printed by the distributor.
  distributor->registerService(this);
  // The request queue also serves outgoing telemetry: it is handed to tmSendHelper below, and its
  // default target is the packet destination.
  requestQueue->setDefaultTarget(packetForwarding->getReportReceptionQueue(0));

  ipcStore = manager->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  tcStore = manager->findObjectAs<StorageManagerIF>(objects::TC_STORE);
  if (ipcStore == nullptr || tcStore == nullptr) {
    errorStream << "CommandingServiceBase::intialize: IPC store or TC store not initialized yet!"
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  if (tmStoreHelper.getTmStore() == nullptr) {
    auto* tmStore = manager->findObjectAs<StorageManagerIF>(objects::TM_STORE);
    if (tmStore == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
    tmStoreHelper.setTmStore(*tmStore);
  }
  // The sequence count is part of what the CRC covers. The funnel numbers the stored packet and
  // writes its CRC afterwards, so one computed here would be wasted.
  tmStoreHelper.disableCrcCalculation();
  if (timeStamper == nullptr) {
    timeStamper = manager->findObjectAs<TimeStamperIF>(objects::TIME_STAMPER);
    if (timeStamper == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  tmStoreHelper.setTimeStamper(*timeStamper);
  // The error reporter is optional; without one the service still starts.
  if (errReporter == nullptr) {
    errReporter = manager->findObjectAs<InternalErrorReporterIF>(objects::INTERNAL_ERROR_REPORTER);
  }
  if (errReporter != nullptr) {
    tmSendHelper.setErrorReporter(*errReporter);
  }
  tmSendHelper.setMsgQueue(*requestQueue);
  if (verificationReporter == nullptr) {
    verificationReporter =
        manager->findObjectAs<VerificationReporterIF>(objects::VERIFICATION_REPORTER);
    if (verificationReporter == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  return RESULT_OK;
}

// The order matters: replies come first because they free map entries for new telecommands, and
// because a reply already queued should end its command before the timeout check sees it.
ReturnCode CommandingServiceBase::performOperation(uint8_t operationCode) {
  (void)operationCode;
  handleCommandQueue();
  handleRequestQueue();
  checkTimeouts();
  runPeriodicWork();
  return RESULT_OK;
}

// Drains the queue in one cycle. An empty queue ends the loop quietly, another error ends it with
// a warning, and the rest waits for the next cycle.
void CommandingServiceBase::handleCommandQueue() {
  for (;;) {
    CommandMessage reply;
    ReturnCode result = commandQueue->receiveMessage(&reply);
    if (result == RESULT_OK) {
      handleCommandMessage(&reply);
      continue;
    }
    if (result != MessageQueueIF::QUEUE_EMPTY) {
      warningStream << "CommandingServiceBase::handleCommandQueue: Receiving message failed"
                       "with code"
                    << result << std::endl;
    }
    break;
  }
}

// Matches a message to its open command by the sender's queue id alone, then lets handleReply
// judge it. The result decides whether the entry stays, is sent a next command, or is closed and
// handed to the next waiting telecommand.
void CommandingServiceBase::handleCommandMessage(CommandMessage* reply) {
  QueueId sender = reply->getSenderId();
  CommandMapIter iter = commandMap.find(sender);
  // A message without a sender must not match an entry, even if one were stored under NO_QUEUE.
  if (sender == NO_QUEUE || iter == commandMap.end()) {
    handleUnrequestedReply(reply);
    return;
  }
  CommandInfo& info = iter->second;
  CommandMessage nextCommand;
  bool isStep = false;
  ReturnCode result =
      handleReply(reply, info.command, &info.state, &nextCommand, info.objectId, &isStep);
  if (reply->getCommandId() == CommandMessageIF::REPLY_REJECTED) {
    // The subclass did not judge the rejection itself, so the target's reason is reported with the
    // rejected command id as first parameter. Service 200, for example, returns RESULT_FAILED for
    // a rejection and gets the reason filled in here.
    if (result == UNEXPECTED_REPLY || result == RESULT_FAILED) {
      result = reply->getRejectionReason();
      failureParameter1 = info.command;
    }
    // A rejection never completes a command, whatever reason it carries.
    if (result == RESULT_OK) {
      result = RESULT_FAILED;
    }
  }

  // The entry is left untouched, so its timeout keeps running from the original start.
  if (result == UNEXPECTED_REPLY) {
    handleUnrequestedReply(reply);
    return;
  }
  if (result == RESULT_OK || result == EXECUTION_DONE || result == NO_STEP_REPORT) {
    // Remembers what the target is working on now, as handleReply gets this value with the next
    // reply; it is CMD_NONE when there was no follow-up.
    info.command = nextCommand.getCommandId();
    if (nextCommand.getCommandId() != CommandMessageIF::CMD_NONE) {
      ReturnCode sendResult = commandQueue->send(sender, &nextCommand);
      if (sendResult != RESULT_OK) {
        // The message never reached the target, so whatever it names in a store has to be released
        // here.
        nextCommand.clearCommand();
        if (isStep) {
          // Incremented before reporting, so the first step is number 1.
          info.step++;
          sendFailure(STEP_FAILURE, info.tcAckFlags, info.tcPacketId, info.tcSeqCtrl, sendResult,
                      info.step, failureParameter1, failureParameter2);
        } else {
          sendFailure(COMPLETION_FAILURE, info.tcAckFlags, info.tcPacketId, info.tcSeqCtrl,
                      sendResult, 0, failureParameter1, failureParameter2);
        }
        failureParameter1 = 0;
        failureParameter2 = 0;
        checkAndExecuteFifo(iter);
        return;
      }
    }
    if (isStep && result != NO_STEP_REPORT) {
      info.step++;
      sendSuccess(STEP_SUCCESS, info.tcAckFlags, info.tcPacketId, info.tcSeqCtrl, info.step);
      return;
    }
    sendSuccess(COMPLETION_SUCCESS, info.tcAckFlags, info.tcPacketId, info.tcSeqCtrl);
    checkAndExecuteFifo(iter);
    return;
  }
  // A failed step ends the whole command just as a failed completion does; only the kind of report
  // differs.
  if (isStep) {
    info.step++;
    sendFailure(STEP_FAILURE, info.tcAckFlags, info.tcPacketId, info.tcSeqCtrl, result, info.step,
                failureParameter1, failureParameter2);
  } else {
    sendFailure(COMPLETION_FAILURE, info.tcAckFlags, info.tcPacketId, info.tcSeqCtrl, result, 0,
                failureParameter1, failureParameter2);
  }
  // handleReply may have filled these members with details. They are cleared after the report so
  // that they don't show up in the failure of another command.
  failureParameter1 = 0;
  failureParameter2 = 0;
  checkAndExecuteFifo(iter);
}

void CommandingServiceBase::handleRequestQueue() {
  for (;;) {
    TmTcMessage message;
    if (requestQueue->receiveMessage(&message) != RESULT_OK) {
      break;
    }
    handleTelecommand(message.getStoreId());
  }
}

// Takes a stored telecommand through its checks and either starts it, queues it behind a busy
// target or rejects it. Its packet stays in the TC store while it waits; on the other paths it is
// deleted once the outcome is reported.
void CommandingServiceBase::handleTelecommand(StoreId storeId) {
  ReturnCode result = ObjectManagerIF::OBJECT_MISSING;
  if (tcStore != nullptr) {
    result = loadTcPacket(*tcStore, storeId, tcReader);
  }
  if (result != RESULT_OK) {
    // Nothing of the packet can be trusted, so no identity is reported.
    failureParameter1 = INVALID_TC_DATA;
    sendFailure(START_FAILURE, 0, 0, 0, result, 0, failureParameter1, failureParameter2);
    deleteTc(storeId);
    failureParameter1 = 0;
    failureParameter2 = 0;
    return;
  }
  uint8_t subservice = tcReader.getSubservice();
  // Subservice 0 is refused without asking the subclass, and whatever code the hook returns, the
  // report says SUBSERVICE_INVALID.
  if (subservice == 0 || isSubserviceValid(subservice) != RESULT_OK) {
    rejectPacket(SUBSERVICE_INVALID, storeId);
    return;
  }
  QueueId queue = NO_QUEUE;
  ObjectId objectId = NO_OBJECT;
  result = getTargetQueueAndObject(subservice, tcReader.getUserData(), tcReader.getUserDataLength(),
                                   &queue, &objectId);
  if (result != RESULT_OK) {
    rejectPacket(result, storeId);
    return;
  }
  // This lookup comes before the check for a full map, because a telecommand for a busy target
  // needs no new entry. With room for 4 commands and 4 busy targets, one for a fifth target is
  // refused, while one for the first four can still wait.
  CommandMapIter iter = commandMap.find(queue);
  if (iter != commandMap.end()) {
    WaitingTelecommand waiting;
    waiting.storeId = storeId;
    // The identity is kept apart from the packet, so that a failure can still be reported if the
    // packet cannot be loaded later.
    waiting.tcPacketId = tcReader.getPacketIdWord();
    waiting.tcSeqCtrl = tcReader.getSeqCtrlWord();
    if (iter->second.fifo.insert(waiting) != RESULT_OK) {
      rejectPacket(TARGET_BUSY, storeId);
    }
    // A waiting telecommand stays in the TC store and is reported when it starts.
    return;
  }
  if (commandMap.full()) {
    rejectPacket(COMMAND_TABLE_FULL, storeId);
    return;
  }
  CommandInfo info;
  info.objectId = objectId;
  if (commandMap.insert(queue, info, &iter) != RESULT_OK) {
    rejectPacket(COMMAND_TABLE_FULL, storeId);
    return;
  }
  // Nothing stayed open, so the new entry must go again; with its FIFO empty, checkAndExecuteFifo
  // erases it.
  if (!startExecution(storeId, iter)) {
    checkAndExecuteFifo(iter);
  }
}

// Starts the telecommand tcReader currently holds, under an entry that already exists. True means
// the command is open and awaits a reply; on false it has been reported and deleted, and the
// caller must call checkAndExecuteFifo to free or reuse the entry.
bool CommandingServiceBase::startExecution(StoreId storeId, CommandMapIter& iter) {
  CommandInfo& info = iter->second;
  const QueueId target = iter.key();
  CommandMessage command;
  info.subservice = tcReader.getSubservice();
  ReturnCode result = buildCommandMessage(&command, info.subservice, tcReader.getUserData(),
                                          tcReader.getUserDataLength(), &info.state, info.objectId);
  ReturnCode sendResult = RESULT_OK;
  if (result == RESULT_OK || result == EXECUTION_DONE) {
    // A hook may accept a telecommand without sending anything; with RESULT_OK it then still stays
    // open.
    if (command.getCommandId() != CommandMessageIF::CMD_NONE) {
      sendResult = commandQueue->send(target, &command);
    }
    if (sendResult != RESULT_OK) {
      command.clearCommand();
      rejectPacket(sendResult, storeId);
      return false;
    }
    if (result == RESULT_OK) {
      // Sets the entry up afresh, since it may have served an earlier telecommand. The identity is
      // copied because later reports need it after the packet is deleted and the reader has moved
      // on.
      info.startUptimeMs = uptimeMs();
      info.step = 0;
      info.command = command.getCommandId();
      info.tcAckFlags = tcReader.getAckFlags();
      info.tcPacketId = tcReader.getPacketIdWord();
      info.tcSeqCtrl = tcReader.getSeqCtrlWord();
      sendSuccess(START_SUCCESS, ecss::ACK_ALL, info.tcPacketId, info.tcSeqCtrl);
      deleteTc(storeId);
      return true;
    }
    // EXECUTION_DONE means that no reply is awaited, so start and completion are reported together
    // and the entry is not kept open.
    sendSuccess(START_SUCCESS, ecss::ACK_ALL, tcReader.getPacketIdWord(),
                tcReader.getSeqCtrlWord());
    sendSuccess(COMPLETION_SUCCESS, ecss::ACK_ALL, tcReader.getPacketIdWord(),
                tcReader.getSeqCtrlWord());
    deleteTc(storeId);
    return false;
  }
  rejectPacket(result, storeId);
  return false;
}

// Called when the entry's command has ended. Afterwards either the next startable telecommand is
// open in the entry or the entry is erased. Telecommands that fail are reported and skipped: with
// three waiting, an unreadable first and a rejected second, the third starts in the same call.
void CommandingServiceBase::checkAndExecuteFifo(CommandMapIter& iter) {
  for (;;) {
    WaitingTelecommand waiting;
    if (iter->second.fifo.retrieve(&waiting) != RESULT_OK) {
      commandMap.erase(&iter);
      return;
    }
    ReturnCode result = ObjectManagerIF::OBJECT_MISSING;
    if (tcStore != nullptr) {
      result = loadTcPacket(*tcStore, waiting.storeId, tcReader);
    }
    if (result != RESULT_OK) {
      // Reported under its own identity, not under whatever the reader held before.
      sendFailure(START_FAILURE, ecss::ACK_ALL, waiting.tcPacketId, waiting.tcSeqCtrl, result, 0, 0,
                  0);
      deleteTc(waiting.storeId);
      continue;
    }
    if (startExecution(waiting.storeId, iter)) {
      return;
    }
  }
}

void CommandingServiceBase::checkTimeouts() {
  // Nothing open, nothing to time out: no clock read in an idle cycle.
  if (commandMap.size() == 0) {
    return;
  }
  const uint32_t now = uptimeMs();
  // A timeout of 60 seconds gives 60000 ms. A command is ended only when it has been open longer
  // than that, not at exactly the limit.
  const uint32_t timeoutMs = static_cast<uint32_t>(timeoutSeconds) * 1000;
  for (CommandMapIter iter = commandMap.begin(); iter != commandMap.end(); ++iter) {
    CommandInfo& info = iter->second;
    // The difference, not the sum, so the check survives the wrap of the 32-bit uptime.
    if (static_cast<uint32_t>(now - info.startUptimeMs) > timeoutMs) {
      // With a start at 0xFFFFFF00 and now at 0x00000100 the difference is 512 ms. The target is
      // not told of the timeout; a reply that comes after the entry was erased is treated as
      // unrequested.
      sendFailure(COMPLETION_FAILURE, info.tcAckFlags, info.tcPacketId, info.tcSeqCtrl,
                  COMMAND_TIMED_OUT, 0, 0, 0);
      checkAndExecuteFifo(iter);
    }
  }
}

// Takes the identity from tcReader, so it may be called only while the reader holds this very
// packet, and the report goes out before the packet is deleted.
void CommandingServiceBase::rejectPacket(ReturnCode errorCode, StoreId storeId) {
  sendFailure(START_FAILURE, ecss::ACK_ALL, tcReader.getPacketIdWord(), tcReader.getSeqCtrlWord(),
              errorCode, 0, 0, 0);
  deleteTc(storeId);
  // Whatever a hook left in the parameters belongs to no later report.
  failureParameter1 = 0;
  failureParameter2 = 0;
}

void CommandingServiceBase::sendSuccess(uint8_t reportId, uint8_t ackFlags, uint16_t packetId,
                                        uint16_t seqCtrl, uint8_t step) {
  // Without a reporter, as before initialize, reports are dropped silently.
  if (verificationReporter == nullptr) {
    return;
  }
  // The parameter block is a member reused for each report, so a field not set here would carry
  // over from the one before.
  successParams.reportId = reportId;
  successParams.ackFlags = ackFlags;
  successParams.tcPacketId = packetId;
  successParams.tcSeqCtrl = seqCtrl;
  successParams.step = step;
  verificationReporter->sendSuccessReport(successParams);
}

void CommandingServiceBase::sendFailure(uint8_t reportId, uint8_t ackFlags, uint16_t packetId,
                                        uint16_t seqCtrl, ReturnCode errorCode, uint8_t step,
                                        uint32_t parameter1, uint32_t parameter2) {
  if (verificationReporter == nullptr) {
    return;
  }
  failParams.reportId = reportId;
  failParams.ackFlags = ackFlags;
  failParams.tcPacketId = packetId;
  failParams.tcSeqCtrl = seqCtrl;
  failParams.errorCode = errorCode;
  failParams.step = step;
  failParams.errorParam1 = parameter1;
  failParams.errorParam2 = parameter2;
  verificationReporter->sendFailureReport(failParams);
}

// Does nothing for an invalid id or without a store, so the error paths can call it
// unconditionally.
void CommandingServiceBase::deleteTc(StoreId storeId) {
  if (tcStore != nullptr && storeId != INVALID_STORE_ID) {
    tcStore->deleteData(storeId);
  }
}

uint32_t CommandingServiceBase::uptimeMs() {
  // Stays 0 if the clock leaves it unset.
  uint32_t ms = 0;
  SystemClock::readTimeoutUptimeMs(ms);
  return ms;
}

// Clearing the message releases what it names in a store, as nobody else will take it up.
void CommandingServiceBase::handleUnrequestedReply(CommandMessage* reply) { reply->clearCommand(); }

// The overloads differ only in how the source data is described. Each stores and sends at once and
// returns that result, which handleReply can pass on as the outcome of the command.
ReturnCode CommandingServiceBase::sendTmPacket(uint8_t subservice, const uint8_t* sourceData,
                                               size_t sourceDataLen) {
  tmHelper.prepareReport(subservice, sourceData, sourceDataLen);
  return tmHelper.storeAndSend();
}

ReturnCode CommandingServiceBase::sendTmPacket(uint8_t subservice, ObjectId objectId,
                                               const uint8_t* data, size_t dataLen) {
  // Puts the object id in front of the data. The report may only refer to this local object, so
  // storing and sending must happen before the method returns.
  telemetry::DataWithObjectIdPrefix content(objectId, data, dataLen);
  tmHelper.prepareReport(subservice, content);
  return tmHelper.storeAndSend();
}

ReturnCode CommandingServiceBase::sendTmPacket(uint8_t subservice, const SerializeIF& content) {
  tmHelper.prepareReport(subservice, content);
  return tmHelper.storeAndSend();
}
