/*
 * Sets up one simulated radiation sensor converter for the whole run and hangs it on the main SPI
 * bus. Attaching looks up the bus and the board lines first, then creates the model, gives it its
 * channel counts, temperature and fault source, and connects it last. The channel and fault
 * sources are callbacks, so a switched line or an edited fault file takes effect without attaching
 * again.
 */
#include "sim/payload/RadSensorHostRun.h"

#include <cstdlib>
#include <memory>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"
#include "sim/framework/FaultFileCache.h"
#include "sim/framework/HostRunSupport.h"

namespace sim::payload {

namespace {

constexpr size_t RAD_CHANNELS = 8;
constexpr size_t RADFET_CHANNELS = 2;
constexpr const char* KEY = "rad";

// Set once and never deleted. Being non-null is also the mark that attaching was done.
Max1227Model* model = nullptr;

}  // namespace

uint16_t nominalRadSensorCount(size_t channel) {
  constexpr uint16_t COUNTS[RAD_CHANNELS] = {1830, 1790, 512, 1024, 2048, 2600, 3100, 3500};
  // A channel of 8 or more gives 0 instead of reading past the table.
  return channel < RAD_CHANNELS ? COUNTS[channel] : 0;
}

Max1227Model::ConverterFault radSensorFault(const std::string& setting,
                                            const std::string& faultFile) {
  Max1227Model::ConverterFault fault = Max1227Model::ConverterFault::NONE;
  const std::string text = faultText(KEY, std::string(KEY) + "=" + setting, faultFile);
  // With no text for the key the fault stays NONE.
  if (!text.empty()) Max1227Model::parseFault(text, fault);
  return fault;
}

bool attachRadSensor(std::string& error) {
  if (model != nullptr) return true;
  platform::SimulatedSpiBus* bus =
      platform::SimulatedBuses::instance().addSpiBus(platform::SPI_MAIN_DEVICE);
  std::string csChip;
  unsigned csOffset = 0;
  std::string radfetChip;
  unsigned radfetOffset = 0;
  // Failing here leaves model null, so a later call tries everything again.
  if (bus == nullptr || !findBoardLine("rad_sensor_chip_select", csChip, csOffset) ||
      !findBoardLine("enable_radfet", radfetChip, radfetOffset)) {
    error = "no main SPI bus or lines";
    return false;
  }
  const char* env = std::getenv("RUZA_SIM_RAD");
  const std::string setting = env != nullptr ? env : "";
  Max1227Model::ConverterFault check;
  // Parsed here only to warn about a bad setting; the result is dropped and attaching goes on. The
  // fault in force comes from radSensorFault.
  if (!setting.empty() && !Max1227Model::parseFault(setting, check)) {
    warningStream << "Radiation sensor simulator: RUZA_SIM_RAD not understood: " << setting
                  << std::endl;
  }
  const std::string faultFile = platform::resolvePath("/sim/rad/faults");
  // It lives for the run: the bus keeps pointing at it.
  model = new Max1227Model();
  for (size_t channel = 0; channel < RAD_CHANNELS; channel++) {
    const uint16_t nominal = nominalRadSensorCount(channel);
    if (channel >= RADFET_CHANNELS) {
      model->setChannelCount(channel, nominal);
      continue;
    }
    // The callback shares ownership of the line, which therefore outlives this loop. A level other
    // than 1 reads as 0 counts.
    auto radfet = std::make_shared<platform::KeptLine>(radfetChip, radfetOffset);
    model->setChannelSource(channel, [radfet, nominal] {
      return radfet->level() == 1 ? nominal : uint16_t{0};
    });
  }
  model->setTemperatureCount(RAD_SENSOR_TEMPERATURE_COUNT);
  // Each conversion asks: the file is read again only after it changed.
  auto faults = std::make_shared<FaultFileCache<Max1227Model::ConverterFault, 1>>(
      faultFile,
      [setting](const std::string& path, size_t) { return radSensorFault(setting, path); });
  // The cache has a single slot, index 0, and is kept alive by this callback.
  model->setFaultSource([faults] { return faults->faultOf(0); });
  // Connected last, so the bus never reaches a half-configured model.
  model->attachTo(*bus, "rad-sensor", platform::lineLow(csChip, csOffset));
  return true;
}

Max1227Model* radSensorModel() { return model; }

}  // namespace sim::payload
