/*
 * Puts the ACS board's magnetometer and gyroscope models on the main SPI bus, each behind its own
 * chip-select line and the power switch of its side. The sensors in `SENSORS` take their faults
 * from a setting read at attachment and later from setAcsBoardSensorFault, and see power as part
 * of being selected. The two ADIS gyroscopes are attached separately: they are given power as a
 * sense of their own and read their faults from a file while running.
 */
#include "sim/board/AcsBoardHostRun.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
#include "sim/boardtools/SimulatedBoard.h"
#include "sim/framework/FaultFileCache.h"
#include "sim/sensors/Adis1650xModel.h"
#include "sim/sensors/L3gd20hModel.h"
#include "sim/sensors/Lis3mdlModel.h"
#include "sim/sensors/Rm3100Model.h"

namespace sim::board {

namespace {

// One row of the table that attachAcsBoardSensors walks. `name` is the name on the bus, while
// `setting` is the key for faults, both in the environment and in setAcsBoardSensorFault.
struct Sensor {
  const char* name;
  const char* setting;  // its name in RUZA_SIM_ACS
  const char* chipSelectLine;
  uint8_t sideSwitch;
  std::unique_ptr<SpiRegisterDevice> (*make)();
};

constexpr uint8_t SIDE_A = 7;
constexpr uint8_t SIDE_B = 16;

// Returns the base pointer so that every model type fits the one function pointer type in
// `Sensor`. A model used here needs a default constructor.
template <typename Model>
std::unique_ptr<SpiRegisterDevice> make() {
  return std::make_unique<Model>();
}

// The order matters: models are appended in row order, and setAcsBoardSensorFault pairs row i with
// model i.
const Sensor SENSORS[] = {
    {"mgm-0-lis3", "mgm0", "mgm_0_lis3_chip_select", SIDE_A, make<Lis3mdlModel>},
    {"mgm-1-rm3100", "mgm1", "mgm_1_rm3100_chip_select", SIDE_A, make<Rm3100Model>},
    {"gyro-1-l3g", "gyro1", "gyro_1_l3g_chip_select", SIDE_A, make<L3gd20hModel>},
    {"mgm-2-lis3", "mgm2", "mgm_2_lis3_chip_select", SIDE_B, make<Lis3mdlModel>},
    {"mgm-3-rm3100", "mgm3", "mgm_3_rm3100_chip_select", SIDE_B, make<Rm3100Model>},
    {"gyro-3-l3g", "gyro3", "gyro_3_l3g_chip_select", SIDE_B, make<L3gd20hModel>},
};

// The value of "<name>=" in a list "a=x,b=y"; empty when absent.
std::string settingOf(const std::string& name, const std::string& setting) {
  std::stringstream entries(setting);
  std::string entry;
  std::string value;
  while (std::getline(entries, entry, ',')) {
    // The "=" belongs to the match, so a name cannot match a longer one. The last entry wins:
    // "mgm0=silent,mgm0=none" gives "none". Blanks are not trimmed, so an entry after ", " is not
    // found.
    if (entry.rfind(name + "=", 0) == 0) value = entry.substr(name.size() + 1);
  }
  return value;
}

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
  // Any result other than 1 counts as a missing line.
  if (platform::SimulatedGpioChips::seam().ctxlessFindLine(line, chip, sizeof(chip), &offset) !=
      1) {
    error = std::string("no line ") + line;
    return false;
  }
  selected = platform::lineLow(chip, offset);
  return true;
}

}  // namespace

// Attached once: the bus keeps pointing at the models for the whole run.
std::vector<std::unique_ptr<SpiRegisterDevice>>* const models =
    new std::vector<std::unique_ptr<SpiRegisterDevice>>();

