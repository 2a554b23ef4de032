/*
 * Runs the deployment burn as a state machine that performOperation() advances one step per call.
 * While it waits, a call reads one message from the command queue; an accepted action only stores
 * the commander and the next state, and later calls switch the main line and the deployment lines.
 * Both waits for the main line are bounded by the switcher's settle time, and the burn by its own
 * countdown. initialize() must have succeeded first, since the steps use the GPIO interface and
 * the switcher it looks up.
 */
#include "mission/power/SolarArrayDeploymentHandler.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

SolarArrayDeploymentHandler::SolarArrayDeploymentHandler(
    ObjectId objectId, ObjectId gpioInterfaceId, GpioCookie* gpioCookie,
    ObjectId mainLineSwitcherId, uint8_t mainLineSwitch, GpioId deplLine1, GpioId deplLine2,
    uint32_t burnTimeMs)
    : SystemObject(objectId),
      gpioInterfaceId(gpioInterfaceId),
      gpioCookie(gpioCookie),
      mainLineSwitcherId(mainLineSwitcherId),
      mainLineSwitch(mainLineSwitch),
      deplLine1(deplLine1),
      deplLine2(deplLine2),
      burnTimeMs(burnTimeMs),
      commandQueue(QueueFactory::singleton()->newMessageQueue(QUEUE_DEPTH)),
      actionHelper(this, nullptr) {}

SolarArrayDeploymentHandler::~SolarArrayDeploymentHandler() {
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
  // The GPIO interface keeps using a cookie it took.
  if (!cookieHandedOver) {
    delete gpioCookie;
  }
}

