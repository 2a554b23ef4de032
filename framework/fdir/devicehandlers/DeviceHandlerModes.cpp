// Modes, transitions, power switches and health of the device handler base.
#include "framework/core/timemanager/SystemClock.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/fdir/failure/ObservedEvents.h"

namespace {
uint32_t uptimeMs() {
  uint32_t ms = 0;
  SystemClock::readTimeoutUptimeMs(ms);
  return ms;
}
}  // namespace

bool DeviceHandlerBase::isTransitional(Mode m) const {
  return (m & (POWER_TRANSITION_BIT | DEVICE_TRANSITION_BIT)) != 0;
}

uint32_t DeviceHandlerBase::msSinceTransitionStart() const {
  // Unsigned subtraction stays right when the millisecond counter wraps: a start at 0xFFFFFFF0 and
  // a reading of 0x10 give 0x20, which is 32 ms.
  return static_cast<uint32_t>(uptimeMs() - transitionStartMs);
}

HealthState DeviceHandlerBase::getHealthState() { return healthHelper.getHealth(); }

ReturnCode DeviceHandlerBase::setHealthState(HealthState health) {
  healthHelper.applyHealth(health);
  return RESULT_OK;
}

void DeviceHandlerBase::handOverToExternalControl() {
  healthHelper.applyHealth(HEALTH_EXTERNALLY_CONTROLLED);
}

void DeviceHandlerBase::announceModeInfo(bool recursive) {
  (void)recursive;
  relayEvent(MODE_INFO, mode, submode);
}

ReturnCode DeviceHandlerBase::checkModeCombination(Mode newMode, Submode newSubmode) {
  // Relies on the numeric order of the modes, with MODE_RAW as the highest one that can be
  // commanded. Only submode 0 is accepted with any of them.
  if (newMode > MODE_RAW) {
    return MODE_INVALID;
  }
  return newSubmode == 0 ? RESULT_OK : SUBMODE_INVALID;
}

