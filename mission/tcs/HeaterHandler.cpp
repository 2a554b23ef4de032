/*
 * Switches heaters in two stages within the handler's cycle. Messages from the command queue go
 * through the action helper, and executeActionCommand only checks a request and marks its heater
 * pending. handleActiveCommands then does the GPIO work and reports the outcome to whoever
 * commanded it. A switch-on can stay pending over several cycles while the main line comes up,
 * whereas a switch-off ends in the cycle that handles it. The on flag is shared with other tasks
 * through getSwitchState, so it is accessed under the mutex.
 */
#include "mission/tcs/HeaterHandler.h"

#include <algorithm>
#include <stdexcept>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/StorageAccessor.h"

namespace {

// Wider than isFaulty by HEALTH_RECOVERY_NEEDED: that state blocks a new switch-on but does not
// force a running heater off.
bool forbidsSwitchingOn(HealthState health) {
  return health == HEALTH_FAULTY || health == HEALTH_RECOVERY_NEEDED ||
         health == HEALTH_FAULTY_PERMANENTLY;
}

bool isFaulty(HealthState health) {
  return health == HEALTH_FAULTY || health == HEALTH_FAULTY_PERMANENTLY;
}

}  // namespace

HeaterHandler::HeaterHandler(ObjectId objectId, GpioIF* gpioInterface, const HeaterPairs& heaters,
                             PowerSwitchIF* mainLineSwitcher, uint8_t mainLineSwitch)
    : SystemObject(objectId),
      gpio(gpioInterface),
      heaterPairs(heaters),
      mainLineSwitcher(mainLineSwitcher),
      mainLineSwitch(mainLineSwitch),
      actionHelper(this, nullptr) {
  // The arguments are checked before the mutex and queue are created. The destructor does not run
  // when a constructor throws, so a throw here leaves neither of them behind.
  for (const HeaterPair& pair : heaterPairs) {
    if (pair.first == nullptr) {
      throw std::invalid_argument("HeaterHandler::HeaterHandler: Invalid Heater Object");
    }
  }
  if (gpio == nullptr) {
    throw std::invalid_argument("HeaterHandler::HeaterHandler: Invalid Gpio IF");
  }
  if (mainLineSwitcher == nullptr) {
    throw std::invalid_argument("HeaterHandler::HeaterHandler: Invalid PowerSwitchIF");
  }
  mutex = MutexFactory::singleton()->newMutex();
  if (mutex == nullptr) {
    throw std::runtime_error("HeaterHandler::HeaterHandler: Creating Mutex failed");
  }
  commandQueue = QueueFactory::singleton()->newMessageQueue(COMMAND_QUEUE_DEPTH);
}

HeaterHandler::~HeaterHandler() {
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
  MutexFactory::singleton()->destroyMutex(mutex);
}