bool setAcsBoardSensorFault(const std::string& name, Fault fault) {
  // Bounded by the attached models too, so before attachment every name returns false.
  for (size_t i = 0; i < models->size() && i < std::size(SENSORS); i++) {
    // Compares with the short key: "gyro1" is found, "gyro-1-l3g" is not.
    if (name == SENSORS[i].setting) {
      (*models)[i]->setFault(fault);
      return true;
    }
  }
  return false;
}

bool attachAcsBoardSensors(ObjectId switcherId, std::string& error) {
  if (!models->empty()) return true;
  const char* env = std::getenv("RUZA_SIM_ACS");
  const std::string setting = env != nullptr ? env : "";
  for (const Sensor& sensor : SENSORS) {
    platform::SimulatedSpiBus* bus = nullptr;
    platform::SimulatedSpiBus::SelectSense selected;
    if (!findSelect(sensor.chipSelectLine, bus, selected, error)) return false;
    models->push_back(sensor.make());
    const std::string fault = settingOf(sensor.setting, setting);
    // "silent" and "none" are the only values known here. Another one, such as "mgm1=garbage",
    // brings a warning and leaves the sensor without a fault.
    if (fault == "silent") {
      models->back()->setFault(Fault::SILENT);
    } else if (!fault.empty() && fault != "none") {
      warningStream << "ACS board sensor models: RUZA_SIM_ACS not understood: " << sensor.setting
                    << "=" << fault << std::endl;
    }
    // Selected only while its side of the board has power.
    const uint8_t side = sensor.sideSwitch;
    // Everything is captured by value because the bus calls this long after the loop variables are
    // gone. The chip select is tested first, so the switcher is looked up only for a selected
    // sensor.
    models->back()->attachTo(*bus, sensor.name, [selected, side, switcherId] {
      if (!selected()) return false;
      auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
      return switcher != nullptr &&
             switcher->getSwitchState(side) == PowerSwitchIF::SWITCH_STATE_ON;
    });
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
  // Hides the list of the same name above: these gyroscopes are not in it, so
  // setAcsBoardSensorFault does not reach them.
  static auto* models = new std::vector<std::unique_ptr<Adis1650xModel>>();
  if (!models->empty()) return true;
  // Each exchange asks: the file is read again only after it changed.
  auto faults = std::make_shared<FaultFileCache<AdisFaults, std::size(GYROS)>>(
      platform::resolvePath("/sim/adis/faults"), [](const std::string& path, size_t gyro) {
        // Starts fresh at each reading, so a fault removed from the file does not linger. Every
        // line with this gyroscope's name is parsed into the same object.
        AdisFaults read;
        for (const auto& [name, value] : boardtools::readKeyValues(path)) {
          if (name == GYROS[gyro].name) parseAdisFaults(value, read);
        }
        return read;
      });
  // Counts by index because the fault source needs the position, which the cache uses to pick the
  // name in `GYROS`.
  for (size_t gyroIndex = 0; gyroIndex < std::size(GYROS); gyroIndex++) {
    const Gyro& gyro = GYROS[gyroIndex];
    platform::SimulatedSpiBus* bus = nullptr;
    platform::SimulatedSpiBus::SelectSense selected;
    if (!findSelect(gyro.chipSelectLine, bus, selected, error)) return false;
    const uint8_t powerSwitch = gyro.powerSwitch;
    auto model = std::make_unique<Adis1650xModel>(16505, [switcherId, powerSwitch] {
      // Asked at each call, not at attachment: a switcher that is not yet there means no power.
      auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
      return switcher != nullptr &&
             switcher->getSwitchState(powerSwitch) == PowerSwitchIF::SWITCH_STATE_ON;
    });
    model->setFaultSource([faults, gyroIndex] { return faults->faultOf(gyroIndex); });
    // On the bus the name is "gyro0-adis", in the fault file just "gyro0".
    model->attachTo(*bus, std::string(gyro.name) + "-adis", std::move(selected));
    // Only the ownership moves; the model stays where the bus points.
    models->push_back(std::move(model));
  }
  return true;
}

}  // namespace sim::board
