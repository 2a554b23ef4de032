/*
 * Steps the payload PCDU from unpowered to a measured and monitored state and back, one small step
 * per call. Two shared fields carry the progress: state for the supply and the SSR, adcState for
 * the converter. Start-up must reach PL_PCDU_POWERED before the step to MODE_NORMAL can close the
 * SSR, set up the ADC and start the readings. checkModeCombination works out which modules a
 * command toggles, and handleModuleSwitching later drives just those lines. Each channel reading
 * is stored in the data set first and then judged against the limits, and transitionBackToOff
 * undoes everything from any stage.
 */
#include "mission/power/PayloadPcduHandler.h"

#include <iomanip>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/devices/max1227.h"

using namespace plpcdu;

namespace {

// One row of the module chain. The line is a pointer to member, so the table stays a compile-time
// constant and is resolved against each handler's own Lines.
struct Module {
  NormalSubmodeBits bit;
  GpioId Lines::*line;
  const char* name;
};
// Chain order.
constexpr Module MODULES[] = {
    {DRO_ON, &Lines::dro, "DRO"}, {X8_ON, &Lines::x8, "X8"},    {TX_ON, &Lines::tx, "TX"},
    {MPA_ON, &Lines::mpa, "MPA"}, {HPA_ON, &Lines::hpa, "HPA"},
};

// The enumerators are bit positions, and bit() turns one into the mask tested here.
bool has(Submode s, NormalSubmodeBits b) { return (s & bit(b)) != 0; }

// Whether `cur` holds every module before `b` in the chain, the SSR included.
bool predecessorsOn(Submode cur, NormalSubmodeBits b) {
  // Counting up works because the enumerators follow the chain. For DRO_ON only the SSR bit is
  // tested, while HPA_ON needs SSR, DRO, X8, TX and MPA. For the SSR itself the loop is empty and
  // the answer is true.
  for (uint8_t i = SOLID_STATE_RELAYS_ADC_ON; i < b; i++) {
    if (!has(cur, static_cast<NormalSubmodeBits>(i))) return false;
  }
  return true;
}

}  // namespace

// pwrSwitcher may be null here. It is kept in givenSwitcher so that initialize() can tell whether
// the power state machine still needs the base's switcher.
PayloadPcduHandler::PayloadPcduHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie,
                                       GpioIF* gpioIF, SdCardMountedIF* sdcMan,
                                       PowerSwitchIF* pwrSwitcher, uint8_t switchA,
                                       uint8_t switchB, bool periodicPrintout,
                                       plpcdu::Lines lines)
    : DeviceHandlerBase(objectId, comIF, cookie, nullptr, 20),
      gpioIF(gpioIF),
      givenSwitcher(pwrSwitcher),
      sdcMan(sdcMan),
      lines(lines),
      pwrStateMachine(switchA, switchB, pwrSwitcher, POWER_TIMEOUT_MS),
      periodicPrintout(periodicPrintout) {}

// The base is initialized first, because powerSwitcher is read from it right after. A missing GPIO
// interface is reported but does not change the result, so the handler still runs with pull()
// doing nothing.
ReturnCode PayloadPcduHandler::initialize() {
  ReturnCode result = DeviceHandlerBase::initialize();
  if (givenSwitcher == nullptr) {
    // The switcher of every handler; without one the power state machine times out.
    pwrStateMachine.setPowerSwitcher(powerSwitcher);
  }
  if (gpioIF == nullptr) {
    errorStream << "PayloadPcduHandler::initialize: Invalid GPIO interface, lines stay unset"
                << std::endl;
  }
  return result;
}

void PayloadPcduHandler::pull(GpioId line, bool high) {
  if (gpioIF == nullptr) {
    return;
  }
  if (high) {
    gpioIF->pullHigh(line);
  } else {
    gpioIF->pullLow(line);
  }
}

