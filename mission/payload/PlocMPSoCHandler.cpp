/*
 * Drives the MPSoC's power state through requests to the supervisor handler and shares the UART
 * line with a helper that writes files to the MPSoC's flash. doStartUp and doShutDownStep send a
 * request and then wait in BOOTING or SHUTDOWN until a callback for the supervisor's answer moves
 * powerState on. performOperationHook empties the queues that bring those answers and the helper's
 * events. While plocMPSoCHelperExecuting is set, the helper owns the line and telecommands are
 * refused. Handler and helper number their packets from the same sequenceCount.
 */
#include "mission/payload/PlocMPSoCHandler.h"

#include <cstring>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/action/HasActionsIF.h"
#include "framework/fdir/modes/HasModesIF.h"
#include "mission/obc/GroundPath.h"

// The helper's events and the supervisor's answers get a queue each, as performOperationHook
// treats them differently. A null cookie is logged here and does not stop the construction.
PlocMPSoCHandler::PlocMPSoCHandler(ObjectId objectId, ObjectId uartComIFid, CookieIF* comCookie,
                                   PlocMPSoCHelper* plocMPSoCHelper, Gpio uartIsolatorSwitch,
                                   ObjectId supervisorHandler)
    : DeviceHandlerBase(objectId, uartComIFid, comCookie, nullptr, COMMAND_QUEUE_DEPTH),
      plocMPSoCHelper(plocMPSoCHelper),
      uartIsolatorSwitch(uartIsolatorSwitch),
      supervisorHandler(supervisorHandler),
      commandActionHelper(this) {
  if (comCookie == nullptr) {
    errorStream << "PlocMPSoCHandler: Invalid communication cookie" << std::endl;
  }
  QueueArgs args{objectId, nullptr};
  eventQueue = QueueFactory::singleton()->newMessageQueue(
      EVENT_QUEUE_DEPTH, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
  commandActionQueue = QueueFactory::singleton()->newMessageQueue(
      COMMAND_ACTION_QUEUE_DEPTH, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
}

PlocMPSoCHandler::~PlocMPSoCHandler() {
  QueueFactory::singleton()->destroyMessageQueue(commandActionQueue);
  QueueFactory::singleton()->destroyMessageQueue(eventQueue);
}

// The order matters: the base class goes first because its communicationInterface is cast below,
// and the helper needs the resulting UART interface before it gets the cookie and the count.
ReturnCode PlocMPSoCHandler::initialize() {
  ReturnCode result = DeviceHandlerBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  // Gives null both for a missing interface and for one of another kind, so one check covers the
  // two cases.
  uartComIf = dynamic_cast<UartComIF*>(communicationInterface);
  if (uartComIf == nullptr) {
    warningStream << "PlocMPSoCHandler::initialize: Invalid uart com if" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  result = eventSubscription();
  if (result != RESULT_OK) {
    return result;
  }
  // A missing helper or queue leaves the handler refusing its commands, never dereferenced.
  if (plocMPSoCHelper == nullptr || commandActionQueue == nullptr ||
      plocMPSoCHelper->initialize(uartComIf) != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  plocMPSoCHelper->setComCookie(comCookie);
  // The helper gets the address, not a copy, so its packets and the handler's telecommands
  // continue one sequence. The helper must not use it after this handler is gone.
  plocMPSoCHelper->setSequenceCount(&sequenceCount);
  if (commandActionHelper.initialize() != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  return RESULT_OK;
}

// Registers the event queue as a listener first, then chooses the events it is to get.
ReturnCode PlocMPSoCHandler::eventSubscription() {
  auto* manager = ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (manager == nullptr || eventQueue == nullptr) {
    errorStream << "PlocMPSoCHandler::initialize: Invalid event manager" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  ReturnCode result = manager->addListener(eventQueue->getQueueId());
  if (result != RESULT_OK) {
    return result;
  }
  // The range runs from the failed to the successful flash write event, so events with ids between
  // the two arrive as well. handleEvent takes any of them from the helper as the end of its job,
  // which matters when an event is added in this range.
  result = manager->listenToRange(eventQueue->getQueueId(),
                                  event::getEventId(mpsoc::MPSOC_FLASH_WRITE_FAILED),
                                  event::getEventId(mpsoc::MPSOC_FLASH_WRITE_SUCCESSFUL));
  if (result != RESULT_OK) {
    warningStream << "PlocMPSoCHandler::initialize: Failed to subscribe to events from  ploc "
                     "mpsoc helper"
                  << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  return RESULT_OK;
}

// Sorts actions by what they need from the line: the switch actions are answered at once, the
// others only while the helper is idle. An action not handled here goes to the base class as an
// ordinary device command.
ReturnCode PlocMPSoCHandler::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                  const uint8_t* data, size_t size) {
  // The line's switch answers even while the helper owns the line.
  switch (actionId) {
    case mpsoc::RELEASE_UART_TX:
      uartIsolatorSwitch.pullLow();
      return HasActionsIF::EXECUTION_COMPLETE;
    case mpsoc::SET_UART_TX_TRISTATE:
      uartIsolatorSwitch.pullHigh();
      return HasActionsIF::EXECUTION_COMPLETE;
    default:
      break;
  }
  // Covers the count reset too, since the helper works with the same count while its job runs.
  if (plocMPSoCHelperExecuting) {
    return mpsoc::MPSOC_HELPER_BUSY;
  }
  switch (actionId) {
    case mpsoc::OBSW_RESET_SEQ_COUNT:
      sequenceCount = 0;
      return HasActionsIF::EXECUTION_COMPLETE;
    case mpsoc::TC_FLASHWRITE:
      return startFlashWrite(data, size);
    default:
      return DeviceHandlerBase::executeActionCommand(actionId, commandedBy, data, size);
  }
}

// A reply counts as awaited while it has delay cycles left. An id missing from the map counts as
// not awaited.
bool PlocMPSoCHandler::repliesAwaited() const {
  for (DeviceCommandId id : {mpsoc::ACK_REPORT, mpsoc::EXE_REPORT, mpsoc::TM_MEMORY_READ_REPORT,
                             mpsoc::TM_CAM_CMD_RPT}) {
    auto found = deviceReplyMap.find(id);
    if (found != deviceReplyMap.end() && found->second.delayCyclesLeft() != 0) return true;
  }
  return false;
}

// Command data: the on-board computer path, 0, the MPSoC path, 0. Both are read within the data;
// data without them is refused.
ReturnCode PlocMPSoCHandler::startFlashWrite(const uint8_t* data, size_t size) {
  // The stored initialization error is preferred, as it tells more than a missing object.
  if (plocMPSoCHelper == nullptr || getInitializationResult() != RESULT_OK) {
    return getInitializationResult() != RESULT_OK ? getInitializationResult()
                                                  : ObjectManagerIF::OBJECT_MISSING;
  }
  // The helper would take the reports still due to a command of the handler for its own.
  if (repliesAwaited()) {
    return DeviceHandlerBase::DEVICE_BUSY;
  }
  if (size > mpsoc::MAX_OBC_PATH_SIZE) {
    return mpsoc::MPSOC_PATH_TOO_LONG;
  }
  if (data == nullptr || size == 0) {
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  // The search is bounded by size, so data without a 0 byte is refused and not read past its end.
  // For the 5 bytes "/a", 0, "b", 0 the first 0 is at offset 2, the second path starts at 3 with 2
  // bytes left, and the paths are "/a" and "b".
  const auto* obcEnd = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (obcEnd == nullptr) {
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  const std::string obcPath(reinterpret_cast<const char*>(data),
                            static_cast<size_t>(obcEnd - data));
  if (obcPath.size() > mpsoc::MAX_OBC_PATH_SIZE) {
    return mpsoc::MPSOC_PATH_TOO_LONG;
  }
  const uint8_t* mpsocStart = obcEnd + 1;
  const size_t left = size - static_cast<size_t>(mpsocStart - data);
  // Nothing is left when the first 0 is the last byte; the second path is then missing and the
  // search is skipped. Bytes after the second 0 are ignored.
  const auto* mpsocEnd =
      left == 0 ? nullptr : static_cast<const uint8_t*>(std::memchr(mpsocStart, 0, left));
  if (mpsocEnd == nullptr) {
    return mpsoc::MPSOC_INVALID_LENGTH;
  }
  const std::string mpsocPath(reinterpret_cast<const char*>(mpsocStart),
                              static_cast<size_t>(mpsocEnd - mpsocStart));
  if (mpsocPath.size() > mpsoc::MAX_FILENAME_SIZE) {
    return mpsoc::MPSOC_TARGET_PATH_TOO_LONG;
  }
  // The ground's path goes through the on-board computer's one check; the helper gets it
  // resolved.
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      obcPath, FilesystemHelper::PathRoots{}, FilesystemHelper::PathUse::READ,
      "PlocMPSoCHandler::startFlashWrite", checked);
  if (result != RESULT_OK) {
    return result;
  }
  // Gets the resolved path of the check, not the text from the ground.
  result = plocMPSoCHelper->startFlashWrite(checked.boardPath(), mpsocPath);
  if (result != RESULT_OK) {
    return result;
  }
  // Set only after the helper has accepted the job, because a refused job would send no event to
  // clear it. The completion returned here means that the write has started; its outcome comes
  // later as an event.
  plocMPSoCHelperExecuting = true;
  return HasActionsIF::EXECUTION_COMPLETE;
}

// Empties both queues on each call, so several waiting messages are handled in one cycle.
// Supervisor answers handled here change powerState, which the next start-up or shutdown step then
// acts on.
void PlocMPSoCHandler::performOperationHook() {
  if (eventQueue != nullptr) {
    EventMessage event;
    while (eventQueue->receiveMessage(&event) == RESULT_OK) {
      if (event.readKind() != EVENT_KIND_REPORT) {
        debugStream << "PlocMPSoCHandler::performOperationHook: Did not subscribe to this event"
                    << " message" << std::endl;
        continue;
      }
      handleEvent(event);
    }
  }
  if (commandActionQueue != nullptr) {
    CommandMessage message;
    while (commandActionQueue->receiveMessage(&message) == RESULT_OK) {
      if (commandActionHelper.routeReply(&message) != RESULT_OK) {
        // Not a reply of the supervisor handler: the message's store element is freed.
        message.clearCommand();
      }
    }
  }
}

// Only the sender is checked, not which event it is: success and failure alike end the helper's
// job and give the line back to the handler.
void PlocMPSoCHandler::handleEvent(const EventMessage& message) {
  if (plocMPSoCHelper == nullptr || message.readReporter() != plocMPSoCHelper->getIdentifier()) {
    debugStream << "PlocMPSoCHandler::handleEvent: Did not subscribe to this event" << std::endl;
    return;
  }
  plocMPSoCHelperExecuting = false;
}

ReturnCode PlocMPSoCHandler::beforeReplyRequest() {
  // The helper owns the line while its job runs.
  return plocMPSoCHelperExecuting ? RESULT_FAILED : RESULT_OK;
}

// Meant to be called repeatedly during the start-up. The first call finds OFF and sends the boot
// request, later calls do nothing while it is BOOTING, and the call that finds ON completes the
// transition.
void PlocMPSoCHandler::doStartUp() {
  switch (powerState) {
    case PowerState::OFF: {
      ReturnCode result =
          commandActionHelper.requestAction(supervisorHandler, SUPV_START_MPSOC, nullptr, 0);
      if (result != RESULT_OK) {
        // No reply can come for a request that never left: the start-up fails at once.
        warningStream << "PlocMPSoCHandler::doStartUp: Failed to request the MPSoC's boot"
                      << std::endl;
        relayEvent(HasModesIF::MODE_TRANSITION_FAILED, result, 0);
        applyMode(MODE_OFF);
        return;
      }
      // Leaving OFF keeps the next call from requesting the boot a second time.
      powerState = PowerState::BOOTING;
      return;
    }
    case PowerState::ON:
      applyMode(TRANSITION_TO_ON);
      uartIsolatorSwitch.pullHigh();
      return;
    default:
      return;
  }
}

// Works in steps like doStartUp: from ON it requests the shutdown, in SHUTDOWN it waits, and in
// OFF it lets the mode go on to switching off.
void PlocMPSoCHandler::doShutDownStep() {
  switch (powerState) {
    case PowerState::OFF:
      applyMode(MODE_SWITCHING_OFF);
      return;
    case PowerState::ON: {
      // The switch is set back before the request, so it is low whether or not the request
      // succeeds.
      uartIsolatorSwitch.pullLow();
      ReturnCode result =
          commandActionHelper.requestAction(supervisorHandler, SUPV_SHUTDOWN_MPSOC, nullptr, 0);
      if (result != RESULT_OK) {
        relayEvent(mpsoc::MPSOC_SHUTDOWN_FAILED);
        warningStream << "PlocMPSoCHandler::doShutDownStep: Failed to request the MPSoC's "
                         "shutdown"
                      << std::endl;
        // A request that could not be sent gets no answer, so waiting would be in vain. With the
        // state OFF, the next call goes on with switching off in spite of the failure.
        powerState = PowerState::OFF;
        return;
      }
      powerState = PowerState::SHUTDOWN;
      return;
    }
    default:
      return;
  }
}

// Off with a request still open: its transition timed out. The supervisor handler may end that
// request without an answer (it does when it goes off), so no later start-up waits for it; a
// late answer then finds the state off and changes nothing.
void PlocMPSoCHandler::offModeHook() {
  // ON is left as it is; only the two waiting states are given up.
  if (powerState == PowerState::BOOTING || powerState == PowerState::SHUTDOWN) {
    powerState = PowerState::OFF;
  }
}

// Handles a request that failed at a step. The action id is that of the request itself here, while
// the completion callbacks below expect the ids of the supervisor's reports.
void PlocMPSoCHandler::stepFailedReceived(ActionId actionId, uint8_t /*step*/,
                                          ReturnCode /*returnCode*/) {
  switch (actionId) {
    case SUPV_START_MPSOC:
      warningStream << "PlocMPSoCHandler::stepFailedReceived: Failed to start MPSoC" << std::endl;
      powerState = PowerState::OFF;
      // A failed start must end the transition here. A failed shutdown needs no such call, since
      // doShutDownStep goes on by itself once the state is OFF.
      applyMode(MODE_OFF);
      return;
    case SUPV_SHUTDOWN_MPSOC:
      relayEvent(mpsoc::MPSOC_SHUTDOWN_FAILED);
      warningStream << "PlocMPSoCHandler::stepFailedReceived: Failed to shutdown MPSoC"
                    << std::endl;
      powerState = PowerState::OFF;
      return;
    default:
      debugStream << "PlocMPSoCHandler::stepFailedReceived: Received unexpected action reply"
                  << std::endl;
      return;
  }
}

// Boot and shutdown both complete with the same execution report id, so powerState tells which of
// the two has ended. In OFF or ON the report changes nothing.
void PlocMPSoCHandler::completionSuccessfulReceived(ActionId actionId) {
  if (actionId != SUPV_EXE_REPORT) {
    debugStream << "PlocMPSoCHandler::completionSuccessfulReceived: Did not expect this action "
                << "ID" << std::endl;
    return;
  }
  if (powerState == PowerState::BOOTING) {
    powerState = PowerState::ON;
  } else if (powerState == PowerState::SHUTDOWN) {
    powerState = PowerState::OFF;
  }
}

// Accepts a failed acknowledgement as well as a failed execution, as either one ends the open
// request.
void PlocMPSoCHandler::completionFailedReceived(ActionId actionId, ReturnCode /*returnCode*/) {
  if (actionId != SUPV_ACK_REPORT && actionId != SUPV_EXE_REPORT) {
    debugStream << "PlocMPSoCHandler::handleActionCommandFailure: Did not expect this action ID "
                << std::endl;
    return;
  }
  if (powerState == PowerState::BOOTING) {
    // A failed boot command is taken as an MPSoC that already runs.
    infoStream << "PlocMPSoCHandler::handleActionCommandFailure: MPSoC boot command failed"
               << std::endl;
    // The next doStartUp call then completes the start-up as after a successful boot.
    powerState = PowerState::ON;
  } else if (powerState == PowerState::SHUTDOWN) {
    relayEvent(mpsoc::MPSOC_SHUTDOWN_FAILED);
    warningStream << "PlocMPSoCHandler::handleActionCommandFailure: Failed to shutdown MPSoC"
                  << std::endl;
    // The shutdown still goes on to off; the event tells the ground that the MPSoC may be running.
    powerState = PowerState::OFF;
  }
}

// Nothing is polled in normal mode; telecommands go out only on request.
ReturnCode PlocMPSoCHandler::buildNormalDeviceCommand(DeviceCommandId* /*id*/) {
  return NO_COMMAND_TO_SEND;
}

// No device command belongs to a transition, because the supervisor handler does the switching.
ReturnCode PlocMPSoCHandler::buildTransitionDeviceCommand(DeviceCommandId* /*id*/) {
  return NO_COMMAND_TO_SEND;
}

// One limit for all transitions. It also bounds the wait for a supervisor answer that never comes;
// offModeHook then clears the waiting state.
uint32_t PlocMPSoCHandler::getTransitionTimeoutMs(Mode /*modeFrom*/, Mode /*modeTo*/) {
  return TRANSITION_TIMEOUT_MS;
}

// Adds no pool entries and reports success, so the handler offers no data sets of its own here.
ReturnCode PlocMPSoCHandler::initializeLocalPoolEntries(LocalDataPool& /*localDataPoolMap*/,
                                                        LocalDataPoolManager& /*manager*/) {
  return RESULT_OK;
}
