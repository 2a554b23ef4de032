#include "sim/acs/RwHostRun.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedCsDecoder.h"
#include "platform/SimulatedGpio.h"
#include "sim/boardtools/SimulatedBoard.h"

namespace sim::acs {

namespace {

constexpr unsigned WHEELS = 4;
constexpr uint8_t WHEEL_SWITCH = 11;

// The value of "rw<n>" in a list "rw1=a,rw2=b"; empty when absent.
std::string settingOf(unsigned wheel, const std::string& setting) {
  const std::string key = "rw" + std::to_string(wheel) + "=";
  std::stringstream entries(setting);
  std::string entry;
  std::string value;
  while (std::getline(entries, entry, ',')) {
    if (entry.rfind(key, 0) == 0) value = entry.substr(key.size());
  }
  return value;
}

}  // namespace

WheelFaults wheelFaults(unsigned wheel, const std::string& setting, const std::string& faultFile) {
  WheelFaults faults;
  std::string text = settingOf(wheel, setting);
  const std::string key = "rw" + std::to_string(wheel);
  for (const auto& [name, value] : boardtools::readKeyValues(faultFile)) {
    if (name == key) text = value;
  }
  if (!text.empty()) parseWheelFaults(text, faults);
  return faults;
}

bool attachReactionWheels(ObjectId switcherId, std::string& error) {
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
    WheelFaults check;
    const std::string text = settingOf(wheel, setting);
    if (!text.empty() && !parseWheelFaults(text, check)) {
      warningStream << "Reaction wheel simulator: RUZA_SIM_RW not fully understood: " << text
                    << std::endl;
    }
  }
  const std::string faultFile = platform::resolvePath("/sim/rw/faults");
  wheels = new std::vector<std::unique_ptr<ReactionWheelModel>>();
  for (unsigned wheel = 1; wheel <= WHEELS; wheel++) {
    const std::string line = "enable_rw_" + std::to_string(wheel);
    char chip[64]{};
    unsigned offset = 0;
    if (platform::SimulatedGpioChips::seam().ctxlessFindLine(line.c_str(), chip, sizeof(chip),
                                                             &offset) != 1) {
      error = "no line " + line;
      return false;
    }
    const std::string chipName = chip;
    auto powered = [chipName, offset, switcherId] {
      if (platform::SimulatedGpioChips::instance().level(chipName, offset) != 1) return false;
      auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
      return switcher != nullptr &&
             switcher->getSwitchState(WHEEL_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
    };
    auto model = std::make_unique<ReactionWheelModel>(powered);
    model->setFaultSource(
        [wheel, setting, faultFile] { return wheelFaults(wheel, setting, faultFile); });
    model->attachTo(*bus, "rw" + std::to_string(wheel),
                    platform::decoderOutput(platform::CsDecoder::WHEELS, wheel - 1));
    wheels->push_back(std::move(model));
  }
  return true;
}

}  // namespace sim::acs
