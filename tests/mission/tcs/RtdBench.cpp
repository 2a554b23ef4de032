/*
 * Builds a converter chain that runs without hardware: it points the GPIO and device file layers
 * at process-wide simulators, wires sixteen models to one simulated SPI bus, and gives the reader
 * one cookie per model. Requests go in through the reader's sendMessage and records come out
 * through readReceivedMessage, while the traffic helpers show what reached the bus and select
 * lines in between. Cookies stay unregistered until registerRtd or registerAll is called. The
 * destructor empties the simulators and removes the seams, so the next bench starts afresh.
 */
#include "tests/mission/tcs/RtdBench.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "platform/SimulatedGpio.h"

namespace testsupport {

using platform::SimulatedGpioChips;

RtdBench::RtdBench() {
  gpioseam::setSeam(&SimulatedGpioChips::seam());
  devicefile::setSeam(&platform::SimulatedBuses::seam());
  EXPECT_TRUE(SimulatedGpioChips::instance().addChip(CS_CHIP, "rtd cs", RTDS));
  bus = platform::SimulatedBuses::instance().addSpiBus("/dev/spi-main");
  EXPECT_NE(bus, nullptr);
  gpioCookie = std::make_unique<GpioCookie>();
  for (size_t k = 0; k < RTDS; k++) {
    EXPECT_EQ(gpioCookie->addGpio(csId(k),
                                  new GpiodRegularByChip(CS_CHIP, static_cast<uint32_t>(k), "cs",
                                                         gpio::Direction::OUT, gpio::Levels::HIGH)),
              RESULT_OK);
  }
  EXPECT_EQ(gpioIF.addGpios(gpioCookie.get()), RESULT_OK);
  switcher.forceState(sim::Max31865Model::POWER_SWITCH, true);
  for (size_t k = 0; k < RTDS; k++) {
    // Distinct temperatures expose a mixed-up select line: RTD 9 must read 29 degrees and no other
    // does.
    models[k].setTemperatureC(20.0 + static_cast<double>(k));
    models[k].powerBy(&switcher);
    models[k].attachTo(*bus, "rtd-" + std::to_string(k),
                       platform::lineLow(CS_CHIP, static_cast<unsigned>(k)));
    spiCookies[k] = std::make_unique<SpiCookie>(k, csId(k), 5, spi::MODE_3, 2000000);
    spiCookies[k]->setMutexParams(LockWaitMode::WAIT_TIMEOUT, 50);
    cookies[k] = std::make_unique<Max31865ReaderCookie>(
        FIRST_HANDLER_ID + k, static_cast<uint8_t>(k), "RTD_" + std::to_string(k),
        spiCookies[k].get());
  }
  EXPECT_EQ(reader.initialize(), RESULT_OK);
  forgetTraffic();
}

RtdBench::~RtdBench() {
  platform::SimulatedBuses::instance().reset();
  SimulatedGpioChips::instance().reset();
  devicefile::setSeam(nullptr);
  gpioseam::setSeam(nullptr);
}

void RtdBench::registerRtd(size_t rtd) {
  EXPECT_EQ(reader.initializeInterface(cookies[rtd].get()), RESULT_OK);
}

void RtdBench::registerAll() {
  for (size_t k = 0; k < RTDS; k++) registerRtd(k);
  forgetTraffic();
}

std::vector<platform::SpiTransferRecord> RtdBench::transfers() {
  auto records = bus->transfers();
  bus->clearTransfers();
  return records;
}

std::vector<int> RtdBench::selectLevels(size_t rtd) {
  std::vector<int> levels;
  // The changes are read without clearing them, so they build up until forgetTraffic.
  for (const auto& change : SimulatedGpioChips::instance().changes()) {
    if (change.chip == CS_CHIP && change.offset == rtd) levels.push_back(change.level);
  }
  return levels;
}

void RtdBench::forgetTraffic() {
  bus->clearTransfers();
  SimulatedGpioChips::instance().clearChanges();
}

RtdBench::Record RtdBench::record(size_t rtd) {
  uint8_t* buffer = nullptr;
  size_t size = 0;
  EXPECT_EQ(reader.readReceivedMessage(cookies[rtd].get(), &buffer, &size), RESULT_OK);
  Record out{};
  out.size = size;
  // A missing or short buffer leaves the fields zero, and only size tells the caller so.
  if (buffer == nullptr || size < 10) return out;
  // The record's layout in host order, read here without the flight record class.
  out.isConfigured = buffer[0] != 0;
  out.isActive = buffer[1] != 0;
  // Copied bytewise because the buffer promises no alignment; the error count starts at offset 6,
  // which is no multiple of four.
  std::memcpy(&out.rtdCode, buffer + 2, 2);
  out.faultFlag = buffer[4] != 0;
  out.faultStatus = buffer[5];
  std::memcpy(&out.spiErrors, buffer + 6, 4);
  return out;
}

ReturnCode RtdBench::request(size_t rtd, std::vector<uint8_t> bytes) {
  return reader.sendMessage(cookies[rtd].get(), bytes.data(), bytes.size());
}

}  // namespace testsupport