// Called repeatedly while the channels come up; each call advances the power state machine by one
// step. An unexpected state is only reported, and the start-up goes on.
void PayloadPcduHandler::doStartUp() {
  // The literal check of the unit's state (the value 2 is never entered).
  if (state != 0 && state != 2) {
    errorStream << "PayloadPcduHandler::doStartUp: Invalid state" << std::endl;
  }
  // Start only from IDLE: a restart on each call would throw away the progress of the running
  // sequence.
  if (pwrStateMachine.getState() == PowerStateMachineState::IDLE) {
    pwrStateMachine.start(MODE_ON, pwrSubmode);
  }
  PowerStateMachineOpCode opCode = pwrStateMachine.performStep();
  if (opCode == PowerStateMachineOpCode::TIMED_OUT) {
    // As the base's own power waits: a failure, and the channels are switched off again.
    relayEvent(MODE_TRANSITION_FAILED, PowerSwitchIF::SWITCH_STATE_TIMEOUT, 0);
    pwrStateMachine.start(MODE_OFF, 0);
    pwrStateMachine.performStep();
    pwrStateMachine.reset();
    state = PL_PCDU_OFF;
    applyMode(MODE_OFF, 0);
    return;
  }
  if (opCode != PowerStateMachineOpCode::ON_REACHED) {
    return;
  }
  // Back to IDLE, so that the next shutdown can start its own sequence. Clearing goToOffLinesLow
  // arms that shutdown to pull the lines low once.
  pwrStateMachine.reset();
  goToOffLinesLow = false;
  state = PL_PCDU_POWERED;
  applyMode(TRANSITION_TO_ON, submode);
}

// Switches the module and SSR lines off before the supply channels, then waits over several calls
// for the channels to go off. After a timeout the mode becomes MODE_STUCK_ON instead of MODE_OFF,
// since the channels were not confirmed off.
void PayloadPcduHandler::doShutDownStep() {
  // The flag limits this to the first step of a shutdown. No mode change or event is asked for, as
  // the shutdown itself is already running.
  if (!goToOffLinesLow) {
    transitionBackToOff(false, false);
    goToOffLinesLow = true;
  }
  if (pwrStateMachine.getState() == PowerStateMachineState::IDLE) {
    pwrStateMachine.start(MODE_OFF, 0);
  }
  PowerStateMachineOpCode opCode = pwrStateMachine.performStep();
  if (opCode == PowerStateMachineOpCode::TIMED_OUT) {
    relayEvent(MODE_TRANSITION_FAILED, PowerSwitchIF::SWITCH_STATE_TIMEOUT, 0);
    pwrStateMachine.reset();
    state = PL_PCDU_OFF;
    applyMode(MODE_STUCK_ON, 0);
    return;
  }
  if (opCode != PowerStateMachineOpCode::OFF_REACHED) {
    return;
  }
  pwrStateMachine.reset();
  state = PL_PCDU_OFF;
  applyMode(MODE_OFF, 0);
}

// Takes over the two transitions that touch the SSR and the modules, and leaves the rest to the
// base. Going from MODE_NORMAL to MODE_ON keeps the supply channels, so state falls back to
// PL_PCDU_POWERED and a later MODE_NORMAL command repeats the SSR and ADC sequence.
void PayloadPcduHandler::doTransitionStep(Mode modeFrom, Submode subModeFrom) {
  if (mode == TRANSITION_TO_NORMAL) {
    stateMachineToNormal(modeFrom, subModeFrom);
    return;
  }
  if (mode == TRANSITION_TO_ON && modeFrom == MODE_NORMAL) {
    // MODE_ON has submode 0: nothing of the chain stays switched.
    pullModuleAndSsrLinesLow();
    if (state != PL_PCDU_OFF) {
      state = PL_PCDU_POWERED;
    }
    adcState = ADC_OFF;
  }
  DeviceHandlerBase::doTransitionStep(modeFrom, subModeFrom);
}

