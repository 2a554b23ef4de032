/*
 * Ties the converter model to the simulated board, so that switching a part on or off changes what
 * its channels read. A conversion calls the channel's source, which looks at the line's level and
 * then asks the shared fault cache for a count. attachToBoard() sets the sources before it puts
 * the model on the bus.
 */
#include "sim/plpcdu/PlPcduHostRun.h"

#include <cstdlib>
#include <memory>

#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"
#include "sim/boardtools/SimulatedBoard.h"
#include "sim/framework/FaultFileCache.h"
#include "sim/framework/HostRunSupport.h"

namespace sim::plpcdu {

// Channel 0 about 9.4 V, -4.0 V, then HPA 2000 mA / 10.0 V, MPA 400 mA / 3.3 V, TX 150 mA /
// 3.3 V, X8 50 mA / 3.3 V, DRO 40 mA / 6.0 V.
const uint16_t NOMINAL_COUNTS[Max1227Model::CHANNELS] = {2560, 1167, 2621, 2730, 983,  901,
                                                         1228, 901,  123,  901,  1441, 1638};

namespace {

// The line whose level switches each channel.
const char* const CHANNEL_LINES[Max1227Model::CHANNELS] = {
    "enable_plpcdu_vbat0", "enable_plpcdu_vbat0", "enable_plpcdu_hpa", "enable_plpcdu_hpa",
    "enable_plpcdu_mpa",   "enable_plpcdu_mpa",   "enable_plpcdu_tx",  "enable_plpcdu_tx",
    "enable_plpcdu_x8",    "enable_plpcdu_x8",    "enable_plpcdu_dro", "enable_plpcdu_dro",
};

// The count the fault file gives the channel, or the nominal one.
uint16_t countOf(const std::string& faultFile, size_t channel, uint16_t nominal) {
  const std::string key = "channel" + std::to_string(channel);
  for (const auto& [name, value] : boardtools::readKeyValues(faultFile)) {
    if (name != key) continue;
    char* end = nullptr;
    const unsigned long count = std::strtoul(value.c_str(), &end, 0);
    // The whole value must be a number of at most 12 bits; base 0 also takes hexadecimal.
    // "channel3=0x800" gives 2048, while "channel3=4096" is passed over and, without another valid
    // line, leaves the nominal 2730.
    if (end != value.c_str() && *end == '\0' && count <= 0x0FFF) {
      return static_cast<uint16_t>(count);
    }
  }
  return nominal;
}

}  // namespace

std::string defaultFaultFile() { return platform::resolvePath("/sim/plpcdu/faults"); }

void followBoardLines(Max1227Model& model, const std::string& faultFile) {
  // Each conversion asks: the file is read again only after it changed.
  auto counts = std::make_shared<FaultFileCache<uint16_t, Max1227Model::CHANNELS>>(
      faultFile, [](const std::string& path, size_t channel) {
        return countOf(path, channel, NOMINAL_COUNTS[channel]);
      });
  for (size_t channel = 0; channel < Max1227Model::CHANNELS; channel++) {
    std::string chip;
    unsigned int offset = 0;
    if (!findBoardLine(CHANNEL_LINES[channel], chip, offset)) {
      // A channel without its line keeps the source it had, which reads 0 in a new model.
      continue;
    }
    auto line = std::make_shared<platform::KeptLine>(chip, offset);
    // The source holds shared pointers, so the line and the cache outlive this function.
    model.setChannelSource(channel, [line, channel, counts] {
      // The level is checked first, so a fault count shows only while the part is on.
      if (line->level() != 1) return uint16_t{0};
      return counts->faultOf(channel);
    });
  }
}

bool attachToBoard() {
  static Max1227Model model;
  static bool attached = false;
  // Set only on success: later calls then do nothing, while a failed call can be repeated.
  if (attached) {
    return true;
  }
  platform::SimulatedSpiBus* bus =
      platform::SimulatedBuses::instance().addSpiBus(platform::SPI_MAIN_DEVICE);
  std::string chip;
  unsigned int offset = 0;
  if (bus == nullptr || !findBoardLine("plpcdu_adc_chip_select", chip, offset)) {
    return false;
  }
  followBoardLines(model);
  model.attachTo(*bus, "plpcdu-adc", platform::lineLow(chip, offset));
  attached = true;
  return true;
}

}  // namespace sim::plpcdu
