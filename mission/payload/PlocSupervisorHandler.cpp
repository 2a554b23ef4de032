/*
 * Runs the command and reply cycle with the supervisor over a UART, and lends that line to a
 * helper for long jobs. A built command sets nextReplyId to the acknowledgement;
 * getNextReplyLength and scanForReply use it to size and recognise incoming bytes, and the
 * acknowledgement moves it on to a report or to the execution report, which ends the cycle. While
 * plocSupvHelperExecuting is set, reply requests and commands other than the helper's termination
 * are refused. startupState leads from the boot wait through setting the time to the on mode.
 */
#include "mission/payload/PlocSupervisorHandler.h"

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "mission/obc/SdCardManager.h"
#include "mission/payload/supvReports.h"

namespace {

// Shared by initialize and eventSubscription for a missing object and for a failed subscription to
// the helper's event range.
constexpr ReturnCode INIT_FAILED = makeReturnCode(ifid::OBJECT_MANAGER, 0x03);

}  // namespace

PlocSupervisorHandler::PlocSupervisorHandler(ObjectId objectId, ObjectId uartComIFid,
                                             CookieIF* comCookie, Gpio uartIsolatorSwitch,
                                             uint8_t powerSwitch, PlocSupvHelper* supvHelper)
    : DeviceHandlerBase(objectId, uartComIFid, comCookie, nullptr, COMMAND_QUEUE_DEPTH),
      uartIsolatorSwitch(uartIsolatorSwitch),
      powerSwitch(powerSwitch),
      supvHelper(supvHelper) {
  // A constructor cannot return an error, so null arguments are just logged here. For the helper,
  // initialize later turns null into INIT_FAILED.
  if (comCookie == nullptr) {
    errorStream << "PlocSupervisorHandler: Invalid com cookie" << std::endl;
  }
  if (supvHelper == nullptr) {
    errorStream << "PlocSupervisorHandler: Invalid PlocSupvHelper object" << std::endl;
  }
  QueueArgs args{objectId, nullptr};
  // Created here so that the queue exists when initialize registers it as an event listener. The
  // destructor gives it back to the factory.
  eventQueue = QueueFactory::singleton()->newMessageQueue(
      EVENT_QUEUE_DEPTH, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
}

PlocSupervisorHandler::~PlocSupervisorHandler() {
  QueueFactory::singleton()->destroyMessageQueue(eventQueue);
}

ReturnCode PlocSupervisorHandler::initialize() {
  ReturnCode result = DeviceHandlerBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  // The cast gives null for an interface of another type. A UartComIF is needed because
  // buildCommandFromCommand flushes its receive buffer before a command goes out.
  uartComIf = dynamic_cast<UartComIF*>(communicationInterface);
  if (uartComIf == nullptr) {
    warningStream << "PlocSupervisorHandler::initialize: Invalid uart com if" << std::endl;
    return INIT_FAILED;
  }
  sdcMan = SdCardManager::singleton();
  // executeActionCommand and handleEvent use supvHelper without a null test, so initialization
  // must not succeed without it.
  if (supvHelper == nullptr) {
    warningStream << "PlocSupervisorHandler::initialize: Invalid supervisor helper" << std::endl;
    return INIT_FAILED;
  }
  if (supvHelper->initialize(uartComIf) != RESULT_OK) {
    return INIT_FAILED;
  }
  supvHelper->setComCookie(comCookie);
  return eventSubscription();
}

ReturnCode PlocSupervisorHandler::eventSubscription() {
  auto* manager = ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (manager == nullptr || eventQueue == nullptr) {
    errorStream << "PlocSupervisorHandler::eventSubscritpion: Invalid event manager" << std::endl;
    return INIT_FAILED;
  }
  // The queue is first made known as a listener, then tied to the range of helper events. The
  // range selects by event and not by sender, which is why handleEvent compares the reporter as
  // well.
  ReturnCode result = manager->addListener(eventQueue->getQueueId());
  if (result != RESULT_OK) {
    return result;
  }
  result = manager->listenToRange(eventQueue->getQueueId(), supv::HELPER_EVENTS_FIRST,
                                  supv::HELPER_EVENTS_LAST);
  if (result != RESULT_OK) {
    warningStream << "PlocSupervisorHandler::eventSubscritpion: Failed to subscribe to events "
                     "from  ploc supervisor helper"
                  << std::endl;
    return INIT_FAILED;
  }
  return RESULT_OK;
}

// Sorts actions into three groups: the helper's termination, jobs started on the helper, and the
// rest, which the base class handles as device commands. For a helper job EXECUTION_COMPLETE means
// that the job has started; its outcome comes later as an event.
ReturnCode PlocSupervisorHandler::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                       const uint8_t* data, size_t size) {
  // Tested ahead of the busy flag, since a running job is what it has to stop. The flag stays set
  // here and is cleared by the helper's final event.
  if (actionId == supv::TERMINATE_SUPV_HELPER) {
    supvHelper->stopProcess();
    return HasActionsIF::EXECUTION_COMPLETE;
  }
  if (plocSupvHelperExecuting) {
    return supv::SUPV_HELPER_EXECUTING;
  }
  ReturnCode result = checkCommandAllowedInMode(actionId);
  if (result != RESULT_OK) {
    return result;
  }
  switch (actionId) {
    case supv::UPDATE_MPSOC:
      result = startUpdate(data, size);
      break;
    case supv::REQUEST_EVENT_BUFFER:
      result = startEventBufferRequest(data, size);
      break;
    case supv::CONTINUE_UPDATE:
      result = supvHelper->continueUpdate();
      break;
    case supv::MEMORY_CHECK_WITH_FILE:
      result = startMemoryCheck(data, size);
      break;
    default:
      // Returns at once, so a device command does not reach the line that marks the helper as
      // busy.
      return DeviceHandlerBase::executeActionCommand(actionId, commandedBy, data, size);
  }
  // A job that failed to start leaves the flag clear. Otherwise the handler would refuse commands
  // while waiting for a final event of a job that never ran.
  if (result != RESULT_OK) {
    return result;
  }
  // The helper owns the line until its job's final event.
  plocSupvHelperExecuting = true;
  return HasActionsIF::EXECUTION_COMPLETE;
}

