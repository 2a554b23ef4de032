/*
 * Puts simulated GPIO chips and buses behind the GPIO and device file seams, so that SPI traffic
 * reaches device models. Each attached model gets a chip-select line, which is registered with the
 * GPIO interface and selects the model on the bus while low. Transfers and line changes are
 * recorded separately, and the framing check matches the two records.
 */
#include "tests/support/SpiSensorBench.h"

#include <gtest/gtest.h>

#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "platform/SimulatedGpio.h"

namespace testsupport {

using platform::SimulatedGpioChips;

SpiSensorBench::SpiSensorBench() {
  gpioseam::setSeam(&SimulatedGpioChips::seam());
  devicefile::setSeam(&platform::SimulatedBuses::seam());
  EXPECT_TRUE(SimulatedGpioChips::instance().addChip(CS_CHIP, "cs", CS_LINES));
  bus = platform::SimulatedBuses::instance().addSpiBus("/dev/spi-main");
  EXPECT_NE(bus, nullptr);
}

SpiSensorBench::~SpiSensorBench() {
  devicefile::setSeam(nullptr);
  gpioseam::setSeam(nullptr);
}

void SpiSensorBench::attach(sim::SpiRegisterDevice& model, const std::string& name,
                            unsigned int line) {
  // The cast selects the other overload; without it this function would call itself without end.
  attach(static_cast<platform::SpiDeviceEndpoint&>(model), name, line);
}

void SpiSensorBench::attach(platform::SpiDeviceEndpoint& model, const std::string& name,
                            unsigned int line) {
  auto gpioCookie = std::make_unique<GpioCookie>();
  // The line starts high, which leaves the model unselected until a transfer pulls it low.
  EXPECT_EQ(gpioCookie->addGpio(csId(line), new GpiodRegularByChip(CS_CHIP, line, "cs",
                                                                    gpio::Direction::OUT,
                                                                    gpio::Levels::HIGH)),
            RESULT_OK);
  EXPECT_EQ(gpioIF.addGpios(gpioCookie.get()), RESULT_OK);
  // The interface was given only a raw pointer, so the bench keeps the cookie for its own
  // lifetime.
  gpioCookies.push_back(std::move(gpioCookie));
  bus->attach(name, platform::lineLow(CS_CHIP, line), &model);
}

std::unique_ptr<SpiCookie> SpiSensorBench::cookie(unsigned int line, uint32_t maxSize) {
  return std::make_unique<SpiCookie>(line, csId(line), maxSize, spi::MODE_3, 976000);
}

void SpiSensorBench::forgetTraffic() {
  // Both records are cleared together, because the framing check expects exactly two line changes
  // for each transfer.
  bus->clearTransfers();
  SimulatedGpioChips::instance().clearChanges();
}

std::vector<platform::SpiTransferRecord> SpiSensorBench::transfers() {
  // Copied before clearing, so each call returns only the transfers since the last one.
  auto records = bus->transfers();
  bus->clearTransfers();
  return records;
}

::testing::AssertionResult SpiSensorBench::framedByChipSelects(
    const std::vector<platform::SpiTransferRecord>& records, unsigned int line) {
  auto changes = SimulatedGpioChips::instance().changes();
  // Cleared before the checks, so a failed check leaves no old changes for the next call.
  SimulatedGpioChips::instance().clearChanges();
  if (changes.size() != 2 * records.size()) {
    return ::testing::AssertionFailure()
           << changes.size() << " chip-select changes for " << records.size() << " transfers";
  }
  for (size_t k = 0; k < records.size(); k++) {
    // Transfer k owns changes 2k and 2k + 1, the fall and the rise: transfer 1 uses changes 2 and
    // 3.
    const auto& low = changes[2 * k];
    const auto& high = changes[2 * k + 1];
    if (low.chip != CS_CHIP || low.offset != line || high.offset != line || low.level != 0 ||
        high.level != 1) {
      return ::testing::AssertionFailure() << "transfer " << k << " not framed by line " << line;
    }
    // The line must fall no later than the start and rise no earlier than the end; equal times
    // pass.
    if (low.timeNs > records[k].startNs || high.timeNs < records[k].endNs) {
      return ::testing::AssertionFailure() << "transfer " << k << " outside its chip select";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
