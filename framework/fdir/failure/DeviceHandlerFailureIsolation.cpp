#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "framework/fdir/failure/ObservedEvents.h"
#include "framework/fdir/modes/HasModesIF.h"

using namespace observedevents;

ObjectId DeviceHandlerFailureIsolation::powerConfirmationId = NO_OBJECT;

DeviceHandlerFailureIsolation::DeviceHandlerFailureIsolation(ObjectId owner, ObjectId parent)
    : FailureIsolationBase(owner, parent, EVENT_QUEUE_DEPTH, PARAMETER_DOMAIN_BASE),
      strangeReplyCounter(10, 10000, takeDomain()),
      missedReplyCounter(5, 10000, takeDomain()),
      recoveryCounter(1, 180000, takeDomain()) {}

ReturnCode DeviceHandlerFailureIsolation::initialize() {
  ReturnCode result = FailureIsolationBase::initialize();
  if (result != RESULT_OK) {
    errorStream << "DeviceHandlerFailureIsolation::initialize: Could not initialize "
                   "FailureIsolationBase."
                << std::endl;
    return result;
  }
  auto* power = ObjectManager::singleton()->findObjectAs<ConfirmsFailuresIF>(powerConfirmationId);
  if (power != nullptr) {
    powerConfirmationQueue = power->getFailureQueueId();
  }
  ownerModes = ObjectManager::singleton()->findObjectAs<HasModesIF>(ownerId);
  return RESULT_OK;
}

void DeviceHandlerFailureIsolation::raiseEvent(Event event, uint32_t parameter1,
                                               uint32_t parameter2) {
  if (fdirState != FDIR_IDLE && event::getSeverity(event) != SEVERITY_INFO) {
    return;
  }
  FailureIsolationBase::raiseEvent(event, parameter1, parameter2);
}

// A reaction's health change comes back as HEALTH_INFO through the owner into raiseEvent
// before fdirState is assigned: it is reported then and judged without effect (HEALTH_INFO
// takes no reaction, and a recovery's or give-up's health is not HEALTH_OK).
ReturnCode DeviceHandlerFailureIsolation::onOwnerEvent(EventMessage* event) {
  if (isFdirInActionOrAreWeFaulty(event)) {
    return RESULT_OK;
  }
  return judgeEvent(event);
}

ReturnCode DeviceHandlerFailureIsolation::judgeEvent(EventMessage* event) {
  const Event reason = event->readEvent();
  switch (reason) {
    case DeviceHandlerIF::DEVICE_BUILDING_COMMAND_FAILED:
    case DeviceHandlerIF::DEVICE_READING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_INTERPRETING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_UNKNOWN_REPLY:
    case DeviceHandlerIF::DEVICE_UNREQUESTED_REPLY:
      if (strangeReplyCounter.addFailures(1)) {
        react(reason);
      }
      return RESULT_OK;
    case DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED:
    case DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_MISSED_REPLY:
      // Sent to the parent: its answer decides. Not sent: counted here.
      if (ReturnCode sent = askParentToConfirm(event); sent != RESULT_OK) {
        if (sent == MessageQueueIF::QUEUE_FULL) {
          refusedQueries++;
        }
        countMissedReply(event);
      }
      return RESULT_OK;
    case FUSE_WENT_OFF:
    case POWER_ABOVE_HIGH_LIMIT:
    case COMPONENT_TEMP_LOW:
    case COMPONENT_TEMP_HIGH:
    case COMPONENT_TEMP_OOL_LOW:
    case COMPONENT_TEMP_OOL_HIGH:
      setOwnerFaulty(reason);
      return RESULT_OK;
    case POWER_BELOW_LOW_LIMIT:
    case HasModesIF::MODE_TRANSITION_FAILED:
    case HasModesIF::OBJECT_IN_INVALID_MODE:
    case DeviceHandlerIF::DEVICE_WANTS_HARD_REBOOT:
      react(reason);
      return RESULT_OK;
    case SWITCH_WENT_OFF:
      if (askToConfirmSwitchOff(event) == RESULT_OK) {
        changeFdirState(FDIR_SWITCH_OFF_SUSPECTED);
      }
      return RESULT_OK;
    case DeviceHandlerIF::INVALID_DEVICE_COMMAND:
    case TEMP_NOT_IN_OP_RANGE:
    case DeviceHandlerIF::GET_DATA_FAILED:
    case DeviceHandlerIF::STORE_DATA_FAILED:
    case HasModesIF::CHANGING_MODE:
    case HasModesIF::MODE_INFO:
    case HasHealthIF::HEALTH_INFO:
      return RESULT_OK;
    default:
      return RESULT_FAILED;
  }
}