void PlocSupervisorHandler::performOperationHook() {
  if (eventQueue == nullptr) {
    return;
  }
  EventMessage message;
  // Drains the queue in one call, until receiveMessage returns something other than RESULT_OK.
  // Messages of another kind are dropped without ending the loop.
  while (eventQueue->receiveMessage(&message) == RESULT_OK) {
    if (message.readKind() != EVENT_KIND_REPORT) {
      debugStream << "PlocSupervisorHandler::performOperationHook: Did not subscribe to this event"
                  << " message" << std::endl;
      continue;
    }
    handleEvent(message);
  }
}

void PlocSupervisorHandler::handleEvent(EventMessage& message) {
  if (message.readReporter() != supvHelper->getIdentifier()) {
    debugStream << "PlocSupervisorHandler::handleEvent: Did not subscribe to this event"
                << std::endl;
    return;
  }
  const Event event = message.readEvent();
  // The buffer reception's stop is no final event: the helper still reads the line.
  if (event == PlocSupvHelper::SUPV_EVENT_BUFFER_REQUEST_TERMINATED) {
    return;
  }
  // Must be cleared before the shutdown command below, because executeActionCommand answers
  // SUPV_HELPER_EXECUTING while it is set.
  plocSupvHelperExecuting = false;
  const bool updateEnded = event == PlocSupvHelper::SUPV_UPDATE_FAILED ||
                           event == PlocSupvHelper::SUPV_UPDATE_SUCCESSFUL ||
                           event == PlocSupvHelper::SUPV_CONTINUE_UPDATE_FAILED ||
                           event == PlocSupvHelper::SUPV_CONTINUE_UPDATE_SUCCESSFUL ||
                           event == PlocSupvHelper::SUPV_MEM_CHECK_OK ||
                           event == PlocSupvHelper::SUPV_MEM_CHECK_FAIL;
  // The shutdown is attempted after updates and memory checks, whether they succeeded or failed.
  // For other final events updateEnded is false, the right side is not evaluated and no command is
  // issued. NO_QUEUE is passed because no commander asked for this command.
  if (updateEnded &&
      executeActionCommand(supv::SHUTDOWN_MPSOC, NO_QUEUE, nullptr, 0) != RESULT_OK) {
    relayEvent(supv::SUPV_MPSOC_SHUWDOWN_BUILD_FAILED);
    warningStream << "PlocSupervisorHandler::handleEvent: Failed to build MPSoC shutdown command"
                  << std::endl;
  }
}

