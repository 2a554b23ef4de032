/*
 * Checks that a GPIO chip select reaches the right device on the simulated SPI buses, from the
 * decoder lines up to the bytes exchanged. The fixture resets the shared simulated GPIO chips,
 * installs the simulated hardware and has ObjectFactory fill the interface pointers; the later
 * factory calls take those pointers, so the order is fixed. One test compares the active decoder
 * outputs with an id table, another sends on two buses from two threads and inspects the transfer
 * logs, and the last reads sensor identity registers with power on and again after one switch goes
 * off.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioCallbacks.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedCsDecoder.h"
#include "platform/SimulatedGpio.h"
#include "sim/board/AcsBoardHostRun.h"
#include "sim/framework/RegisterDevices.h"
#include "sim/power/SimPowerSwitcher.h"
#include "mission/startup/objectIds.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"

namespace {

using platform::CsDecoder;

struct Output {
  CsDecoder decoder;
  unsigned address;
  bool operator==(const Output&) const = default;
};

// The decoder output each chip select must activate, from the decoder tables.
Output expectedOutput(GpioId id) {
  // The RTD addresses run backwards: id 27 gives 7 and id 34 gives 0, then id 35 gives 7 again.
  // Valid ids are 27 to 54 and 69 to 72; others make the unsigned subtraction wrap or name a wrong
  // output.
  if (id <= 34) return {CsDecoder::RTD_0_TO_7, 7u - (id - 27u)};
  if (id <= 42) return {CsDecoder::RTD_8_TO_15, 15u - (id - 27u)};
  if (id <= 48) return {CsDecoder::SUS_0_TO_5, id - 43u};
  if (id <= 54) return {CsDecoder::SUS_6_TO_11, id - 49u};
  return {CsDecoder::WHEELS, id - 69u};
}

// Scans every address of the five decoders, so a comparison with a one-element vector also proves
// that no second output is active.
std::vector<Output> activeOutputs() {
  std::vector<Output> active;
  for (CsDecoder decoder : {CsDecoder::RTD_0_TO_7, CsDecoder::RTD_8_TO_15, CsDecoder::SUS_0_TO_5,
                            CsDecoder::SUS_6_TO_11, CsDecoder::WHEELS}) {
    for (unsigned address = 0; address < 8; address++) {
      if (platform::decoderOutputActive(decoder, address)) active.push_back({decoder, address});
    }
  }
  return active;
}

// The board as start-up installs it: lines, buses, the communication interfaces and every
// GPIO group of the factory.
class SimulatedBoardBus : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SimulatedGpioChips::instance().reset();
    ASSERT_TRUE(platform::installSimulatedHardware());
    ObjectFactory::createCommunicationInterfaces(&gpio, &uart, &spiMain, &i2c, &spiRw);
    ASSERT_NE(spiRw, nullptr);
    disableAllCsDecoders(gpio);
    ObjectFactory::createSunSensorComponents(gpio, spiMain, nullptr, "/dev/spi-main");
    ObjectFactory::createRtdComponents("/dev/spi-main", gpio, nullptr, spiMain);
    ObjectFactory::createReactionWheelComponents(gpio, nullptr);
  }

  HostRunRoot root;
  testsupport::CaptureStdout capture;
  GpioIF* gpio = nullptr;
  UartComIF* uart = nullptr;
  SpiComIF* spiMain = nullptr;
  I2cComIF* i2c = nullptr;
  SpiComIF* spiRw = nullptr;
};

}  // namespace

TEST_F(SimulatedBoardBus, EachChipSelectActivatesOnlyItsDecoderOutput) {
  EXPECT_TRUE(activeOutputs().empty());
  std::vector<GpioId> ids;
  // Ids 55 to 68 are left out because expectedOutput has no mapping for them.
  for (GpioId id = 27; id <= 54; id++) ids.push_back(id);
  for (GpioId id = 69; id <= 72; id++) ids.push_back(id);
  for (GpioId id : ids) {
    ASSERT_EQ(gpio->pullLow(id), RESULT_OK);
    EXPECT_EQ(activeOutputs(), std::vector<Output>{expectedOutput(id)}) << id;
    // Released before the next id, or two lines would be low at once and the next comparison would
    // not test one id alone.
    ASSERT_EQ(gpio->pullHigh(id), RESULT_OK);
    EXPECT_TRUE(activeOutputs().empty()) << id;
  }
}

// Transfers on both buses at once: every byte reaches the selected device and no other.
TEST_F(SimulatedBoardBus, TransfersOnBothBusesAtOnceReachOnlyTheirDevice) {
  auto* mainBus = platform::SimulatedBuses::instance().addSpiBus("/dev/spi-main");
  auto* wheelBus = platform::SimulatedBuses::instance().addSpiBus("/dev/spi-rw");
  std::vector<std::unique_ptr<sim::SpiRegisterDevice>> devices;
  // All eight addresses get a device, even those no chip select uses, so a misrouted transfer
  // shows up under another device's name.
  for (unsigned address = 0; address < 8; address++) {
    devices.push_back(std::make_unique<sim::SpiRegisterDevice>(64));
    devices.back()->attachTo(*mainBus, "sus-" + std::to_string(address),
                             platform::decoderOutput(CsDecoder::SUS_0_TO_5, address));
    devices.push_back(std::make_unique<sim::SpiRegisterDevice>(64));
    devices.back()->attachTo(*wheelBus, "rw-" + std::to_string(address),
                             platform::decoderOutput(CsDecoder::WHEELS, address));
  }
  // Id 48 is address 5 of its decoder, hence "sus-5" below; id 71 is wheel address 2, hence
  // "rw-2".
  SpiCookie sunSensor(5, 43 + 5, 32, 3, 976000);
  SpiCookie wheel(18, 69 + 2, 182, 0, 300000);
  ASSERT_EQ(spiMain->initializeInterface(&sunSensor), RESULT_OK);
  ASSERT_EQ(spiRw->initializeInterface(&wheel), RESULT_OK);
  // Cleared after both interfaces are initialized, so the counts of 300 cover only what the
  // threads send.
  mainBus->clearTransfers();
  wheelBus->clearTransfers();
  auto run = [](SpiComIF* spi, SpiCookie* cookie, size_t length) {
    std::vector<uint8_t> command(length, 0x55);
    // Send results are not looked at here; a lost transfer shows in the counts after the joins.
    for (int i = 0; i < 300; i++) spi->sendMessage(cookie, command.data(), command.size());
  };
  std::thread mainThread(run, spiMain, &sunSensor, 32);
  std::thread wheelThread(run, spiRw, &wheel, 182);
  mainThread.join();
  wheelThread.join();
  size_t mainTransfers = 0;
  for (const auto& transfer : mainBus->transfers()) {
    // Entries of length zero carry no bytes, so they neither count nor have their device checked.
    if (transfer.length == 0) continue;
    mainTransfers++;
    EXPECT_EQ(transfer.device, "sus-5");
  }
  size_t wheelTransfers = 0;
  for (const auto& transfer : wheelBus->transfers()) {
    if (transfer.length == 0) continue;
    wheelTransfers++;
    EXPECT_EQ(transfer.device, "rw-2");
  }
  EXPECT_EQ(mainTransfers, 300u);
  EXPECT_EQ(wheelTransfers, 300u);
  EXPECT_EQ(csDecoderLockTimeouts(), 0u);
}

// The host run's sensor models answer through the main SPI interface behind their own lines,
// while their side of the board has power.
TEST_F(SimulatedBoardBus, AcsBoardSensorModelsAnswerBehindTheirChipSelects) {
  ObjectFactory::createAcsBoardComponents(gpio, nullptr, nullptr);
  SimPowerSwitcher pcdu{objects::PCDU_HANDLER, 0, 1000};
  pcdu.forceState(7, true);
  pcdu.forceState(16, true);
  std::string error;
  ASSERT_TRUE(sim::board::attachAcsBoardSensors(objects::PCDU_HANDLER, error)) << error;
  struct Probe {
    uint32_t address;
    GpioId chipSelect;
    uint8_t command;
    uint8_t expected;
  };
  const Probe probes[] = {
      {10, 10, 0x80 | 0x0F, 0x3D},  // LIS3MDL WHO_AM_I
      {11, 11, 0x80 | 0x36, 0x22},  // RM3100 REVID
      {13, 13, 0x80 | 0x0F, 0xD7},  // L3GD20H WHO_AM_I
      {16, 16, 0x80 | 0x0F, 0x3D}, {17, 17, 0x80 | 0x36, 0x22}, {15, 15, 0x80 | 0x0F, 0xD7},
  };
  std::vector<std::unique_ptr<SpiCookie>> cookies;
  // Talks through the newest cookie, whatever probe is passed. The final call works because
  // probes[5] is the last one added; an earlier probe would go out on chip select 15.
  auto ask = [&](const Probe& probe) {
    // The first byte is the register address with the read bit, the second only clocks the answer
    // out, so the value is in reply[1].
    uint8_t command[2] = {probe.command, 0};
    EXPECT_EQ(spiMain->sendMessage(cookies.back().get(), command, sizeof(command)), RESULT_OK);
    uint8_t* reply = nullptr;
    size_t size = 0;
    EXPECT_EQ(spiMain->readReceivedMessage(cookies.back().get(), &reply, &size), RESULT_OK);
    // A reply of the wrong size gives -1, which no 8-bit expected value can equal.
    return size == 2 ? reply[1] : -1;
  };
  for (const Probe& probe : probes) {
    cookies.push_back(std::make_unique<SpiCookie>(probe.address, probe.chipSelect, 16, 3, 976000));
    ASSERT_EQ(spiMain->initializeInterface(cookies.back().get()), RESULT_OK);
    EXPECT_EQ(ask(probe), probe.expected) << probe.chipSelect;
  }
  // Side B (switch 16) off: its gyroscope is silent, side A still answers.
  pcdu.forceState(16, false);
  // Even unpowered, the transfer itself must return RESULT_OK inside ask; only the value differs.
  EXPECT_NE(ask(probes[5]), probes[5].expected);
}
