/*
 * Moves switch states lazily: a command only records its target and time, and no timer runs.
 * Sending a command or asking for a state then compares the uptime with the delay and moves the
 * switch if it is due. One mutex guards the table, the delays, the refusal code and the log.
 */
#include "sim/power/SimPowerSwitcher.h"

#include "framework/core/timemanager/SystemClock.h"

namespace {
uint32_t uptimeMs() {
  uint32_t ms = 0;
  SystemClock::readUptimeMs(ms);
  return ms;
}
}  // namespace

SimPowerSwitcher::SimPowerSwitcher(ObjectId objectId, uint32_t switchDelayMs_,
                                   uint32_t settleTimeMs_)
    : SystemObject(objectId), switchDelayMs(switchDelayMs_), settleTimeMs(settleTimeMs_) {}

// The caller holds the mutex. The unsigned difference survives a wrap of the 32-bit uptime:
// commanded at 0xFFFFFFF0 and asked at 0x10 gives 32 ms.
void SimPowerSwitcher::follow(Switch& s) {
  if (!s.stuck && s.on != s.commandedOn &&
      static_cast<uint32_t>(uptimeMs() - s.commandedAtMs) >= switchDelayMs) {
    s.on = s.commandedOn;
  }
}

ReturnCode SimPowerSwitcher::sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) {
  std::lock_guard<std::mutex> lock(mutex);
  if (switchNr >= NUMBER_OF_SWITCHES ||
      (onOff != SWITCH_STATE_ON && onOff != SWITCH_STATE_OFF)) {
    return RESULT_FAILED;
  }
  Switch& s = switches[switchNr];
  // Counted before the refusal check, so a refused command raises commandsReceived but leaves the
  // target and the log alone.
  s.commands++;
  if (refusal != RESULT_OK) {
    return refusal;
  }
  s.commandedOn = onOff == SWITCH_STATE_ON;
  log.emplace_back(switchNr, s.commandedOn);
  // A repeated command restarts the delay: with 100 ms, on at 0 and again at 60 brings the switch
  // on at 160.
  s.commandedAtMs = uptimeMs();
  follow(s);
  return RESULT_OK;
}

ReturnCode SimPowerSwitcher::getSwitchState(uint8_t switchNr) {
  std::lock_guard<std::mutex> lock(mutex);
  if (switchNr >= NUMBER_OF_SWITCHES) {
    return RESULT_FAILED;
  }
  Switch& s = switches[switchNr];
  follow(s);
  return s.on ? SWITCH_STATE_ON : SWITCH_STATE_OFF;
}

uint32_t SimPowerSwitcher::getSwitchSettleTimeMs() {
  std::lock_guard<std::mutex> lock(mutex);
  return settleTimeMs;
}

void SimPowerSwitcher::setSwitchDelayMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex);
  switchDelayMs = ms;
}

void SimPowerSwitcher::setSettleTimeMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex);
  settleTimeMs = ms;
}

void SimPowerSwitcher::setStuck(uint8_t switchNr, bool stuck) {
  std::lock_guard<std::mutex> lock(mutex);
  if (switchNr < NUMBER_OF_SWITCHES) {
    // The target and its time are kept, so a switch freed after its delay moves at the next look.
    switches[switchNr].stuck = stuck;
  }
}

void SimPowerSwitcher::forceState(uint8_t switchNr, bool on) {
  std::lock_guard<std::mutex> lock(mutex);
  if (switchNr < NUMBER_OF_SWITCHES) {
    switches[switchNr].on = on;
    // Without this the next follow could move the switch back to its last command.
    switches[switchNr].commandedOn = on;
  }
}

void SimPowerSwitcher::refuseCommands(ReturnCode code) {
  std::lock_guard<std::mutex> lock(mutex);
  refusal = code;
}

uint32_t SimPowerSwitcher::commandsReceived(uint8_t switchNr) const {
  std::lock_guard<std::mutex> lock(mutex);
  return switchNr < NUMBER_OF_SWITCHES ? switches[switchNr].commands : 0;
}

std::vector<std::pair<uint8_t, bool>> SimPowerSwitcher::commandLog() const {
  std::lock_guard<std::mutex> lock(mutex);
  return log;
}

void SimPowerSwitcher::clearCommandLog() {
  std::lock_guard<std::mutex> lock(mutex);
  log.clear();
}