// Advances by at most one state per call. SET_TIME and WAIT_TIME fall to the default branch, as
// they are left elsewhere: buildTransitionDeviceCommand goes from SET_TIME to WAIT_TIME, and
// handleExecutionReport goes from WAIT_TIME to ON.
void PlocSupervisorHandler::doStartUp() {
  switch (startupState) {
    case WAIT_BOOT:
      bootTimeout.restart();
      startupState = BOOTING;
      break;
    case BOOTING:
      if (bootTimeout.isExpired()) {
        // The isolator switch goes high after the boot time has run out and before SET_TIME, so it
        // is already set when the time command is built.
        uartIsolatorSwitch.pullHigh();
        startupState = SET_TIME;
      }
      break;
    case ON:
      applyMode(TRANSITION_TO_ON);
      break;
    default:
      break;
  }
}

void PlocSupervisorHandler::doShutDownStep() {
  applyMode(MODE_SWITCHING_OFF);
  uartIsolatorSwitch.pullLow();
  // The next start must run the whole sequence again; with ON kept, doStartUp would apply the on
  // mode without boot wait or time setting. offModeHook resets the state for the same reason.
  startupState = WAIT_BOOT;
}

void PlocSupervisorHandler::offModeHook() { startupState = WAIT_BOOT; }

// Nothing is polled in normal mode; reports are requested by explicit commands.
ReturnCode PlocSupervisorHandler::buildNormalDeviceCommand(DeviceCommandId* /*id*/) {
  return NO_COMMAND_TO_SEND;
}

ReturnCode PlocSupervisorHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  if (startupState != SET_TIME) {
    return NO_COMMAND_TO_SEND;
  }
  *id = supv::SET_TIME_REF;
  // Changed before the build, so the time command is issued once per start-up and a later call
  // finds WAIT_TIME and sends nothing.
  startupState = WAIT_TIME;
  return buildCommandFromCommand(*id, nullptr, 0);
}

uint32_t PlocSupervisorHandler::getTransitionTimeoutMs(Mode /*modeFrom*/, Mode /*modeTo*/) {
  return TRANSITION_TIMEOUT_MS;
}

ReturnCode PlocSupervisorHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                             LocalDataPoolManager& /*manager*/) {
  poolEntries.insertInto(localDataPoolMap);
  return RESULT_OK;
}

ReturnCode PlocSupervisorHandler::listPowerSwitches(const uint8_t** switches,
                                                    uint8_t* numberOfSwitches) {
  // Returns before the outputs are written, so with NO_SWITCH the caller must not read them.
  // Otherwise switches points at a member and is valid as long as this handler exists.
  if (powerSwitch == NO_SWITCH) {
    return NO_POWER_SWITCH;
  }
  *switches = &powerSwitch;
  *numberOfSwitches = 1;
  return RESULT_OK;
}

ReturnCode PlocSupervisorHandler::beforeReplyRequest() {
  // The helper owns the line while its job runs.
  return plocSupvHelperExecuting ? RESULT_FAILED : RESULT_OK;
}

// Maps a command to the reply expected between acknowledgement and execution report, with NO_REPLY
// when there is none. The dump commands map to themselves. enableReplyInReplyMap, handleAckReport
// and disableAllReplies all rely on it, so a new report command needs its case here.
DeviceCommandId PlocSupervisorHandler::reportOf(DeviceCommandId command) {
  switch (command) {
    case supv::GET_HK_REPORT:
      return supv::HK_REPORT;
    case supv::GET_BOOT_STATUS_REPORT:
      return supv::BOOT_STATUS_REPORT;
    case supv::GET_LATCHUP_STATUS_REPORT:
      return supv::LATCHUP_REPORT;
    case supv::REQUEST_LOGGING_DATA:
      return supv::LOGGING_REPORT;
    case supv::REQUEST_ADC_REPORT:
      return supv::ADC_REPORT;
    case supv::FIRST_MRAM_DUMP:
    case supv::CONSECUTIVE_MRAM_DUMP:
      return command;
    default:
      return supv::NO_REPLY;
  }
}