ReturnCode HeaterHandler::initialize() {
  if (SystemObject::initialize() != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Copies the health objects and GPIO ids into the working array. performOperation dereferences
  // the health pointers without a check, so this has to happen before the first cycle.
  initializeHeaterMap();
  ipcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::IPC_STORE);
  if (ipcStore == nullptr) {
    errorStream << "HeaterHandler::initialize: IPC store not set up in factory." << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // The constructor does not check the queue it asked for; a missing one is caught here.
  if (commandQueue == nullptr || actionHelper.initialize(commandQueue) != RESULT_OK) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  return RESULT_OK;
}

void HeaterHandler::initializeHeaterMap() {
  for (uint8_t index = 0; index < NUMBER_OF_HEATERS; index++) {
    heaters[index].health = heaterPairs[index].first;
    heaters[index].gpio = heaterPairs[index].second;
  }
}

QueueId HeaterHandler::getCommandQueueId() const {
  return commandQueue != nullptr ? commandQueue->getQueueId() : NO_QUEUE;
}

ReturnCode HeaterHandler::performOperation(uint8_t) {
  try {
    // Commands are read first so that an accepted one is acted on in this same cycle. The health
    // objects run before the switching, so a health change they make now already counts in
    // handleActiveCommands.
    readCommandQueue();
    for (Heater& heater : heaters) {
      heater.health->performOperation(0);
    }
    handleActiveCommands();
  } catch (const std::out_of_range& error) {
    warningStream << "HeaterHandler::performOperation: Out of range error | " << error.what()
                  << std::endl;
  }
  return RESULT_OK;
}

// Drains the queue. A reception error or a message that is not handled ends the reading for this
// cycle, and messages behind it wait for the next one.
void HeaterHandler::readCommandQueue() {
  CommandMessage message;
  for (;;) {
    ReturnCode result = commandQueue->receiveMessage(&message);
    if (result == MessageQueueIF::QUEUE_EMPTY) {
      return;
    }
    if (result != RESULT_OK) {
      warningStream << "HeaterHandler::readCommandQueue: Message reception error" << std::endl;
      return;
    }
    if (actionHelper.handleCommand(&message) != RESULT_OK) {
      // Nothing else is taken here; the message's store element goes with it.
      message.clearCommand();
      return;
    }
  }
}

// Checks and records a request without touching the hardware, so RESULT_OK means accepted, not
// switched. The data {2, 1, 0} asks for heater 2 on without the external-control flag; bytes after
// the third are ignored.
ReturnCode HeaterHandler::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                               const uint8_t* data, size_t size) {
  if (data == nullptr || size < ACTION_LENGTH) {
    return INVALID_PARAMETERS;
  }
  if (actionId != SWITCH_HEATER) {
    return UNKNOWN_HEATER_ACTION;
  }
  const uint8_t index = data[0];
  const uint8_t action = data[1];
  const uint8_t externalControl = data[2];
  // SwitchAction::NONE has the value 2 and is refused here, since only 0 and 1 can be commanded.
  if (index >= NUMBER_OF_HEATERS || action > static_cast<uint8_t>(SwitchAction::ON)) {
    return INVALID_PARAMETERS;
  }
  Heater& heater = heaters.at(index);
  // Only switching on depends on health. A switch-off is accepted in any health state and whatever
  // the third byte holds.
  if (action == static_cast<uint8_t>(SwitchAction::ON)) {
    HealthState health = heater.health->getHealthState();
    if (forbidsSwitchingOn(health)) {
      return HasHealthIF::HEALTH_FORBIDS_SWITCHING;
    }
    if (externalControl > 1) {
      return INVALID_PARAMETERS;
    }
    // An externally controlled heater goes on only with the flag set to 1. sendSwitchCommand
    // writes 0 there, so the handler's own switches cannot turn such a heater on.
    if (health == HEALTH_EXTERNALLY_CONTROLLED && externalControl == 0) {
      return HasHealthIF::EXTERNALLY_CONTROLLED_ONLY;
    }
  }
  // One command per heater at a time: while a switch-on waits for the main line, even a switch-off
  // for that heater is refused.
  if (heater.pending) {
    return HEATER_COMMAND_PENDING;
  }
  heater.action = static_cast<SwitchAction>(action);
  heater.commander = commandedBy;
  heater.pending = true;
  return RESULT_OK;
}

void HeaterHandler::handleActiveCommands() {
  for (uint8_t index = 0; index < NUMBER_OF_HEATERS; index++) {
    Heater& heater = heaters.at(index);
    // Tested before the pending flag, so a faulty heater goes off without any command, and a
    // pending switch-on is overridden. If the line cannot be pulled low, the on flag stays set and
    // the next cycle tries again.
    if (isSwitchedOn(heater) && isFaulty(heater.health->getHealthState())) {
      heater.action = SwitchAction::OFF;
      heater.pending = true;
      raiseEvent(FAULTY_HEATER_WAS_ON, index, 0);
      handleSwitchOffCommand(index);
      continue;
    }
    if (!heater.pending) {
      continue;
    }
    if (heater.action == SwitchAction::OFF) {
      handleSwitchOffCommand(index);
    } else if (heater.action == SwitchAction::ON) {
      handleSwitchOnCommand(index);
    }
  }
}