ReturnCode SolarArrayDeploymentHandler::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  gpioInterface = ObjectManager::singleton()->findObjectAs<GpioIF>(gpioInterfaceId);
  if (gpioInterface == nullptr) {
    errorStream << "SolarArrayDeploymentHandler::initialize: Invalid Gpio interface."
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // If the interface refuses the cookie, it stays with this object and the destructor deletes it.
  if (gpioCookie == nullptr || gpioInterface->addGpios(gpioCookie) != RESULT_OK) {
    errorStream << "SolarArrayDeploymentHandler::initialize: Failed to initialize Gpio interface"
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Set before the remaining steps, so that a failure further down does not make the destructor
  // delete a cookie the interface already uses.
  cookieHandedOver = true;
  // The main line switcher is optional here: with NO_OBJECT the initialisation succeeds, and each
  // deployment action is refused later.
  if (mainLineSwitcherId != NO_OBJECT) {
    mainLineSwitcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(mainLineSwitcherId);
    if (mainLineSwitcher == nullptr) {
      errorStream << "SolarArrayDeploymentHandler::initialize: Main line switcher failed to fetch "
                     "object"
                  << "from object ID." << std::endl;
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  if (commandQueue == nullptr || actionHelper.initialize(commandQueue) != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  return RESULT_OK;
}

ReturnCode SolarArrayDeploymentHandler::performOperation(uint8_t operationCode) {
  if (operationCode != 0) {
    return RESULT_OK;
  }
  // This precedes the state machine, so the off command of the start is sent before a queued
  // action can lead to an on command.
  if (!secured) {
    secureAfterStart();
  }
  handleStateMachine();
  return RESULT_OK;
}

// A restart during a burn must leave nothing powered: the PDU keeps the main line on across
// the restart, so it is commanded off once, and both lines pulled low, before anything else.
void SolarArrayDeploymentHandler::secureAfterStart() {
  secured = true;
  if (gpioInterface != nullptr) {
    pullLinesLow();
  }
  if (mainLineSwitcher != nullptr) {
    mainLineSwitcher->sendSwitchCommand(mainLineSwitch, PowerSwitchIF::SWITCH_STATE_OFF);
  }
}

QueueId SolarArrayDeploymentHandler::getCommandQueueId() const {
  return commandQueue != nullptr ? commandQueue->getQueueId() : NO_QUEUE;
}

// Each call runs one case, so a successful deployment takes at least five more calls after the one
// that accepted the action.
void SolarArrayDeploymentHandler::handleStateMachine() {
  switch (state) {
    case DEPL_WAITING_ON_COMMAND:
      readCommandQueue();
      break;
    case DEPL_SWITCH_MAIN_ON:
      // The switcher is used unchecked from here on, because executeActionCommand() leaves the
      // waiting state only when there is one.
      mainLineSwitcher->sendSwitchCommand(mainLineSwitch, PowerSwitchIF::SWITCH_STATE_ON);
      mainLineCountdown.restartWithTimeout(mainLineSwitcher->getSwitchSettleTimeMs());
      state = DEPL_WAIT_MAIN_ON;
      break;
    case DEPL_WAIT_MAIN_ON:
      waitMainOn();
      break;
    case DEPL_SWITCH_LINES_ON:
      switchLinesOn();
      break;
    case DEPL_WAIT_BURN:
      waitBurn();
      break;
    case DEPL_WAIT_MAIN_OFF:
      waitMainOff();
      break;
    default:
      debugStream << "SolarArrayDeploymentHandler::handleStateMachine: Invalid state" << std::endl;
      break;
  }
}

void SolarArrayDeploymentHandler::readCommandQueue() {
  if (commandQueue == nullptr) {
    return;
  }
  CommandMessage message;
  // Only one message is taken per call, and an empty queue ends here too. Since the queue is read
  // in the waiting state alone, further actions stay in it until the running deployment ends.
  if (commandQueue->receiveMessage(&message) != RESULT_OK) {
    return;
  }
  // Anything but an action message is dropped.
  actionHelper.handleCommand(&message);
}

void SolarArrayDeploymentHandler::waitMainOn() {
  // The state is read before the countdown, so a line that is on at the very call in which the
  // time runs out still counts as on. Any other state keeps waiting until the timeout.
  if (mainLineSwitcher->getSwitchState(mainLineSwitch) == PowerSwitchIF::SWITCH_STATE_ON) {
    state = DEPL_SWITCH_LINES_ON;
    return;
  }
  if (!mainLineCountdown.isExpired()) {
    return;
  }
  raiseEvent(MAIN_SWITCH_ON_TIMEOUT, 0, 0);
  // A line that comes on late must not stay on with nobody waiting for it.
  abortDeployment(DEPL_MAIN_SWITCH_ON_TIMEOUT);
}

void SolarArrayDeploymentHandler::switchLinesOn() {
  if (gpioInterface->pullHigh(deplLine1) != RESULT_OK) {
    debugStream << "SolarArrayDeploymentHandler::handleStateMachine: Failed to pull solar array "
                   "deployment switch 1 high "
                << std::endl;
    raiseEvent(DEPL_SA1_GPIO_SWTICH_ON_FAILED, 0, 0);
    abortDeployment(DEPL_GPIO_FAILED);
    return;
  }
  if (gpioInterface->pullHigh(deplLine2) != RESULT_OK) {
    debugStream << "SolarArrayDeploymentHandler::handleStateMachine: Failed to pull solar array "
                   "deployment switch 2 high "
                << std::endl;
    raiseEvent(DEPL_SA2_GPIO_SWTICH_ON_FAILED, 0, 0);
    abortDeployment(DEPL_GPIO_FAILED);
    return;
  }
  // The time starts once both lines are high. Its end is noticed only at a call: with a burn time
  // of 1000 ms and calls every 400 ms, the lines go low at about 1200 ms.
  burnCountdown.restartWithTimeout(burnTimeMs);
  state = DEPL_WAIT_BURN;
}

void SolarArrayDeploymentHandler::waitBurn() {
  if (!burnCountdown.isExpired()) {
    return;
  }
  // Success means that the burn time has passed with both lines commanded high. It is reported
  // before the main line reads off, so a timeout in waitMainOff() raises an event but no longer
  // changes this report.
  actionHelper.reportCompletion(true, commander, DEPLOY_SOLAR_ARRAY, RESULT_OK);
  pullLinesLow();
  mainLineSwitcher->sendSwitchCommand(mainLineSwitch, PowerSwitchIF::SWITCH_STATE_OFF);
  mainLineCountdown.restartWithTimeout(mainLineSwitcher->getSwitchSettleTimeMs());
  state = DEPL_WAIT_MAIN_OFF;
}

void SolarArrayDeploymentHandler::waitMainOff() {
  if (mainLineSwitcher->getSwitchState(mainLineSwitch) == PowerSwitchIF::SWITCH_STATE_OFF) {
    state = DEPL_WAITING_ON_COMMAND;
    return;
  }
  if (!mainLineCountdown.isExpired()) {
    return;
  }
  raiseEvent(MAIN_SWITCH_OFF_TIMEOUT, 0, 0);
  errorStream << "SolarArrayDeploymentHandler::handleStateMachine: Failed to switch main"
              << " switch off" << std::endl;
  // The timeout also leads back to waiting, so a main line that never reads off does not block
  // later actions.
  state = DEPL_WAITING_ON_COMMAND;
}

void SolarArrayDeploymentHandler::pullLinesLow() {
  if (gpioInterface->pullLow(deplLine1) != RESULT_OK) {
    debugStream << "SolarArrayDeploymentHandler::handleStateMachine: Failed to pull solar array "
                   "deployment switch 1 low "
                << std::endl;
  }
  if (gpioInterface->pullLow(deplLine2) != RESULT_OK) {
    debugStream << "SolarArrayDeploymentHandler::handleStateMachine: Failed to pull solar array "
                   "deployment switch 2 low "
                << std::endl;
  }
}

void SolarArrayDeploymentHandler::abortDeployment(ReturnCode reason) {
  actionHelper.reportCompletion(false, commander, DEPLOY_SOLAR_ARRAY, reason);
  pullLinesLow();
  mainLineSwitcher->sendSwitchCommand(mainLineSwitch, PowerSwitchIF::SWITCH_STATE_OFF);
  // Unlike after a full burn, nobody waits for the main line to read off, so the next call can
  // already take a new action.
  state = DEPL_WAITING_ON_COMMAND;
}

ReturnCode SolarArrayDeploymentHandler::executeActionCommand(ActionId actionId,
                                                             QueueId commandedBy,
                                                             const uint8_t* data, size_t size) {
  (void)data;
  (void)size;
  // Queued actions are read only in the waiting state, so this refuses direct calls during a
  // deployment. A refusal here or below leaves the state and the stored commander as they were.
  if (state != DEPL_WAITING_ON_COMMAND) {
    errorStream << "SolarArrayDeploymentHandler::executeAction: Received command while not in"
                << "waiting-on-command-state" << std::endl;
    return DEPL_BUSY;
  }
  if (actionId != DEPLOY_SOLAR_ARRAY) {
    errorStream << "SolarArrayDeploymentHandler::executeAction: Received invalid command"
                << std::endl;
    return DEPL_UNKNOWN_ACTION;
  }
  // Without a main line switcher there is nothing to burn from.
  if (mainLineSwitcher == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Kept until the deployment ends, as the completion report goes to this queue many calls later.
  commander = commandedBy;
  state = DEPL_SWITCH_MAIN_ON;
  return RESULT_OK;
}