// Decides whether a mode command may start and changes no mode itself. The tests run from the
// general to the particular: initialisation, a transition in progress, the current mode,
// temperature, and last the mode and submode pair. msToReach is left unwritten.
ReturnCode DeviceHandlerBase::validateModeCommand(Mode commandedMode, Submode commandedSubmode,
                                                  uint32_t* msToReach) {
  (void)msToReach;
  if (!initialized) {
    return initializationResult;
  }
  if (isTransitional(mode)) {
    return MODE_BUSY_IN_TRANSITION;
  }
  // From MODE_STUCK_ON the only way out by command is another attempt to switch off.
  if (mode == MODE_STUCK_ON && commandedMode != MODE_OFF) {
    return MODE_TRANSITION_REFUSED;
  }
  // Normal mode has to be reached through MODE_ON, which brings up the power and runs the start-up
  // first.
  if (mode == MODE_OFF && commandedMode == MODE_NORMAL) {
    return MODE_TRANSITION_REFUSED;
  }
  // Only the step from off to on depends on temperature. It is refused unless the thermal state is
  // one of the two operational ones or the heater request is set to be ignored.
  if (mode == MODE_OFF && commandedMode == MODE_ON && thermalSet != nullptr) {
    PoolReadHelper guard(thermalSet, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
    // An unreadable set skips the test.
    if (guard.getReadResult() == RESULT_OK) {
      const int8_t state = thermalSet->thermalState.value;
      if (thermalSet->heaterRequest.value != DeviceHandlerThermalSet::HEATER_REQUEST_IGNORED &&
          state != DeviceHandlerThermalSet::STATE_OPERATIONAL &&
          state != DeviceHandlerThermalSet::STATE_OPERATIONAL_HEATING) {
        // The cast widens with the sign, so a state of -1 appears in the event as 0xFFFFFFFF.
        relayEvent(observedevents::TEMP_NOT_IN_OP_RANGE, static_cast<uint32_t>(state), 0);
        return TEMPERATURE_OUT_OF_OPERATING_RANGE;
      }
    }
  }
  return checkModeCombination(commandedMode, commandedSubmode);
}

void DeviceHandlerBase::startDeviceTransition(Mode target, Submode newSubmode) {
  relayEvent(CHANGING_MODE, target, newSubmode);
  // The timeout and the source are taken from the current mode and submode, so this must precede
  // applyMode, which overwrites both. The source is where doStateMachine returns if the transition
  // times out.
  childTransitionTimeoutMs = getTransitionTimeoutMs(mode, target);
  transitionSourceMode = mode;
  transitionSourceSubmode = submode;
  childTransitionFailure = TRANSITION_TIMED_OUT;
  // Setting the bit on the target gives the transitional mode: MODE_NORMAL (2) becomes
  // TRANSITION_TO_NORMAL (0x22). doTransitionStep removes the bit again to find the target.
  applyMode(target | DEVICE_TRANSITION_BIT, newSubmode);
}

void DeviceHandlerBase::beginModeTransition(Mode commandedMode, Submode commandedSubmode) {
  switch (commandedMode) {
    case MODE_OFF:
      if (mode == MODE_OFF) {
        // The switches are commanded off again.
        relayEvent(CHANGING_MODE, MODE_OFF, commandedSubmode);
        applyMode(MODE_SWITCHING_OFF, commandedSubmode);
        return;
      }
      childTransitionTimeoutMs = getTransitionTimeoutMs(mode, MODE_SWITCHING_OFF);
      // Here the source is not the mode being left but the one to fall back to. A shutdown that
      // times out therefore goes on to switch the power off and does not return to the old mode.
      transitionSourceMode = MODE_SWITCHING_OFF;
      transitionSourceSubmode = commandedSubmode;
      childTransitionFailure = TRANSITION_TIMED_OUT;
      applyMode(MODE_SHUTTING_DOWN, commandedSubmode);
      relayEvent(CHANGING_MODE, MODE_OFF, commandedSubmode);
      return;
    case MODE_ON:
      if (mode == MODE_OFF) {
        // A start-up that times out falls back to switching the power off again.
        transitionSourceMode = MODE_SWITCHING_OFF;
        transitionSourceSubmode = 0;
        applyMode(MODE_SWITCHING_ON, commandedSubmode);
        // This timeout is not used while the power comes up, where the switch settle time applies.
        // It counts from the entry into MODE_STARTING_UP, as applyMode restarts the clock there.
        childTransitionTimeoutMs = getTransitionTimeoutMs(MODE_STARTING_UP, MODE_ON);
        relayEvent(CHANGING_MODE, MODE_ON, commandedSubmode);
        requestHeaters(DeviceHandlerThermalSet::HEATER_REQUEST_OPERATIONAL, false);
        return;
      }
      startDeviceTransition(MODE_ON, commandedSubmode);
      return;
    case MODE_NORMAL:
      if (mode == MODE_OFF) {
        sendCommandReply(MODE_TRANSITION_REFUSED);
        return;
      }
      startDeviceTransition(MODE_NORMAL, commandedSubmode);
      return;
    case MODE_RAW:
      // Kept as it is: raw mode is reached from off at once, without power.
      if (mode == MODE_OFF) {
        applyMode(MODE_RAW, commandedSubmode);
        return;
      }
      startDeviceTransition(MODE_RAW, commandedSubmode);
      return;
    default:
      return;
  }
}

// Keeps the submode, so the one commanded at the start is carried through the intermediate modes.
void DeviceHandlerBase::applyMode(Mode newMode) { applyMode(newMode, submode); }

// The one place in this code where the mode and submode are set, and so where the side effects of
// a change belong. It runs for each intermediate mode too, so reply datasets are also invalidated
// during transitions.
void DeviceHandlerBase::applyMode(Mode newMode, Submode newSubmode) {
  submode = newSubmode;
  mode = newMode;
  onModeChanged();
  invalidateReplyDatasets();
  if (newMode == MODE_OFF) {
    endExecutingCommands();
  }
  // Intermediate modes are not reported; the mode helper and the mode event see only the mode in
  // which the transition ends.
  if (!isTransitional(newMode)) {
    modeHelper.reportModeReached(newMode, newSubmode);
    announceModeInfo(false);
  }
  // Restarted on each change, so a timeout measures the time in the current mode and not the whole
  // way to the target.
  transitionStartMs = uptimeMs();
  if (newMode == MODE_OFF) {
    requestHeaters(DeviceHandlerThermalSet::HEATER_REQUEST_NON_OPERATIONAL, true);
  }
}

// A request the device set to be ignored stays as it is.
void DeviceHandlerBase::requestHeaters(uint8_t request, bool markValid) {
  if (thermalSet == nullptr) {
    return;
  }
  // An unreadable set leaves the heater request unchanged, and the mode change goes on regardless.
  PoolReadHelper guard(thermalSet, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  if (guard.getReadResult() != RESULT_OK ||
      thermalSet->heaterRequest.value == DeviceHandlerThermalSet::HEATER_REQUEST_IGNORED) {
    return;
  }
  thermalSet->heaterRequest.value = request;
  if (markValid) {
    thermalSet->heaterRequest.setDataValid(true);
  }
}

// Entering off ends every command without an answer and disarms the non-periodic replies;
// periodic ones keep their state.
void DeviceHandlerBase::endExecutingCommands() {
  // A raw command not yet answered still holds its store element.
  releaseRawCommand();
  for (auto& [id, command] : deviceCommandMap) {
    command.executing = false;
  }
  for (auto& [id, reply] : deviceReplyMap) {
    if (reply.periodic) {
      continue;
    }
    // A reply with a countdown is disarmed by expiring it, one without by clearing its state and
    // setting its count to 0.
    if (reply.countdown != nullptr) {
      reply.countdown->forceExpiry();
      setReplyAwaited(reply, false);
    } else {
      setReplyState(reply, false, 0);
    }
    // The end iterator again means no command, so the reply no longer points to a command that was
    // just ended.
    reply.linkedCommand = deviceCommandMap.end();
  }
}

// The invalid state is committed, so that readers in other tasks see it at once.
void DeviceHandlerBase::invalidateReplyDatasets() {
  for (auto& [id, reply] : deviceReplyMap) {
    if (reply.replyDataset != nullptr) {
      invalidateDataset(*reply.replyDataset);
    }
  }
}

ReturnCode DeviceHandlerBase::invalidateDataset(LocalPoolDataSetBase& set) {
  PoolReadHelper guard(&set, LockWaitMode::WAIT_TIMEOUT, DATASET_LOCK_TIMEOUT_MS);
  // A set that cannot be read keeps its validity, and the caller gets the reason.
  if (guard.getReadResult() != RESULT_OK) {
    return guard.getReadResult();
  }
  set.setDataValid(false, true);
  return RESULT_OK;
}

// Advances the mode once per COM_STEP_OPERATION. With the default transition step, switching off
// passes through shutting down, switching off, waiting for power off and power off done before
// MODE_OFF. Normal, raw and stuck on have nothing to do here and stay until a command or another
// call changes them.
void DeviceHandlerBase::doStateMachine() {
  switch (mode) {
    case MODE_OFF:
      offModeHook();
      return;
    case MODE_ON:
      onModeHook();
      return;
    case MODE_NORMAL:
    case MODE_RAW:
    case MODE_STUCK_ON:
      return;
    case MODE_SWITCHING_OFF:
      commandSwitches(PowerSwitchIF::SWITCH_STATE_OFF);
      applyMode(MODE_WAIT_POWER_OFF);
      return;
    case MODE_SWITCHING_ON:
      commandSwitches(PowerSwitchIF::SWITCH_STATE_ON);
      applyMode(MODE_WAIT_POWER_ON);
      return;
    case MODE_WAIT_POWER_OFF: {
      // Without a power switcher there is nothing to wait for and no settle time to ask for.
      if (powerSwitcher == nullptr) {
        applyMode(MODE_OFF);
        return;
      }
      // The switches are read only before the settle time is over. With 1000 ms, a call at 999 ms
      // still reads them, while one at 1000 ms reports the timeout and enters MODE_STUCK_ON.
      if (msSinceTransitionStart() < powerSwitcher->getSwitchSettleTimeMs()) {
        ReturnCode state = getStateOfSwitches();
        if (state == NO_POWER_SWITCH || state == PowerSwitchIF::SWITCH_STATE_OFF) {
          applyMode(MODE_POWER_OFF_DONE);
        }
        return;
      }
      relayEvent(MODE_TRANSITION_FAILED, PowerSwitchIF::SWITCH_STATE_TIMEOUT, 0);
      applyMode(MODE_STUCK_ON);
      return;
    }
    case MODE_WAIT_POWER_ON: {
      // The null test must come first, since the settle time is read through the pointer. Without
      // a switcher getStateOfSwitches answers NO_POWER_SWITCH, so start-up begins at once.
      if (powerSwitcher == nullptr ||
          msSinceTransitionStart() < powerSwitcher->getSwitchSettleTimeMs()) {
        ReturnCode state = getStateOfSwitches();
        if (state == NO_POWER_SWITCH || state == PowerSwitchIF::SWITCH_STATE_ON) {
          childTransitionFailure = TRANSITION_TIMED_OUT;
          applyMode(MODE_STARTING_UP);
          // Runs the first start-up step in the same cycle, without waiting for the next call.
          runTransitionStep();
        }
        return;
      }
      relayEvent(MODE_TRANSITION_FAILED, PowerSwitchIF::SWITCH_STATE_TIMEOUT, 0);
      // Power that did not come up in time is commanded off again, so the handler does not stay
      // half switched on.
      applyMode(MODE_SWITCHING_OFF);
      return;
    }
    case MODE_POWER_OFF_DONE:
      applyMode(MODE_OFF, 0);
      return;
    case TRANSITION_TO_ON:
    case TRANSITION_TO_NORMAL:
    case TRANSITION_TO_RAW:
    case MODE_STARTING_UP:
    case MODE_SHUTTING_DOWN: {
      Mode before = mode;
      runTransitionStep();
      // A step that changed the mode has succeeded and restarted the clock, so only an unchanged
      // mode can time out. The step runs before the test, which gives it a last chance in the
      // cycle where the time runs out.
      if (mode == before && msSinceTransitionStart() >= childTransitionTimeoutMs) {
        relayEvent(MODE_TRANSITION_FAILED, childTransitionFailure, 0);
        applyMode(transitionSourceMode, transitionSourceSubmode);
      }
      return;
    }
    // A mode with no case of its own is reported and left by switching the power off.
    default:
      relayEvent(OBJECT_IN_INVALID_MODE, mode, submode);
      applyMode(MODE_SWITCHING_OFF, 0);
      return;
  }
}

void DeviceHandlerBase::runTransitionStep() {
  if (mode == MODE_STARTING_UP) {
    doStartUp();
  } else if (mode == MODE_SHUTTING_DOWN) {
    doShutDownStep();
  } else if ((mode & DEVICE_TRANSITION_BIT) != 0) {
    doTransitionStep(transitionSourceMode, transitionSourceSubmode);
  }
}

void DeviceHandlerBase::doTransitionStep(Mode modeFrom, Submode subModeFrom) {
  (void)modeFrom;
  (void)subModeFrom;
  Mode next;
  // The first two need their own targets because stripping the bits would not give one:
  // MODE_STARTING_UP (0x25) would become 5. The others do reduce to their target, as 0x23 becomes
  // 3, MODE_RAW.
  if (mode == MODE_STARTING_UP) {
    next = TRANSITION_TO_ON;
  } else if (mode == MODE_SHUTTING_DOWN) {
    next = MODE_SWITCHING_OFF;
  } else {
    next = mode & ~(POWER_TRANSITION_BIT | DEVICE_TRANSITION_BIT);
  }
  applyMode(next);
}

ReturnCode DeviceHandlerBase::listPowerSwitches(const uint8_t** switches,
                                                uint8_t* numberOfSwitches) {
  (void)switches;
  (void)numberOfSwitches;
  // With no switches listed, commandSwitches sends nothing and both power waits are over at their
  // first check.
  return NO_POWER_SWITCH;
}

void DeviceHandlerBase::commandSwitches(ReturnCode onOff) {
  if (powerSwitcher == nullptr) {
    return;
  }
  const uint8_t* switches = nullptr;
  uint8_t count = 0;
  if (listPowerSwitches(&switches, &count) != RESULT_OK || switches == nullptr) {
    return;
  }
  // Counts down to 1 and indexes with i - 1, so the unsigned counter never goes below zero. The
  // last switch in the list is commanded first.
  for (uint8_t i = count; i > 0; i--) {
    powerSwitcher->sendSwitchCommand(switches[i - 1], onOff);
  }
}

// Any answer other than off counts as on, an unknown switch number included: kept as it is.
ReturnCode DeviceHandlerBase::getStateOfSwitches() {
  if (powerSwitcher == nullptr) {
    return NO_POWER_SWITCH;
  }
  const uint8_t* switches = nullptr;
  uint8_t count = 0;
  if (listPowerSwitches(&switches, &count) != RESULT_OK || switches == nullptr || count == 0) {
    return NO_POWER_SWITCH;
  }
  for (uint8_t i = count; i > 0; i--) {
    // A single switch that is off decides for the whole list: on, off, on gives SWITCH_STATE_OFF.
    if (powerSwitcher->getSwitchState(switches[i - 1]) == PowerSwitchIF::SWITCH_STATE_OFF) {
      return PowerSwitchIF::SWITCH_STATE_OFF;
    }
  }
  return PowerSwitchIF::SWITCH_STATE_ON;
}

void DeviceHandlerBase::checkPowerSwitchState() {
  if (mode != MODE_ON && mode != MODE_NORMAL) {
    switchOffWasReported = false;
    return;
  }
  // The flag limits the event to one for each stay in on or normal, though this check runs every
  // cycle. Finding the handler in another mode arms it again.
  if (!switchOffWasReported && getStateOfSwitches() == PowerSwitchIF::SWITCH_STATE_OFF) {
    relayEvent(observedevents::SWITCH_WENT_OFF, 0, 0);
    switchOffWasReported = true;
  }
}

ReturnCode DeviceHandlerBase::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                         LocalDataPoolManager& manager) {
  (void)manager;
  // The map receives the addresses of member entries, so the handler has to outlive its use of
  // them. Without a thermal set nothing is added, and the result is still RESULT_OK.
  if (thermalSet != nullptr) {
    // Entries the handler made already stay.
    localDataPoolMap.emplace(thermalSet->thermalStatePoolId, &thermalStateEntry);
    localDataPoolMap.emplace(thermalSet->heaterRequestPoolId, &heaterRequestEntry);
  }
  return RESULT_OK;
}