// Runs once per cycle while the command is pending. With the main line on it switches the heater,
// with the line off it requests the line and waits, and any other answer ends the command with
// that code.
void HeaterHandler::handleSwitchOnCommand(uint8_t index) {
  Heater& heater = heaters.at(index);
  // Tested ahead of the main line's state: after the settle time the command fails even if the
  // line reads on in this very cycle.
  if (heater.waitingForMainLine && heater.mainLineCountdown.isExpired()) {
    raiseEvent(MAIN_SWITCH_TIMEOUT, 0, 0);
    errorStream << "HeaterHandler::handleSwitchOnCommand: Main switch setting on timeout"
                << std::endl;
    heater.pending = false;
    heater.waitingForMainLine = false;
    reportCompletion(heater, false, MAIN_LINE_ON_TIMEOUT);
    return;
  }
  ReturnCode mainLine = mainLineSwitcher->getSwitchState(mainLineSwitch);
  if (mainLine == SWITCH_STATE_ON) {
    // Every end of a switch-on clears both: a heater left waiting would time out at once with
    // its next command.
    heater.pending = false;
    heater.waitingForMainLine = false;
    // A heater that is already on raises only an event; the command still counts as successful.
    if (isSwitchedOn(heater)) {
      raiseEvent(SWITCH_ALREADY_ON, index, 0);
    } else {
      // On failure the on flag is left as it was, and the GPIO code goes to both the event and the
      // commander.
      ReturnCode result = gpio->pullHigh(heater.gpio);
      if (result != RESULT_OK) {
        errorStream << "HeaterHandler::handleSwitchOnCommand: Failed to pull gpio with id "
                    << static_cast<unsigned>(heater.gpio) << " high" << std::endl;
        raiseEvent(GPIO_PULL_HIGH_FAILED, result, 0);
        reportCompletion(heater, false, result);
        return;
      }
      raiseEvent(HEATER_WENT_ON, index, 0);
      setSwitchedOn(heater, true);
    }
    reportCompletion(heater, true);
    return;
  }
  if (mainLine == SWITCH_STATE_OFF) {
    // The main line is commanded once per wait. The pending flag stays set, which brings the next
    // cycle back here to look again.
    if (heater.waitingForMainLine) {
      return;
    }
    // The result is not examined; a request without effect ends in the timeout above. The wait is
    // the main line switcher's settle time, not this handler's SETTLE_TIME_MS.
    mainLineSwitcher->sendSwitchCommand(mainLineSwitch, SWITCH_STATE_ON);
    heater.mainLineCountdown.restartWithTimeout(mainLineSwitcher->getSwitchSettleTimeMs());
    heater.waitingForMainLine = true;
    return;
  }
  debugStream << "HeaterHandler::handleSwitchHandling: Failed to get state of"
              << " main line switch" << std::endl;
  heater.pending = false;
  heater.waitingForMainLine = false;
  reportCompletion(heater, false, mainLine);
}

void HeaterHandler::handleSwitchOffCommand(uint8_t index) {
  Heater& heater = heaters.at(index);
  if (isSwitchedOn(heater)) {
    ReturnCode result = gpio->pullLow(heater.gpio);
    if (result != RESULT_OK) {
      errorStream << "HeaterHandler::handleSwitchOffCommand: Failed to pull gpio with id"
                  << static_cast<unsigned>(heater.gpio) << " low" << std::endl;
      raiseEvent(GPIO_PULL_LOW_FAILED, result, 0);
      heater.pending = false;
      reportCompletion(heater, false, result);
      return;
    }
    // Must come before allHeatersOff, which counts this heater too. With heaters 1 and 4 on,
    // switching 4 off keeps the main line, and switching 1 off afterwards releases it if none is
    // waiting.
    setSwitchedOn(heater, false);
    raiseEvent(HEATER_WENT_OFF, index, 0);
    // The main line stays while another heater is on or waits for it.
    if (allHeatersOff() && !anyHeaterWaiting()) {
      mainLineSwitcher->sendSwitchCommand(mainLineSwitch, SWITCH_STATE_OFF);
    }
  } else {
    infoStream << "HeaterHandler::handleSwitchOffCommand: Switch already off" << std::endl;
    raiseEvent(SWITCH_ALREADY_OFF, index, 0);
  }
  heater.pending = false;
  reportCompletion(heater, true);
}