void DeviceHandlerFailureIsolation::countMissedReply(EventMessage* event) {
  if (missedReplyCounter.addFailures(1)) {
    react(event->readEvent());
  }
}

void DeviceHandlerFailureIsolation::react(Event reason) { startRecoveryOrGiveUp(reason); }

ReturnCode DeviceHandlerFailureIsolation::askToConfirmSwitchOff(EventMessage* event) {
  if (powerConfirmationQueue == NO_QUEUE) {
    return RESULT_FAILED;
  }
  return askParentToConfirm(event, powerConfirmationQueue);
}

void DeviceHandlerFailureIsolation::onFaultConfirmed(EventMessage* event) {
  switch (event->readEvent()) {
    case DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED:
    case DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED:
    case DeviceHandlerIF::DEVICE_MISSED_REPLY:
      countMissedReply(event);
      break;
    case SWITCH_WENT_OFF:
      react(event->readEvent());
      break;
    default:
      break;
  }
}

// A failure the parent takes is not counted.
void DeviceHandlerFailureIsolation::onParentTookFault(EventMessage* event) { (void)event; }

// One uptime read per cycle for the three counters.
void DeviceHandlerFailureIsolation::ageFaultCounters() {
  const uint32_t nowMs = UptimeCountdown::now();
  strangeReplyCounter.ageCountAt(nowMs);
  missedReplyCounter.ageCountAt(nowMs);
  recoveryCounter.ageCountAt(nowMs);
}

// The recovery count stays: it ages by one per window, so a second recovery within it turns
// the device off instead.
void DeviceHandlerFailureIsolation::resetFaultCounters() {
  strangeReplyCounter.clear();
  missedReplyCounter.clear();
}

ReturnCode DeviceHandlerFailureIsolation::fetchParameter(uint8_t domainId, uint8_t uniqueId,
                                                         ParameterWrapper* parameterWrapper,
                                                         const ParameterWrapper* newValues,
                                                         uint16_t startAtIndex) {
  for (FaultCounter* counter : {&strangeReplyCounter, &missedReplyCounter, &recoveryCounter}) {
    ReturnCode result =
        counter->fetchParameter(domainId, uniqueId, parameterWrapper, newValues, startAtIndex);
    if (result != PARAMETER_DOMAIN_UNKNOWN) {
      return result;
    }
  }
  return PARAMETER_DOMAIN_UNKNOWN;
}

void DeviceHandlerFailureIsolation::changeFdirState(FdirState newState) {
  sendEventToManager(FDIR_CHANGED_STATE, newState, fdirState);
  fdirState = newState;
}

void DeviceHandlerFailureIsolation::setOwnerFaulty(Event reason) {
  sendEventToManager(FDIR_TURNS_OFF_DEVICE, event::getEventId(reason), 0);
  setOwnerHealth(HEALTH_FAULTY);
  changeFdirState(FDIR_DEVICE_FAULTY);
  startOwnRecovery(false);
}

void DeviceHandlerFailureIsolation::startRecoveryOrGiveUp(Event reason) {
  resetFaultCounters();
  if (!recoveryCounter.addFailures(1)) {
    sendEventToManager(FDIR_STARTS_RECOVERY, event::getEventId(reason), 0);
    setOwnerHealth(HEALTH_RECOVERY_NEEDED);
    changeFdirState(FDIR_RECOVERING);
    startOwnRecovery(true);
    return;
  }
  setOwnerFaulty(reason);
}

// ------------------------------------------------------------------------ recovery without parent

// Only for an owner with modes: switching is the whole of such a recovery.
void DeviceHandlerFailureIsolation::startOwnRecovery(bool switchOnAgain) {
  if (parentId != NO_OBJECT || ownerModes == nullptr || !switchesOwnerWithoutParent()) {
    return;
  }
  ownRecovery = OwnRecovery::PENDING;
  ownRecoverySwitchesOn = switchOnAgain;
}

