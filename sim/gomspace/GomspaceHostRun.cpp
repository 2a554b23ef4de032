/*
 * Creates the simulators when the bus named can0 is first opened, and sets them up from the run
 * folder and the environment before starting them. Later calls find the static pointer set and
 * return without attaching again.
 */
#include "sim/gomspace/GomspaceHostRun.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"
#include "sim/gomspace/GomspaceDeviceSim.h"

namespace sim::gomspace {

void attachOnFirstOpen(platform::SimCanBus& bus) {
  if (std::strcmp(bus.name(), "can0") != 0) return;
  // Lives as long as the bus: until the process ends.
  static GomspaceSimulators* simulators = nullptr;
  if (simulators != nullptr) return;
  simulators = new GomspaceSimulators(bus.attach());
  const std::string folder = FixedPaths::resolve("/sim/gomspace");
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    simulators->useFolder(folder);
  }
  const char* faults = std::getenv("RUZA_SIM_GOMSPACE");
  if (faults != nullptr && !simulators->applyFaults(faults)) {
    warningStream << "GomSpace simulator: RUZA_SIM_GOMSPACE not fully understood: " << faults
                  << std::endl;
  }
  // Started last, so that the log path, the faults file's node and the first faults are in place
  // before the host runs.
  simulators->start();
}

}  // namespace sim::gomspace
