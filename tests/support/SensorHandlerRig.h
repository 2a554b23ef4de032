#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "sim/framework/RegisterDevices.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/SpiSensorBench.h"

namespace testsupport {

// An action reply as the commander saw it.
struct ActionReply {
  CommandId id;
  uint32_t p1;
  uint32_t p2;
  bool operator==(const ActionReply&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ActionReply& r);
// The command went out; its completion follows.
ActionReply actionSent(DeviceCommandId id);
ActionReply actionDone(DeviceCommandId id);
ActionReply actionFailed(DeviceCommandId id, ReturnCode code);
// Refused before anything was sent.
ActionReply actionRefused(DeviceCommandId id, ReturnCode code);

// The device handler rig with a sensor handler on the real SpiComIF, the simulated SPI bus and
// a register-level device model selected by its own chip-select line.
class SensorHandlerRig : public DeviceHandlerRig {
 protected:
  static constexpr unsigned int CS_LINE = 3;

  // Attaches the model, gives the handler its cookie's interface and initialises it.
  void adoptOnBus(sim::SpiRegisterDevice& model, std::unique_ptr<DeviceHandlerBase> handler);
  Mode currentMode();
  // Commands the mode and runs periods until it is reached (at most maxCycles); the commander's
  // replies and the events on the way are dropped.
  void reachMode(Mode target, int maxCycles = 10);
  // Periods until the handler is in the mode, at most maxCycles; false when it never was.
  bool cycleUntilMode(Mode target, int maxCycles);
  std::vector<ActionReply> actionReplies();
  // The transmitted bytes of every transfer since the last call.
  std::vector<std::vector<uint8_t>> wire();
  // The model goes dead (silent or stuck low) for `periods` periods: the events `failure` and
  // the recovery start raised on the way, oldest first. The recovery must have started and
  // the health need a recovery.
  std::vector<SeenEvent> runDeadChip(sim::SimulatedDevice& model, sim::Fault fault,
                                     Event failure, int periods);

  SpiSensorBench bench;
};

}  // namespace testsupport