void DeviceHandlerFailureIsolation::performCycleHook() {
  if (ownRecovery != OwnRecovery::IDLE && ownerModes != nullptr) {
    stepOwnRecovery();
  }
}

// False while the owner is in a transition: the steps wait for its end.
bool DeviceHandlerFailureIsolation::ownerMode(Mode* mode, Submode* submode) {
  ownerModes->getModeAndSubmode(mode, submode);
  return (*mode & (DeviceHandlerIF::POWER_TRANSITION_BIT | DeviceHandlerIF::DEVICE_TRANSITION_BIT)) ==
         0;
}

// As the start after task creation does: directly, in the owner's own task, so that no
// commander is answered and the owner is not handed over to external control. A mode the
// owner refuses is not commanded.
void DeviceHandlerFailureIsolation::commandOwner(Mode mode, Submode submode) {
  uint32_t msToReach = 0;
  if (ownerModes->validateModeCommand(mode, submode, &msToReach) == RESULT_OK) {
    ownerModes->beginModeTransition(mode, submode);
  }
}

void DeviceHandlerFailureIsolation::stepOwnRecovery() {
  Mode mode = 0;
  Submode submode = 0;
  if (!ownerMode(&mode, &submode)) {
    return;
  }
  switch (ownRecovery) {
    case OwnRecovery::PENDING:
      ownRecoveryMode = mode;
      ownRecoverySubmode = submode;
      if (mode != HasModesIF::MODE_OFF) {
        commandOwner(HasModesIF::MODE_OFF, 0);
      }
      ownRecovery = OwnRecovery::WAIT_OFF;
      break;
    case OwnRecovery::WAIT_OFF:
      // Off, or a mode the owner could not leave (stuck on): the off time runs either way.
      if (!ownRecoverySwitchesOn) {
        ownRecovery = OwnRecovery::IDLE;
        break;
      }
      ownRecoveryOffTime.restart();
      ownRecovery = OwnRecovery::OFF_TIME;
      break;
    case OwnRecovery::OFF_TIME:
      if (!ownRecoveryOffTime.isExpired()) {
        break;
      }
      // The ground may have decided meanwhile; only the health this object set is reset.
      if (owner != nullptr && owner->getHealthState() == HEALTH_RECOVERY_NEEDED) {
        setOwnerHealth(HEALTH_OK);
      }
      ownRecovery = OwnRecovery::IDLE;
      if (mode == HasModesIF::MODE_OFF &&
          ownRecoveryMode != HasModesIF::MODE_OFF && ownRecoveryMode != HasModesIF::MODE_STUCK_ON) {
        commandOwner(ownRecoveryMode == HasModesIF::MODE_RAW ? HasModesIF::MODE_RAW
                                                             : HasModesIF::MODE_ON,
                     0);
        ownRecovery = OwnRecovery::WAIT_ON;
      }
      break;
    case OwnRecovery::WAIT_ON:
      // MODE_NORMAL is reached through MODE_ON; a handler that goes on by itself is there.
      if (mode == HasModesIF::MODE_ON && ownRecoveryMode == HasModesIF::MODE_NORMAL) {
        commandOwner(HasModesIF::MODE_NORMAL, ownRecoverySubmode);
      }
      ownRecovery = OwnRecovery::IDLE;
      break;
    case OwnRecovery::IDLE:
      break;
  }
}

bool DeviceHandlerFailureIsolation::isFdirInActionOrAreWeFaulty(EventMessage* event) {
  const Event which = event->readEvent();
  if (fdirState != FDIR_IDLE) {
    if (which == HasHealthIF::HEALTH_INFO && event->readParameter1() == HEALTH_OK) {
      changeFdirState(FDIR_IDLE);
    }
    if (which == HasModesIF::MODE_INFO && fdirState != FDIR_RECOVERING) {
      changeFdirState(FDIR_IDLE);
    }
    return true;
  }
  if (owner == nullptr) {
    errorStream << "DeviceHandlerFailureIsolation::"
                << "isFdirInActionOrAreWeFaulty: Owner not set!" << std::endl;
    return false;
  }
  HealthState health = owner->getHealthState();
  return health == HEALTH_FAULTY || health == HEALTH_FAULTY_PERMANENTLY;
}
