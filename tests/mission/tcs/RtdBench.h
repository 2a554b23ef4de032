#pragma once

#include <array>
#include <memory>
#include <vector>

#include "hal/linux/gpio/GpioCookie.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "mission/tcs/Max31865RtdReader.h"
#include "platform/SimulatedBuses.h"
#include "sim/power/SimPowerSwitcher.h"
#include "sim/sensors/Max31865Model.h"
#include "tests/hal/linux/HostRunRoot.h"

namespace testsupport {

// The RTD chain as the factory builds it, on the real SpiComIF and GPIO interface over the
// simulated bus and lines: sixteen converter models, each selected by its own line (low), one
// SPI and reader cookie per RTD, and the reader. The models take their power from switch 0 of
// the bench's switcher, which starts on.
class RtdBench {
 public:
  static constexpr ObjectId GPIO_IF_ID = 0x49FF0020;
  static constexpr ObjectId SPI_IF_ID = 0x49FF0021;
  static constexpr ObjectId READER_ID = 0x49FF0022;
  static constexpr ObjectId SWITCHER_ID = 0x49FF0023;
  static constexpr ObjectId FIRST_HANDLER_ID = 0x44FF0100;
  static constexpr const char* CS_CHIP = "rtdcs";
  static constexpr size_t RTDS = MAX31865::NUM_RTDS;

  RtdBench();
  ~RtdBench();

  static GpioId csId(size_t rtd) { return static_cast<GpioId>(0x600 + rtd); }
  // Registers the RTD's cookie with the reader, as its handler's initialisation does.
  void registerRtd(size_t rtd);
  void registerAll();
  // Every transfer and every change of the RTD's select line since the last call.
  std::vector<platform::SpiTransferRecord> transfers();
  std::vector<int> selectLevels(size_t rtd);
  void forgetTraffic();
  // The RTD's exchange record as the reader hands it out, deserialised.
  struct Record {
    bool isConfigured;
    bool isActive;
    uint16_t rtdCode;
    bool faultFlag;
    uint8_t faultStatus;
    uint32_t spiErrors;
    size_t size;
  };
  Record record(size_t rtd);
  ReturnCode request(size_t rtd, std::vector<uint8_t> bytes);

  HostRunRoot root;
  platform::SimulatedSpiBus* bus = nullptr;
  SimPowerSwitcher switcher{SWITCHER_ID};
  LinuxLibgpioIF gpioIF{GPIO_IF_ID};
  SpiComIF spi{SPI_IF_ID, "/dev/spi-main", &gpioIF};
  std::array<sim::Max31865Model, RTDS> models;
  std::array<std::unique_ptr<SpiCookie>, RTDS> spiCookies;
  std::array<std::unique_ptr<Max31865ReaderCookie>, RTDS> cookies;
  Max31865RtdReader reader{READER_ID, &spi, &gpioIF};

 private:
  std::unique_ptr<GpioCookie> gpioCookie;
};

}  // namespace testsupport