// Enables the replies that belong to the command and picks the time limit for its execution
// report. GET_HK_REPORT, for example, gets a count of 3 for acknowledgement, housekeeping report
// and execution report, while START_MPSOC gets 2. Dump commands also get 2: their data packets are
// enabled but not counted.
ReturnCode PlocSupervisorHandler::enableReplyInReplyMap(CommandLink command,
                                                        uint8_t /*expectedReplies*/,
                                                        bool /*useAlternativeId*/,
                                                        DeviceCommandId /*alternativeReplyId*/) {
  const DeviceCommandId id = command->first;
  const DeviceCommandId report = reportOf(id);
  uint8_t expected = 0;
  if (report != supv::NO_REPLY && report != supv::FIRST_MRAM_DUMP &&
      report != supv::CONSECUTIVE_MRAM_DUMP) {
    expected = 3;
  } else if (report != supv::NO_REPLY || findTc(id) != nullptr) {
    expected = 2;
  } else {
    debugStream << "PlocSupervisorHandler::enableReplyInReplyMap: Unknown command id" << std::endl;
  }
  uint32_t exeMs = EXECUTION_DEFAULT_MS;
  if (id == supv::FACTORY_RESET_CLEAR_ALL) {
    exeMs = FACTORY_RESET_EXECUTION_MS;
  } else if (id == supv::FIRST_MRAM_DUMP || id == supv::CONSECUTIVE_MRAM_DUMP) {
    exeMs = MRAM_EXECUTION_MS;
  }
  // Set for each command, default included; otherwise the longer limit of a factory reset or a
  // dump would carry over to the next command.
  executionReportTimeout.setTimeoutMs(exeMs);
  DeviceCommandId replies[3] = {report, supv::ACK_REPORT, supv::EXE_REPORT};
  for (DeviceCommandId replyId : replies) {
    if (replyId == supv::NO_REPLY) continue;
    // A reply missing from the map is logged and the loop goes on, so the remaining replies are
    // still enabled and the method returns RESULT_OK.
    if (DeviceHandlerBase::enableReplyInReplyMap(command, expected, true, replyId) != RESULT_OK) {
      debugStream << "PlocSupervisorHandler::enableReplyInReplyMap: Reply with id " << replyId
                  << " not in replyMap" << std::endl;
    }
  }
  return RESULT_OK;
}

// Tells how many bytes to ask for next, with 0 when no reply is due. This is the case before a
// command, after its execution report, and when the entry in the map is not marked as expected.
size_t PlocSupervisorHandler::getNextReplyLength(DeviceCommandId /*deviceCommand*/) {
  if (nextReplyId == supv::NO_REPLY) {
    return 0;
  }
  // A dump arrives as a run of packets, so as much as a reply buffer may hold is requested and
  // parseMramPackets sorts it out.
  if (nextReplyId == supv::FIRST_MRAM_DUMP || nextReplyId == supv::CONSECUTIVE_MRAM_DUMP) {
    return supv::MAX_REPLY_SIZE;
  }
  auto found = deviceReplyMap.find(nextReplyId);
  if (found == deviceReplyMap.end()) {
    debugStream << "PlocSupervisorHandler::getNextReplyLength: No entry for reply with reply id "
                << nextReplyId << " in deviceReplyMap" << std::endl;
    return 0;
  }
  return found->second.expected() ? found->second.replyLength : 0;
}

ReturnCode PlocSupervisorHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                               DeviceCommandId* foundId, size_t* foundLen) {
  struct ReplyRow {
    uint16_t apid;
    DeviceCommandId reply;
    size_t length;
  };
  static constexpr ReplyRow REPLIES[] = {
      {supv::APID_ACK_SUCCESS, supv::ACK_REPORT, supv::SIZE_ACK_REPORT},
      {supv::APID_ACK_FAILURE, supv::ACK_REPORT, supv::SIZE_ACK_REPORT},
      {supv::APID_EXE_SUCCESS, supv::EXE_REPORT, supv::SIZE_EXE_REPORT},
      {supv::APID_EXE_FAILURE, supv::EXE_REPORT, supv::SIZE_EXE_REPORT},
      {supv::APID_HK_REPORT, supv::HK_REPORT, supv::SIZE_HK_REPORT},
      {supv::APID_BOOT_STATUS_REPORT, supv::BOOT_STATUS_REPORT, supv::SIZE_BOOT_STATUS_REPORT},
      {supv::APID_ADC_REPORT, supv::ADC_REPORT, supv::SIZE_ADC_REPORT},
      {supv::APID_LATCHUP_STATUS_REPORT, supv::LATCHUP_REPORT, supv::SIZE_LATCHUP_STATUS_REPORT},
      {supv::APID_DATA_LOGGER_DATA, supv::LOGGING_REPORT, supv::SIZE_LOGGING_REPORT},
  };
  // Dump data is told apart by nextReplyId and not by APID, so this test has to come before the
  // table search.
  if (nextReplyId == supv::FIRST_MRAM_DUMP || nextReplyId == supv::CONSECUTIVE_MRAM_DUMP) {
    return parseMramPackets(start, remainingSize, foundId, foundLen);
  }
  if (remainingSize >= 2) {
    // The APID is the low 11 bits of the first two header bytes; the mask removes the version,
    // type and secondary header bits. Bytes 1A 03 give 0x1A03 & 0x7FF = 0x203.
    const uint16_t apid = static_cast<uint16_t>(((start[0] << 8) | start[1]) & ccsds::APID_MAX);
    for (const ReplyRow& row : REPLIES) {
      if (row.apid == apid) {
        *foundId = row.reply;
        *foundLen = row.length;
        return RESULT_OK;
      }
    }
  }
  debugStream << "PlocSupervisorHandler::scanForReply: Reply has invalid apid" << std::endl;
  *foundLen = remainingSize;
  // With foundLen set to all that remains, the unknown data is given up as a whole instead of
  // being searched for a later packet.
  return supv::INVALID_APID;
}

