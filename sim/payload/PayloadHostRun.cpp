/*
 * Builds and starts the two payload computer models for a host run and ties them to the simulated
 * board. startSupervisorModel() sets up the supervisor first and then the MPSoC, whose
 * reachability check asks the supervisor through the pointer kept here. Log, folders and fault
 * source are set before each start(), so the first telecommand already finds them. A failure comes
 * back as false with its reason in `error`.
 */
#include "sim/payload/PayloadHostRun.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedGpio.h"
#include "sim/boardtools/SimulatedBoard.h"
#include "sim/framework/FaultFileCache.h"
#include "sim/payload/MpsocModel.h"
#include "sim/payload/SupervisorModel.h"

namespace sim::payload {

namespace {

// Each pointer is set only after its model's start() succeeded, and the model is not deleted after
// that.
SupervisorModel* supervisor = nullptr;
MpsocModel* mpsoc = nullptr;

MpsocFaults readMpsocFaults(const std::string& path, size_t /*index*/) {
  MpsocFaults faults;
  // The result is not used: pairs that are not understood are skipped and the rest still apply.
  parseMpsocFaults(boardtools::readKeyValues(path), faults);
  return faults;
}

// The MPSoC beside the supervisor: reachable while the supervisor has booted it and its line
// "enable_mpsoc_uart" is high.
bool startMpsocModel(std::string& error) {
  char chip[64]{};
  unsigned offset = 0;
  if (platform::SimulatedGpioChips::seam().ctxlessFindLine("enable_mpsoc_uart", chip,
                                                          sizeof(chip), &offset) != 1) {
    error = "no line enable_mpsoc_uart";
    return false;
  }
  // Copied into a string because the check below outlives the local buffer.
  const std::string chipName = chip;
  const std::string folder = platform::resolvePath("/sim/plmpsoc");
  std::error_code ignored;
  std::filesystem::create_directories(folder + "/flash", ignored);
  // Reads `supervisor` at each call instead of capturing it; while it is null the MPSoC counts as
  // unreachable.
  auto* model = new MpsocModel([chipName, offset] {
    return supervisor != nullptr && supervisor->mpsocBooted() &&
           platform::SimulatedGpioChips::instance().level(chipName, offset) == 1;
  });
  model->setLog(folder + "/log");
  model->setFlashFolder(folder + "/flash");
  // Static, so the cache lives as long as the model that asks it, and the fault source needs no
  // capture.
  static FaultFileCache<MpsocFaults, 1> faults(folder + "/faults", readMpsocFaults);
  model->setFaultSource([] { return faults.faultOf(0); });
  if (!model->start()) {
    delete model;
    error = "no pseudo-terminal at /dev/ul-plmpsoc";
    return false;
  }
  mpsoc = model;
  return true;
}

// A powered check on an output line of the simulated board and a switch of the switcher.
SupervisorModel::Powered poweredBy(const char* lineName, ObjectId switcherId, uint8_t switchNr,
                                   std::string& error) {
  char chip[64]{};
  unsigned offset = 0;
  if (platform::SimulatedGpioChips::seam().ctxlessFindLine(lineName, chip, sizeof(chip),
                                                          &offset) != 1) {
    error = std::string("no line ") + lineName;
    // Gives an empty check, which the caller tests before building the model.
    return nullptr;
  }
  const std::string chipName = chip;
  return [chipName, offset, switcherId, switchNr] {
    if (platform::SimulatedGpioChips::instance().level(chipName, offset) != 1) return false;
    // Looked up at each call, because the switcher does not exist yet when the model starts. Until
    // it does, the supervisor counts as unpowered.
    auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
    return switcher != nullptr &&
           switcher->getSwitchState(switchNr) == PowerSwitchIF::SWITCH_STATE_ON;
  };
}

}  // namespace

SupervisorModel* hostSupervisor() { return supervisor; }
MpsocModel* hostMpsoc() { return mpsoc; }

bool startSupervisorModel(ObjectId switcherId, std::string& error) {
  // A repeated call keeps the running model together with the switcher it was started with.
  if (supervisor != nullptr) return true;
  SupervisorModel::Powered powered =
      poweredBy("enable_supv_uart", switcherId, SupervisorModel::POWER_SWITCH, error);
  if (!powered) return false;
  const std::string folder = platform::resolvePath("/sim/plsv");
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto* model = new SupervisorModel(powered);
  model->setLog(folder + "/log");
  model->setMemoryFolder(folder);
  const std::string faultFile = folder + "/faults";
  model->setFaultSource([faultFile] {
    SupervisorFaults faults;
    parseSupervisorFaults(boardtools::readKeyValues(faultFile), faults);
    return faults;
  });
  // Housekeeping values the ground can recognise: the report's data bytes count from 1.
  std::vector<uint8_t> housekeeping(SupervisorModel::reportLength(SupervisorModel::APID_HK_REPORT) -
                                    8);
  // The cast wraps: byte 0 holds 1, byte 254 holds 255, and byte 255 would hold 0.
  for (size_t i = 0; i < housekeeping.size(); i++) housekeeping[i] = static_cast<uint8_t>(i + 1);
  model->setReport(SupervisorModel::APID_HK_REPORT, housekeeping);
  // The MRAM's contents beside the log, for comparing a dump.
  const std::vector<uint8_t> image = model->mramImage();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // line starts.
  std::ofstream(folder + "/mram.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!model->start()) {
    // `supervisor` is still null here, so a later call can try again.
    delete model;
    error = "no pseudo-terminal at /dev/ul-plsv";
    return false;
  }
  // Set before the MPSoC starts, as its reachability check depends on this pointer.
  supervisor = model;
  std::string mpsocError;
  if (!startMpsocModel(mpsocError)) {
    error = "MPSoC model: " + mpsocError;
    return false;
  }
  return true;
}

}  // namespace sim::payload
