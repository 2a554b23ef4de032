#include "sim/board/AcsBoardHostRun.h"

#include <memory>
#include <vector>

#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "platform/HostSettings.h"
#include "sim/boardtools/SimulatedBoard.h"
#include "sim/sensors/Adis1650xModel.h"
#include "sim/sensors/L3gd20hModel.h"
#include "sim/sensors/Lis3mdlModel.h"
#include "sim/sensors/Rm3100Model.h"

namespace sim::board {

namespace {

struct Sensor {
  const char* name;
  const char* chipSelectLine;
  std::unique_ptr<SpiRegisterDevice> (*make)();
};

template <typename Model>
std::unique_ptr<SpiRegisterDevice> make() {
  return std::make_unique<Model>();
}

const Sensor SENSORS[] = {
    {"mgm-0-lis3", "mgm_0_lis3_chip_select", make<Lis3mdlModel>},
    {"mgm-1-rm3100", "mgm_1_rm3100_chip_select", make<Rm3100Model>},
    {"gyro-1-l3g", "gyro_1_l3g_chip_select", make<L3gd20hModel>},
    {"mgm-2-lis3", "mgm_2_lis3_chip_select", make<Lis3mdlModel>},
    {"mgm-3-rm3100", "mgm_3_rm3100_chip_select", make<Rm3100Model>},
    {"gyro-3-l3g", "gyro_3_l3g_chip_select", make<L3gd20hModel>},
};

// The main bus and the select sense of a chip-select line; false with the error when either is
// missing.
bool findSelect(const char* line, platform::SimulatedSpiBus*& bus,
                platform::SimulatedSpiBus::SelectSense& selected, std::string& error) {
  bus = platform::SimulatedBuses::instance().addSpiBus(platform::SPI_MAIN_DEVICE);
  if (bus == nullptr) {
    error = "no main SPI bus";
    return false;
  }
  char chip[32]{};
  unsigned offset = 0;
  if (platform::SimulatedGpioChips::seam().ctxlessFindLine(line, chip, sizeof(chip), &offset) !=
      1) {
    error = std::string("no line ") + line;
    return false;
  }
  selected = platform::lineLow(chip, offset);
  return true;
}

}  // namespace

bool attachAcsBoardSensors(std::string& error) {
  // Attached once: the bus keeps pointing at the models for the whole run.
  static auto* models = new std::vector<std::unique_ptr<SpiRegisterDevice>>();
  if (!models->empty()) return true;
  for (const Sensor& sensor : SENSORS) {
    platform::SimulatedSpiBus* bus = nullptr;
    platform::SimulatedSpiBus::SelectSense selected;
    if (!findSelect(sensor.chipSelectLine, bus, selected, error)) return false;
    models->push_back(sensor.make());
    models->back()->attachTo(*bus, sensor.name, std::move(selected));
  }
  return true;
}

bool attachAdisGyroscopes(ObjectId switcherId, std::string& error) {
  struct Gyro {
    const char* name;
    const char* chipSelectLine;
    uint8_t powerSwitch;
  };
  static const Gyro GYROS[] = {{"gyro0", "gyro_0_adis_chip_select", 7},
                               {"gyro2", "gyro_2_adis_chip_select", 16}};
  static auto* models = new std::vector<std::unique_ptr<Adis1650xModel>>();
  if (!models->empty()) return true;
  const std::string faultFile = platform::resolvePath("/sim/adis/faults");
  for (const Gyro& gyro : GYROS) {
    platform::SimulatedSpiBus* bus = nullptr;
    platform::SimulatedSpiBus::SelectSense selected;
    if (!findSelect(gyro.chipSelectLine, bus, selected, error)) return false;
    const uint8_t powerSwitch = gyro.powerSwitch;
    auto model = std::make_unique<Adis1650xModel>(16505, [switcherId, powerSwitch] {
      auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
      return switcher != nullptr &&
             switcher->getSwitchState(powerSwitch) == PowerSwitchIF::SWITCH_STATE_ON;
    });
    const std::string key = gyro.name;
    model->setFaultSource([key, faultFile] {
      AdisFaults faults;
      for (const auto& [name, value] : boardtools::readKeyValues(faultFile)) {
        if (name == key) parseAdisFaults(value, faults);
      }
      return faults;
    });
    model->attachTo(*bus, std::string(gyro.name) + "-adis", std::move(selected));
    models->push_back(std::move(model));
  }
  return true;
}

}  // namespace sim::board
