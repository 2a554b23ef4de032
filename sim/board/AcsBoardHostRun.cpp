#include "sim/board/AcsBoardHostRun.h"

#include <memory>
#include <vector>

#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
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

// The ADIS1650x gyroscopes have no model yet.
const Sensor SENSORS[] = {
    {"mgm-0-lis3", "mgm_0_lis3_chip_select", make<Lis3mdlModel>},
    {"mgm-1-rm3100", "mgm_1_rm3100_chip_select", make<Rm3100Model>},
    {"gyro-1-l3g", "gyro_1_l3g_chip_select", make<L3gd20hModel>},
    {"mgm-2-lis3", "mgm_2_lis3_chip_select", make<Lis3mdlModel>},
    {"mgm-3-rm3100", "mgm_3_rm3100_chip_select", make<Rm3100Model>},
    {"gyro-3-l3g", "gyro_3_l3g_chip_select", make<L3gd20hModel>},
};

}  // namespace

bool attachAcsBoardSensors(std::string& error) {
  // Attached once: the bus keeps pointing at the models for the whole run.
  static auto* models = new std::vector<std::unique_ptr<SpiRegisterDevice>>();
  if (!models->empty()) return true;
  platform::SimulatedSpiBus* bus =
      platform::SimulatedBuses::instance().addSpiBus(platform::SPI_MAIN_DEVICE);
  if (bus == nullptr) {
    error = "no main SPI bus";
    return false;
  }
  for (const Sensor& sensor : SENSORS) {
    char chip[32]{};
    unsigned offset = 0;
    if (platform::SimulatedGpioChips::seam().ctxlessFindLine(sensor.chipSelectLine, chip,
                                                             sizeof(chip), &offset) != 1) {
      error = std::string("no line ") + sensor.chipSelectLine;
      return false;
    }
    models->push_back(sensor.make());
    models->back()->attachTo(*bus, sensor.name, platform::lineLow(chip, offset));
  }
  return true;
}

}  // namespace sim::board