// Runs once per step until it applies MODE_NORMAL. The first entry goes from PL_PCDU_POWERED
// through ADC_WAIT_SSR (50 ms) and ADC_SET_UP to ADC_READING. A later command finds the unit
// already reading, falls through all the waits, switches its module and finishes in a single call.
void PayloadPcduHandler::stateMachineToNormal(Mode modeFrom, Submode subModeFrom) {
  (void)modeFrom;
  (void)subModeFrom;
  // Without the SSR bit there is no ADC to wait for, so the mode is applied at once.
  if (!has(submode, SOLID_STATE_RELAYS_ADC_ON)) {
    handleModuleSwitching();
    applyMode(MODE_NORMAL, submode);
    return;
  }
  // The SSR must not be closed on an unpowered unit, so the transition is given up and the mode
  // set to off.
  if (state == PL_PCDU_OFF) {
    errorStream << "PayloadPcduHandler::stateMachineToNormal: Unexpected state PL_PCDU_OFF"
                << "detected" << std::endl;
    applyMode(MODE_OFF);
    return;
  }
  if (state == PL_PCDU_POWERED) {
    infoStream << "Switching on SSR VBAT0 & VBAT1 GPIOs" << std::endl;
    pull(lines.vbat0, true);
    pull(lines.vbat1, true);
    state = PL_PCDU_SSR_ON;
    countdown.restartWithTimeout(SSR_SETTLE_MS);
    adcState = ADC_WAIT_SSR;
  }
  if (state != PL_PCDU_SSR_ON) {
    return;
  }
  if (adcState == ADC_WAIT_SSR) {
    // The set-up command is built only in ADC_SET_UP, so nothing is sent to the converter before
    // the settle time is over. Clearing adcCmdExecuted makes sure that an old acknowledgement does
    // not count for the new set-up.
    if (countdown.isExpired()) {
      adcState = ADC_SET_UP;
      adcCmdExecuted = false;
    }
    handleModuleSwitching();
    return;
  }
  if (adcState == ADC_SET_UP) {
    if (!adcCmdExecuted) {
      // Readings start only after the set-up: wait for its acknowledgement.
      handleModuleSwitching();
      return;
    }
    adcState = ADC_READING;
    countdown.restartWithTimeout(MODULE_SETTLE_MS);
    adcCmdExecuted = false;
  }
  handleModuleSwitching();
  applyMode(MODE_NORMAL, submode);
}

// Drives just the lines whose bit is in toggleMask, to the level given by the target submode. With
// SSR and DRO on, a command that adds X8 leaves only the X8 bit in the mask, so the DRO line is
// not touched again.
void PayloadPcduHandler::handleModuleSwitching() {
  for (const Module& m : MODULES) {
    if ((toggleMask & bit(m.bit)) == 0) {
      continue;
    }
    if (has(submode, m.bit)) {
      infoStream << "Enabling PL PCDU " << m.name << " module" << std::endl;
      // The member selection binds tighter than the pointer-to-member operator, so this reads as
      // lines.*(m.line).
      pull(lines.*m.line, true);
      modulesOn |= bit(m.bit);
      settlingModule = m.bit;
    } else {
      infoStream << "Disabling PL PCDU " << m.name << " module" << std::endl;
      pull(lines.*m.line, false);
      modulesOn &= static_cast<uint8_t>(~bit(m.bit));
    }
    // One countdown serves the SSR, the ADC set-up and the modules; each switching starts the 100
    // ms afresh.
    countdown.restartWithTimeout(MODULE_SETTLE_MS);
  }
}

// Runs against the chain order, so the HPA goes first and the SSR lines last. No module is left on
// behind a predecessor that is already off.
void PayloadPcduHandler::pullModuleAndSsrLinesLow() {
  modulesOn = 0;
  pull(lines.hpa, false);
  pull(lines.mpa, false);
  pull(lines.tx, false);
  pull(lines.x8, false);
  pull(lines.dro, false);
  pull(lines.vbat0, false);
  pull(lines.vbat1, false);
}

void PayloadPcduHandler::transitionBackToOff(bool changeMode, bool raiseEvent) {
  // Kept before the reset below, so that the event tells which stage the unit was in.
  const PlPcduState before = state;
  pullModuleAndSsrLinesLow();
  state = PL_PCDU_OFF;
  adcState = ADC_OFF;
  if (changeMode) {
    beginModeTransition(MODE_OFF, 0);
  }
  if (raiseEvent) {
    relayEvent(TRANSITION_BACK_TO_OFF, before, 0);
  }
}

