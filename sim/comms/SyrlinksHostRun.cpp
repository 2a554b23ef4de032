/*
 * Creates the process's one radio simulator, gives it a write log when the folder resolves, and
 * opens its line.
 */
#include "sim/comms/SyrlinksHostRun.h"

#include <filesystem>

#include "hal/linux/FixedPaths.h"
#include "sim/comms/SyrlinksSimulator.h"

namespace sim::comms {

bool startSyrlinksSimulator(ObjectId switcherId, std::string& error) {
  // Built on the first call and never deleted; later calls reuse it and their switcherId has no
  // effect.
  static auto* radio = new syrlinkssim::SyrlinksSimulator(switcherId);
  std::string folder = FixedPaths::resolve("/sim/syrlinks");
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    radio->setWriteLog(folder + "/log");
  }
  if (!radio->start()) {
    error = "no pseudo-terminal at /dev/ul-syrlinks";
    return false;
  }
  return true;
}

}  // namespace sim::comms
