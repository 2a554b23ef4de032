/*
 * Puts the four wheel models on their SPI bus and gives each a power sense, a chip select and a
 * fault source. The attach function does the wiring once; afterwards the bus drives the models,
 * which call back into the lambdas made here. Faults travel from the setting or the file through a
 * cache shared by the wheels into each model, frame by frame.
 */
#include "sim/acs/RwHostRun.h"

#include <cstdlib>
#include <memory>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedCsDecoder.h"
#include "platform/SimulatedGpio.h"
#include "sim/framework/FaultFileCache.h"
#include "sim/framework/HostRunSupport.h"

namespace sim::acs {

namespace {

constexpr unsigned WHEELS = 4;
constexpr uint8_t WHEEL_SWITCH = 11;

std::string keyOf(unsigned wheel) { return "rw" + std::to_string(wheel); }

}  // namespace

WheelFaults wheelFaults(unsigned wheel, const std::string& setting, const std::string& faultFile) {
  WheelFaults faults;
  const std::string text = faultText(keyOf(wheel), setting, faultFile);
  // The parse result is dropped: understood items still apply, and attachReactionWheels has
  // already warned about the setting. With no text the wheel has no faults.
  if (!text.empty()) parseWheelFaults(text, faults);
  return faults;
}

bool attachReactionWheels(ObjectId switcherId, std::string& error) {
  // Never deleted, because the bus keeps the addresses of the models for the whole run.
  static std::vector<std::unique_ptr<ReactionWheelModel>>* wheels = nullptr;
  if (wheels != nullptr) return true;
  platform::SimulatedSpiBus* bus =
      platform::SimulatedBuses::instance().addSpiBus(platform::SPI_RW_DEVICE);
  if (bus == nullptr) {
    error = "no wheel SPI bus";
    return false;
  }
  const char* env = std::getenv("RUZA_SIM_RW");
  const std::string setting = env != nullptr ? env : "";
  for (unsigned wheel = 1; wheel <= WHEELS; wheel++) {
    // Filled only to test the text; the faults in force come from the source set below.
    WheelFaults check;
    const std::string text = listValue(setting, keyOf(wheel));
    if (!text.empty() && !parseWheelFaults(text, check)) {
      warningStream << "Reaction wheel simulator: RUZA_SIM_RW not fully understood: " << text
                    << std::endl;
    }
  }
  const std::string faultFile = platform::resolvePath("/sim/rw/faults");
  // Each exchange asks: the file is read again only after it changed.
  auto faults = std::make_shared<FaultFileCache<WheelFaults, WHEELS>>(
      faultFile, [setting](const std::string& path, size_t index) {
        // The cache counts from 0 and the wheels from 1: index 0 is "rw1". `setting` is captured
        // by copy because the lambda outlives this call.
        return wheelFaults(static_cast<unsigned>(index + 1), setting, path);
      });
  wheels = new std::vector<std::unique_ptr<ReactionWheelModel>>();
  for (unsigned wheel = 1; wheel <= WHEELS; wheel++) {
    const std::string line = "enable_rw_" + std::to_string(wheel);
    std::string chipName;
    unsigned offset = 0;
    if (!findBoardLine(line.c_str(), chipName, offset)) {
      error = "no line " + line;
      return false;
    }
    // Shared, so that every copy of the `powered` lambda uses the same line object and keeps it
    // alive.
    auto enable = std::make_shared<platform::KeptLine>(chipName, offset);
    auto powered = [enable, switcherId] {
      if (enable->level() != 1) return false;
      // Looked up at each call, so the switcher need not exist yet when the wheels are attached;
      // until it does, the wheel is off.
      auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
      return switcher != nullptr &&
             switcher->getSwitchState(WHEEL_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
    };
    auto model = std::make_unique<ReactionWheelModel>(powered);
    model->setFaultSource([faults, wheel] { return faults->faultOf(wheel - 1); });
    model->attachTo(*bus, "rw" + std::to_string(wheel),
                    platform::decoderOutput(platform::CsDecoder::WHEELS, wheel - 1));
    // Moving the pointer does not move the model, so the address given to the bus stays valid.
    wheels->push_back(std::move(model));
  }
  return true;
}

}  // namespace sim::acs