// Decides on a mode command before any line moves. Predecessors are looked up in the current
// submode, not in the requested one, so a command can add at most one module: from SSR alone, SSR
// with DRO passes, but SSR with DRO and X8 is refused because DRO is not on yet. Modes other than
// MODE_NORMAL take only submode 0.
ReturnCode PayloadPcduHandler::checkModeCombination(Mode newMode, Submode newSubmode) {
  if (newMode != MODE_NORMAL) {
    if (newMode > MODE_RAW) {
      return MODE_INVALID;
    }
    return newSubmode == 0 ? RESULT_OK : SUBMODE_INVALID;
  }
  const Submode cur = submode;
  // The exclusive or marks the bits that differ, in both directions. handleModuleSwitching relies
  // on this value, so the check has to run before the transition.
  toggleMask = static_cast<uint8_t>(newSubmode ^ cur);
  if (!has(newSubmode, SOLID_STATE_RELAYS_ADC_ON) && mode == MODE_NORMAL) {
    // The SSR goes off only with MODE_OFF.
    if (cur != 0 || has(newSubmode, DRO_ON) || has(newSubmode, X8_ON) ||
        has(newSubmode, TX_ON)) {
      return MODE_TRANSITION_REFUSED;
    }
  } else {
    for (NormalSubmodeBits b : {DRO_ON, X8_ON, TX_ON}) {
      if (has(newSubmode, b) && !predecessorsOn(cur, b)) {
        return MODE_TRANSITION_REFUSED;
      }
    }
  }
  // This also covers a request without the SSR: the current submode is then 0, so MPA and HPA find
  // no predecessor and are refused.
  for (NormalSubmodeBits b : {MPA_ON, HPA_ON}) {
    if (has(newSubmode, b) && !predecessorsOn(cur, b)) {
      return MODE_TRANSITION_REFUSED;
    }
  }
  return RESULT_OK;
}

// 1,200,000 ms are 20 minutes, the same for every pair of modes.
uint32_t PayloadPcduHandler::getTransitionTimeoutMs(Mode, Mode) { return TRANSITION_TIMEOUT_MS; }

// Picks the cyclic command from adcState. While the ADC is off or the SSR settles, nothing is
// sent.
ReturnCode PayloadPcduHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  if (adcState == ADC_SET_UP) {
    *id = ADC_SETUP;
  } else if (adcState == ADC_READING) {
    *id = ADC_READ_CHANNELS_AND_TEMPERATURE;
  } else {
    return NO_COMMAND_TO_SEND;
  }
  return buildCommandFromCommand(*id, nullptr, 0);
}

// Readings already run during the transition to MODE_NORMAL, but not during the other transitions.
// The set-up goes out here as well, since stateMachineToNormal waits for its reply before it can
// leave ADC_SET_UP.
ReturnCode PayloadPcduHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  if (adcState == ADC_SET_UP) {
    *id = ADC_SETUP;
  } else if (mode == TRANSITION_TO_NORMAL && adcState == ADC_READING) {
    *id = ADC_READ_CHANNELS_AND_TEMPERATURE;
  } else {
    return NO_COMMAND_TO_SEND;
  }
  return buildCommandFromCommand(*id, nullptr, 0);
}

// Builds the packet in cmdBuf, a member, so rawPacket stays valid after the return. The next
// command overwrites it.
ReturnCode PayloadPcduHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                       const uint8_t*, size_t) {
  size_t len = 0;
  switch (deviceCommand) {
    case ADC_READ_CHANNELS:
      adcBuildExternalConversionList(cmdBuf.data(), LAST_CHANNEL, len);
      break;
    case ADC_SETUP:
      cmdBuf[len++] = SETUP_BYTE;
      break;
    case ADC_READ_TEMPERATURE:
      adcBuildExternalTemperatureRead(cmdBuf.data(), len);
      break;
    case ADC_READ_CHANNELS_AND_TEMPERATURE:
      // Both builders share len, so the temperature part is appended behind the conversion list.
      adcBuildExternalConversionList(cmdBuf.data(), LAST_CHANNEL, len);
      adcBuildExternalTemperatureRead(cmdBuf.data(), len);
      break;
    default:
      return COMMAND_NOT_HANDLED;
  }
  rawPacket = cmdBuf.data();
  rawPacketLen = len;
  return RESULT_OK;
}

ReturnCode PayloadPcduHandler::scanForReply(const uint8_t*, size_t remainingSize,
                                            DeviceCommandId* foundId, size_t* foundLen) {
  *foundId = getPendingCommandId();
  *foundLen = remainingSize;
  // All remaining bytes count as the reply to the pending command. The length is kept because
  // interpretDeviceReply gets only a pointer.
  replyLen = remainingSize;
  return RESULT_OK;
}

void PayloadPcduHandler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const sets[] = {&adcSet_};
  registerCommandTable(COMMAND_TABLE, sets);
}