void HeaterHandler::reportCompletion(Heater& heater, bool success, ReturnCode result) {
  const QueueId commander = heater.commander;
  // Forgotten before any return, so a later forced switch-off, which sets no commander, cannot
  // answer an old one. Requests from sendSwitchCommand carry the own queue as sender, and a reply
  // to them would land among the commands.
  heater.commander = NO_QUEUE;
  if (commander == NO_QUEUE || commander == commandQueue->getQueueId()) {
    return;
  }
  actionHelper.reportCompletion(success, commander, SWITCH_HEATER, result);
}

bool HeaterHandler::isSwitchedOn(const Heater& heater) {
  mutex->lock(LockWaitMode::WAIT_FOREVER, 0);
  bool on = heater.switchedOn;
  mutex->unlock();
  return on;
}

void HeaterHandler::setSwitchedOn(Heater& heater, bool on) {
  mutex->lock(LockWaitMode::WAIT_FOREVER, 0);
  heater.switchedOn = on;
  mutex->unlock();
}

// Reads the flags directly under a single lock, so the answer describes all heaters at one moment.
bool HeaterHandler::allHeatersOff() {
  mutex->lock(LockWaitMode::WAIT_FOREVER, 0);
  bool allOff = true;
  for (const Heater& heater : heaters) {
    allOff = allOff && !heater.switchedOn;
  }
  mutex->unlock();
  return allOff;
}

// Needs no lock, because the waiting flag is set and read only within the handler's own cycle.
bool HeaterHandler::anyHeaterWaiting() const {
  for (const Heater& heater : heaters) {
    if (heater.waitingForMainLine) {
      return true;
    }
  }
  return false;
}

ReturnCode HeaterHandler::sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) {
  if (onOff != SWITCH_STATE_ON && onOff != SWITCH_STATE_OFF) {
    errorStream << "HeaterHandler::sendSwitchCommand: Invalid switch request" << std::endl;
    return RESULT_FAILED;
  }
  if (switchNr >= NUMBER_OF_HEATERS || ipcStore == nullptr) {
    return RESULT_FAILED;
  }
  // The same layout executeActionCommand reads: switching number 3 on gives {3, 1, 0}.
  const uint8_t bytes[ACTION_LENGTH] = {switchNr, onOff == SWITCH_STATE_ON ? uint8_t{1} : uint8_t{0},
                                        0};
  auto [stored, element] = StorageAccessor::reserve(ipcStore, sizeof(bytes));
  if (stored != RESULT_OK) {
    return stored;
  }
  std::copy(std::begin(bytes), std::end(bytes), element.getWritablePointer());
  CommandMessage message;
  ActionMessage::setCommand(&message, SWITCH_HEATER, element.getId());
  // The own queue is both receiver and sender, which lets reportCompletion recognise the request
  // later. Success means queued; the switching follows in a later step of the handler.
  ReturnCode result =
      commandQueue->sendFrom(commandQueue->getQueueId(), &message, commandQueue->getQueueId());
  if (result != RESULT_OK) {
    // The element is freed when the accessor goes.
    debugStream << "HeaterHandler::sendSwitchCommand: Failed to send switch"
                << "message" << std::endl;
    return result;
  }
  // The message now refers to the element, so the accessor must no longer free it.
  element.handOver();
  return RESULT_OK;
}

ReturnCode HeaterHandler::getSwitchState(uint8_t switchNr) {
  if (switchNr >= NUMBER_OF_HEATERS) {
    return RESULT_FAILED;
  }
  // With the main line off, a heater reads as off whatever its flag says. If the line's state is
  // anything else, an error code included, the flag decides.
  if (mainLineSwitcher->getSwitchState(mainLineSwitch) == SWITCH_STATE_OFF) {
    return SWITCH_STATE_OFF;
  }
  return isSwitchedOn(heaters[switchNr]) ? SWITCH_STATE_ON : SWITCH_STATE_OFF;
}
