#include "sim/gomspace/GomspaceHostRun.h"

#include <cstdlib>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "sim/gomspace/GomspaceDeviceSim.h"

namespace sim::gomspace {

void attachOnFirstOpen(platform::SimCanBus& bus) {
  if (std::strcmp(bus.name(), "can0") != 0) return;
  // Lives as long as the bus: until the process ends.
  static GomspaceSimulators* simulators = nullptr;
  if (simulators != nullptr) return;
  simulators = new GomspaceSimulators(bus.attach());
  const char* faults = std::getenv("RUZA_SIM_GOMSPACE");
  if (faults != nullptr && !simulators->applyFaults(faults)) {
    warningStream << "GomSpace simulator: RUZA_SIM_GOMSPACE not fully understood: " << faults
                  << std::endl;
  }
  simulators->start();
}

}  // namespace sim::gomspace