namespace {

// The set-up falls under the default: it is a single byte, and so is its reply.
size_t expectedReplyLength(DeviceCommandId id) {
  switch (id) {
    case ADC_READ_CHANNELS:
      return READ_CHANNELS_LENGTH;
    case ADC_READ_TEMPERATURE:
      return READ_TEMPERATURE_LENGTH;
    case ADC_READ_CHANNELS_AND_TEMPERATURE:
      return READ_CHANNELS_AND_TEMPERATURE_LENGTH;
    default:
      return 1;
  }
}

}  // namespace

ReturnCode PayloadPcduHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  const size_t expected = expectedReplyLength(id);
  // The transfer of a command is as long as the command; anything shorter is not decoded.
  if (id <= ADC_READ_CHANNELS_AND_TEMPERATURE && replyLen < expected) {
    return REPLY_LENGTH_MISMATCH;
  }
  switch (id) {
    case ADC_READ_CHANNELS:
    case ADC_READ_CHANNELS_AND_TEMPERATURE: {
      ReturnCode result = updateDataset(adcSet_, [&] {
        // Starts from the stored temperature, so a reply without one writes the old value back.
        float temperature = adcSet_.tempC.value;
        decodeChannels(packet, replyLen, id == ADC_READ_CHANNELS_AND_TEMPERATURE, rawCounts,
                       temperature);
        for (size_t i = 0; i < NUM_CHANNELS; i++) {
          adcSet_.channels[i] = rawCounts[i];
        }
        adcSet_.tempC.value = temperature;
        processAdcValues();
        // The divider advances only while the periodic printout is enabled.
        if (periodicPrintout && printDivider.advanceAndCheck()) {
          printAdcValues();
        }
      });
      // A reading that could not be stored is not judged either.
      if (result == RESULT_OK) {
        checkLimits();
      }
      return result;
    }
    case ADC_SETUP:
      // Only stateMachineToNormal waits for this flag, so an acknowledgement in another mode is
      // ignored.
      if (mode == TRANSITION_TO_NORMAL) {
        adcCmdExecuted = true;
      }
      return RESULT_OK;
    case ADC_READ_TEMPERATURE:
      adcSet_.tempC.value = decodeTemperature(packet + TEMPERATURE_OFFSET_TEMP_ONLY);
      return RESULT_OK;
    default:
      return RESULT_OK;
  }
}

// Prints the raw counts as three hex digits each, so 10 appears as 00a, and then the processed
// values with their labels. Base and fill character stick to the stream and are set back for later
// output; the width has to be repeated for each value.
void PayloadPcduHandler::printAdcValues() {
  infoStream << "PL PCDU ADC hex [" << std::setfill('0') << std::hex;
  for (size_t i = 0; i < NUM_CHANNELS; i++) {
    infoStream << std::setw(3) << adcSet_.channels[i];
    if (i < NUM_CHANNELS - 1) infoStream << ",";
  }
  infoStream << "] | T[C] " << std::dec << std::setfill(' ') << adcSet_.tempC.value << std::endl;
  static constexpr const char* LABELS[] = {
      nullptr,        "Neg V: ",     "I HPA [mA]: ", "U HPA [V]: ", "I MPA [mA]: ", "U MPA [V]: ",
      "I TX [mA]: ",  "U TX [V]: ",  "I X8 [mA]: ",  "U X8 [V]: ",  "I DRO [mA]: ", "U DRO [V]: ",
  };
  // Starts at 1 because channel 0 has no label, and streaming the null pointer must be avoided.
  for (size_t i = 1; i < NUM_CHANNELS; i++) {
    infoStream << LABELS[i] << adcSet_.processed[i] << std::endl;
  }
}

ReturnCode PayloadPcduHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                          LocalDataPoolManager& manager) {
  // The pool gets the addresses of members, so the handler must live as long as the map is in use.
  localDataPoolMap.emplace(CHANNEL_VEC, &channelsEntry);
  localDataPoolMap.emplace(PROCESSED_VEC, &processedEntry);
  localDataPoolMap.emplace(TEMP, &tempEntry);
  manager.subscribePeriodicDiagReport(
      HkSubscriptionParams{adcSet_.getSetSid(), false, 5.0f, 0, true});
  return DeviceHandlerBase::initializeLocalPoolEntries(localDataPoolMap, manager);
}