ReturnCode PlocSupervisorHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  switch (id) {
    case supv::ACK_REPORT:
      return handleAckReport(packet);
    case supv::EXE_REPORT:
      return handleExecutionReport(packet);
    case supv::FIRST_MRAM_DUMP:
    case supv::CONSECUTIVE_MRAM_DUMP:
      return handleMramDumpPacket(id);
    case supv::HK_REPORT:
    case supv::BOOT_STATUS_REPORT:
    case supv::LATCHUP_REPORT:
    case supv::LOGGING_REPORT:
    case supv::ADC_REPORT:
      return handleReport(id, packet);
    default:
      debugStream << "PlocSupervisorHandler::interpretDeviceReply: Unknown device reply id"
                  << std::endl;
      return DEVICE_REPLY_ID_UNKNOWN;
  }
}

// Decides how the cycle goes on after a command. Success moves nextReplyId to the next reply; a
// bad checksum, a refusal or a foreign APID fails the command and closes the replies still open
// for it.
ReturnCode PlocSupervisorHandler::handleAckReport(const uint8_t* data) {
  supv::AcknowledgmentReport ack(data, supv::SIZE_ACK_REPORT);
  ReturnCode result = ack.checkLength();
  if (result != RESULT_OK) {
    return result;
  }
  if (!ack.crcValid()) {
    errorStream << "PlocSupervisorHandler::handleAckReport: CRC failure" << std::endl;
    nextReplyId = supv::NO_REPLY;
    forwardRawReplyToReceiver(data, supv::SIZE_ACK_REPORT);
    relayEvent(supv::SUPV_CRC_FAILURE_EVENT);
    // The failure is reported before the replies are unlinked, because failLinkedCommand looks for
    // the command through the acknowledgement's reply entry. The refusal path below keeps the same
    // order.
    sendFailureReport(supv::ACK_REPORT, supv::CRC_FAILURE);
    disableAllReplies();
    return RESULT_OK;
  }
  const DeviceCommandId pending = getPendingCommandId();
  result = ack.checkApid();
  if (result == RESULT_OK) {
    const DeviceCommandId report = reportOf(pending);
    // GET_BOOT_STATUS_REPORT, for example, goes on to BOOT_STATUS_REPORT, while START_MPSOC has no
    // report and goes straight to EXE_REPORT.
    nextReplyId = report != supv::NO_REPLY ? report : supv::EXE_REPORT;
    return RESULT_OK;
  }
  if (result == supv::RECEIVED_ACK_FAILURE) {
    ack.printStatusInformation();
    const uint16_t status = ack.getStatusCode();
    // The event carries the command id as its first parameter, so it is left out when no command
    // is pending.
    if (pending != NO_COMMAND_ID) {
      relayEvent(supv::SUPV_ACK_FAILURE, pending, status);
    }
    warningStream << "PlocSupervisorHandler: Received Ack failure report with status code: 0x"
                  << std::hex << status << std::dec << std::endl;
    if (pending == supv::SET_TIME_REF) {
      infoStream << "PlocSupervisoHandler: Setting time failed. Make sure the OBC has a valid time"
                 << std::endl;
    }
    sendFailureReport(supv::ACK_REPORT, supv::RECEIVED_ACK_FAILURE);
  } else {
    warningStream << "PlocSupervisorHandler::handleAckReport: Invalid APID in Ack report"
                  << std::endl;
    sendFailureReport(supv::ACK_REPORT, supv::INVALID_APID);
  }
  disableAllReplies();
  nextReplyId = supv::NO_REPLY;
  return SKIP_REPLY_DATA;
}

