#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hal/linux/gpio/GpioCookie.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "platform/SimulatedBuses.h"
#include "sim/framework/RegisterDevices.h"
#include "tests/hal/linux/HostRunRoot.h"

namespace testsupport {

// The sensor boards' SPI bus as the tests have it: the real SpiComIF and GPIO interface, the
// simulated bus and line table below them, and device models selected by their own line
// (active low) of one chip-select chip.
class SpiSensorBench {
 public:
  static constexpr ObjectId GPIO_IF_ID = 0x49FF0010;
  static constexpr ObjectId SPI_IF_ID = 0x49FF0011;
  static constexpr const char* CS_CHIP = "gpiochip5";
  static constexpr unsigned int CS_LINES = 8;

  SpiSensorBench();
  ~SpiSensorBench();

  static GpioId csId(unsigned int line) { return static_cast<GpioId>(0x500 + line); }
  // Declares the line as the device's chip select and attaches the model to the bus.
  void attach(sim::SpiRegisterDevice& model, const std::string& name, unsigned int line);
  // The same for a model with a protocol of its own.
  void attach(platform::SpiDeviceEndpoint& model, const std::string& name, unsigned int line);
  // A cookie as the start-up configuration makes it: SPI mode 3, 976 kHz.
  static std::unique_ptr<SpiCookie> cookie(unsigned int line, uint32_t maxSize);

  // Forgets every transfer and chip-select change so far.
  void forgetTraffic();
  // Every transfer since the last call.
  std::vector<platform::SpiTransferRecord> transfers();
  // Whether the chip-select changes since the last call framed exactly these transfers: for
  // each, its own line went low before it started and high again after it ended.
  ::testing::AssertionResult framedByChipSelects(
      const std::vector<platform::SpiTransferRecord>& records, unsigned int line);

  HostRunRoot root;
  platform::SimulatedSpiBus* bus = nullptr;
  LinuxLibgpioIF gpioIF{GPIO_IF_ID};
  SpiComIF spi{SPI_IF_ID, "/dev/spi-main", &gpioIF};

 private:
  std::vector<std::unique_ptr<GpioCookie>> gpioCookies;
};

}  // namespace testsupport
