/*
 * Creates the sun sensor converters, loads them with fixed readings and puts them on the main SPI
 * bus. Each converter gets callbacks for power and faults, which it uses later, when the bus talks
 * to it. The `models` table both marks the work as done and lets sunSensorModel hand out the
 * attached converters.
 */
#include "sim/acs/SusHostRun.h"

#include <array>
#include <cstdlib>
#include <memory>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedCsDecoder.h"
#include "sim/framework/FaultFileCache.h"
#include "sim/framework/HostRunSupport.h"

namespace sim::acs {

namespace {

constexpr size_t SIDE_SIZE = 6;
constexpr uint8_t SIDE_A_SWITCH = 4;
constexpr uint8_t SIDE_B_SWITCH = 13;

// Filled once by attachSunSensors and not freed, since the bus refers to the same objects.
std::array<Max1227Model*, SUN_SENSOR_MODELS> models{};

std::string keyOf(size_t sensor) { return "sus" + std::to_string(sensor); }

}  // namespace

uint16_t nominalSunSensorCount(size_t sensor, size_t channel) {
  // Sensor 3, channel 2 gives 400 + 400 + 3 = 803. Channels are 200 apart and sensor numbers stay
  // below 12, so each pair has its own value and a mixed-up channel or sensor shows.
  return static_cast<uint16_t>(400 + 200 * channel + sensor);
}

uint16_t nominalSunSensorTemperatureCount(size_t sensor) {
  // 0.125 degrees Celsius per count.
  return static_cast<uint16_t>((20 + sensor) * 8);
}

Max1227Model::ConverterFault sunSensorFault(size_t sensor, const std::string& setting,
                                            const std::string& faultFile) {
  // Stays in force when neither the file nor the setting names the sensor.
  Max1227Model::ConverterFault fault = Max1227Model::ConverterFault::NONE;
  const std::string text = faultText(keyOf(sensor), setting, faultFile);
  if (!text.empty()) Max1227Model::parseFault(text, fault);
  return fault;
}

bool attachSunSensors(ObjectId switcherId, std::string& error) {
  // The first entry is set only after the bus was found, and nothing fails after that, so a failed
  // call can be repeated.
  if (models[0] != nullptr) return true;
  platform::SimulatedSpiBus* bus =
      platform::SimulatedBuses::instance().addSpiBus(platform::SPI_MAIN_DEVICE);
  if (bus == nullptr) {
    error = "no main SPI bus";
    return false;
  }
  const char* env = std::getenv("RUZA_SIM_SUS");
  const std::string setting = env != nullptr ? env : "";
  const std::string faultFile = platform::resolvePath("/sim/sus/faults");
  for (size_t sensor = 0; sensor < SUN_SENSOR_MODELS; sensor++) {
    // Only receives the trial parse; the result serves for the warning alone.
    Max1227Model::ConverterFault check;
    const std::string text = listValue(setting, keyOf(sensor));
    if (!text.empty() && !Max1227Model::parseFault(text, check)) {
      warningStream << "Sun sensor simulator: RUZA_SIM_SUS not understood: " << text << std::endl;
    }
  }
  // Each conversion asks: the file is read again only after it changed.
  auto faults = std::make_shared<FaultFileCache<Max1227Model::ConverterFault, SUN_SENSOR_MODELS>>(
      faultFile, [setting](const std::string& path, size_t sensor) {
        // Holds its own copy of the setting, as the models keep calling it after attachSunSensors
        // has returned.
        return sunSensorFault(sensor, setting, path);
      });
  for (size_t sensor = 0; sensor < SUN_SENSOR_MODELS; sensor++) {
    const bool sideA = sensor < SIDE_SIZE;
    const uint8_t powerSwitch = sideA ? SIDE_A_SWITCH : SIDE_B_SWITCH;
    // It lives for the run: the bus keeps pointing at it.
    auto* model = new Max1227Model();
    for (size_t channel = 0; channel < Max1227Model::CHANNELS; channel++) {
      model->setChannelCount(channel, nominalSunSensorCount(sensor, channel));
    }
    model->setTemperatureCount(nominalSunSensorTemperatureCount(sensor));
    // The switch is read at each call, so power changes take effect during the run. A missing
    // switcher counts as off.
    model->setPowerSource([switcherId, powerSwitch] {
      auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
      return switcher != nullptr &&
             switcher->getSwitchState(powerSwitch) == PowerSwitchIF::SWITCH_STATE_ON;
    });
    // The sources of all sensors share one cache and keep it alive together.
    model->setFaultSource([faults, sensor] { return faults->faultOf(sensor); });
    // Each decoder numbers its outputs from 0: sensor 8 is output 2 of SUS_6_TO_11.
    model->attachTo(*bus, keyOf(sensor),
                    platform::decoderOutput(
                        sideA ? platform::CsDecoder::SUS_0_TO_5 : platform::CsDecoder::SUS_6_TO_11,
                        static_cast<unsigned>(sideA ? sensor : sensor - SIDE_SIZE)));
    models[sensor] = model;
  }
  return true;
}

Max1227Model* sunSensorModel(size_t sensor) {
  return sensor < SUN_SENSOR_MODELS ? models[sensor] : nullptr;
}

}  // namespace sim::acs
