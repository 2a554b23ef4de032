#pragma once

// Header only: the tests that use it link the start-up library (the factory's interfaces and
// GPIO groups), which the shared support library does not.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "hal/linux/gpio/GpioIF.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioCallbacks.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/SensorHandlerRig.h"

namespace testsupport {

// The device handler rig on the board's buses as start-up builds them: the simulated lines and
// decoders, the factory's communication interfaces and the decoders driven inactive.
class BoardBusRig : public DeviceHandlerRig {
 protected:
  void SetUp() override {
    DeviceHandlerRig::SetUp();
    platform::SimulatedGpioChips::instance().reset();
    ASSERT_TRUE(platform::installSimulatedHardware());
    ObjectFactory::createCommunicationInterfaces(&gpio, &uart, &spiMain, &i2c, &spiRw);
    ASSERT_NE(spiMain, nullptr);
    disableAllCsDecoders(gpio);
    mainBus = platform::SimulatedBuses::instance().addSpiBus(platform::SPI_MAIN_DEVICE);
    ASSERT_NE(mainBus, nullptr);
  }

  Mode mode(DeviceHandlerBase& of) {
    Mode m = 0;
    Submode s = 0;
    of.getModeAndSubmode(&m, &s);
    return m;
  }
  Mode mode() { return mode(*handler); }
  // Periods until the rig's handler is in the mode, at most maxCycles.
  bool cycleUntilMode(Mode target, int maxCycles) {
    for (int i = 0; i < maxCycles && mode() != target; i++) cycle();
    return mode() == target;
  }
  // Through MODE_ON to the target; the commander's replies and the events are dropped.
  void reachMode(Mode target, int maxCycles = 10) {
    for (Mode step : {HasModesIF::MODE_ON, target}) {
      sendMode(step);
      EXPECT_TRUE(cycleUntilMode(step, maxCycles)) << "mode " << mode();
      if (step == target) break;
    }
    replies();
    events();
  }
  std::vector<ActionReply> actionReplies() {
    std::vector<ActionReply> all;
    for (const Received& r : replies()) all.push_back({r.id, r.p1, r.p2});
    return all;
  }
  // The transfers to the device since the last call to any of them.
  std::vector<platform::SpiTransferRecord> transfersTo(const std::string& device) {
    std::vector<platform::SpiTransferRecord> out;
    for (auto& record : mainBus->transfers()) {
      if (record.device == device) out.push_back(std::move(record));
    }
    mainBus->clearTransfers();
    return out;
  }
  // Waits in real time, forwarding events, until done() holds; false at the deadline. done()
  // may take what it looks at: its last answer counts.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool reached = done();
    while (!reached && std::chrono::steady_clock::now() < end) {
      eventManager.performOperation(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reached = done();
    }
    return reached;
  }
  // How long a transfer through the cookie waits for the bus while another thread holds it.
  std::chrono::milliseconds lockWaitOnHeldBus(SpiCookie& cookie, size_t length,
                                              ReturnCode& result) {
    MutexIF* busLock = spiMain->getMutex();
    EXPECT_EQ(busLock->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
    std::vector<uint8_t> bytes(length, 0x00);
    std::chrono::steady_clock::duration waited{};
    std::thread other([&] {
      const auto start = std::chrono::steady_clock::now();
      result = spiMain->sendMessage(&cookie, bytes.data(), bytes.size());
      waited = std::chrono::steady_clock::now() - start;
    });
    other.join();
    busLock->unlock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(waited);
  }

  HostRunRoot root;
  GpioIF* gpio = nullptr;
  UartComIF* uart = nullptr;
  SpiComIF* spiMain = nullptr;
  I2cComIF* i2c = nullptr;
  SpiComIF* spiRw = nullptr;
  platform::SimulatedSpiBus* mainBus = nullptr;
};

}  // namespace testsupport
