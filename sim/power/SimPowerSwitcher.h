#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/power/PowerSwitchIF.h"

// A switch table whose states follow their commands after a set delay of uptime. A switch can
// be stuck (it ignores commands) and commands can be refused, to try what a handler does with
// a switch that never comes on or never goes off. The PCDU handler takes its place in the
// flight configuration.
class SimPowerSwitcher : public SystemObject, public PowerSwitchIF {
 public:
  static constexpr uint8_t NUMBER_OF_SWITCHES = 32;

  SimPowerSwitcher(ObjectId objectId, uint32_t switchDelayMs = 0, uint32_t settleTimeMs = 1000);

  ReturnCode sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) override;
  // SWITCH_STATE_ON or SWITCH_STATE_OFF; RESULT_FAILED for a number outside the table.
  ReturnCode getSwitchState(uint8_t switchNr) override;
  uint32_t getSwitchSettleTimeMs() override;

  void setSwitchDelayMs(uint32_t ms);
  void setSettleTimeMs(uint32_t ms);
  void setStuck(uint8_t switchNr, bool stuck);
  // Sets a switch at once, as a tripped line would.
  void forceState(uint8_t switchNr, bool on);
  void refuseCommands(ReturnCode code);
  uint32_t commandsReceived(uint8_t switchNr) const;
  // Every accepted command in order: switch number, and true for on.
  std::vector<std::pair<uint8_t, bool>> commandLog() const;
  void clearCommandLog();

 private:
  struct Switch {
    bool on = false;
    bool commandedOn = false;
    bool stuck = false;
    uint32_t commandedAtMs = 0;
    uint32_t commands = 0;
  };
  mutable std::mutex mutex;
  std::array<Switch, NUMBER_OF_SWITCHES> switches{};
  uint32_t switchDelayMs;
  uint32_t settleTimeMs;
  ReturnCode refusal = RESULT_OK;
  std::vector<std::pair<uint8_t, bool>> log;

  void follow(Switch& s);
};