ReturnCode PlocSupervisorHandler::handleExecutionReport(const uint8_t* data) {
  supv::ExecutionReport exe(data, supv::SIZE_EXE_REPORT);
  ReturnCode result = exe.checkLength();
  if (result != RESULT_OK) {
    return result;
  }
  if (!exe.crcValid()) {
    errorStream << "PlocSupervisorHandler::handleExecutionReport: CRC failure" << std::endl;
    nextReplyId = supv::NO_REPLY;
    return RESULT_FAILED;
  }
  const DeviceCommandId pending = getPendingCommandId();
  result = exe.checkApid();
  // Cleared for success and failure alike, so getNextReplyLength returns 0 until another command
  // is built.
  nextReplyId = supv::NO_REPLY;
  if (result == RESULT_OK) {
    // The state is tested too, so a time command sent after start-up does not disturb
    // startupState. Moving to ON lets the next doStartUp call apply the on mode.
    if (pending == supv::SET_TIME_REF && startupState == WAIT_TIME) {
      startupState = ON;
    }
    if (pending == supv::READ_GPIO) {
      reportReadGpio(data + 10);
    }
    // mramStaged is cleared when a dump command is built, so a value from an earlier dump cannot
    // lead to publishing here. The result of publishing becomes the result of this report.
    if ((pending == supv::FIRST_MRAM_DUMP || pending == supv::CONSECUTIVE_MRAM_DUMP) &&
        mramStaged) {
      return publishMramDumpFile();
    }
    return RESULT_OK;
  }
  if (result == supv::RECEIVED_EXE_FAILURE) {
    exe.printStatusInformation();
    if (pending != NO_COMMAND_ID) {
      relayEvent(supv::SUPV_EXE_FAILURE, pending, exe.getStatusCode());
    }
    // Reported first and unlinked afterwards, as in handleAckReport, so the command can still be
    // found through its reply entry.
    sendFailureReport(supv::EXE_REPORT, supv::RECEIVED_EXE_FAILURE);
    unlinkReply(supv::EXE_REPORT, true);
    return RESULT_OK;
  }
  errorStream << "PlocSupervisorHandler::handleExecutionReport: Unknown APID" << std::endl;
  return RESULT_FAILED;
}

// Passes two bytes, taken from offset 10 of the execution report, to the queue that commanded the
// read. With NO_QUEUE there is no one to inform and the data is dropped. A failed delivery is
// logged and does not change the outcome of the command.
void PlocSupervisorHandler::reportReadGpio(const uint8_t* statusBytes) {
  auto command = deviceCommandMap.find(supv::READ_GPIO);
  if (command == deviceCommandMap.end() || command->second.commanderQueue == NO_QUEUE) {
    return;
  }
  if (actionHelper.reportData(command->second.commanderQueue, supv::READ_GPIO, statusBytes, 2) !=
      RESULT_OK) {
    warningStream << "PlocSupervisorHandler: Read GPIO, failed to report data" << std::endl;
  }
}

void PlocSupervisorHandler::sendFailureReport(DeviceCommandId replyId, ReturnCode status) {
  if (failLinkedCommand(replyId, status) == LinkedFailure::NO_REPLY_ENTRY) {
    debugStream << "PlocSupervisorHandler::sendFailureReport: Reply not in reply map"
                << std::endl;
  }
}

void PlocSupervisorHandler::disableAllReplies() {
  // The acknowledgement is closed as well: left awaited, its 70 s countdown would report a
  // missed reply for a command that already ended.
  unlinkReply(supv::ACK_REPORT, true);
  // The report depends on the pending command, so this must run while that command can still be
  // determined. Without a report, the acknowledgement and the execution report are the ones
  // closed.
  const DeviceCommandId report = reportOf(getPendingCommandId());
  if (report != supv::NO_REPLY) {
    unlinkReply(report, true);
  }
  unlinkReply(supv::EXE_REPORT, true);
}
