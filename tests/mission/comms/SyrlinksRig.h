#pragma once

#include <memory>

#include "hal/linux/uart/UartComIF.h"
#include "mission/comms/SyrlinksHkHandler.h"
#include "sim/comms/SyrlinksSimulator.h"
#include "tests/support/CountingUartComIF.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/DeviceHandlerRig.h"

// The Syrlinks handler on a real pseudo-terminal with the radio simulator on its master side,
// its own failure isolation, the device handler rig's event manager, stores, health table and
// power switcher, and manual uptime. period(n) runs the five steps with the wait a real task
// leaves between sending and reading: until the radio handled the frame, at most 150 ms.
class SyrlinksRig : public testsupport::DeviceHandlerRig {
 protected:
  static constexpr ObjectId UART_ID = 0x49030003;
  static constexpr uint32_t ANSWER_WAIT_MS = 150;

  void SetUp() override {
    DeviceHandlerRig::SetUp();
    root.dir.makeDir("dev");
    ASSERT_TRUE(radio.start());
    auto* cookie = new UartCookie(objects::SYRLINKS_HK_HANDLER, syrlinkssim::SyrlinksSimulator::LINE,
                                  UartBaudRate::RATE_38400, syrlinks::MAX_REPLY_LEN);
    cookie->setParityEven();
    auto made = std::make_unique<SyrlinksHkHandler>(objects::SYRLINKS_HK_HANDLER, UART_ID, cookie,
                                                    1, &fdir);
    syrlinksHandler = made.get();
    made->usePowerSwitcher(&switcher);
    adopt(std::move(made));
    events();
  }

  void TearDown() override {
    DeviceHandlerRig::TearDown();
    radio.stop();
  }

  void period(int n = 1) {
    for (int i = 0; i < n; i++) {
      for (uint8_t step = 0; step <= 2; step++) handler->performOperation(step);
      radio.waitForHandled(uart.framesSent, ANSWER_WAIT_MS);
      for (uint8_t step = 3; step <= 4; step++) handler->performOperation(step);
      eventManager.performOperation(0);
    }
  }

  // Off to on: power, start-up with the LCL configuration, on. Fails the test otherwise.
  void switchOn() {
    sendMode(HasModesIF::MODE_ON);
    for (int i = 0; i < 10 && currentMode() != HasModesIF::MODE_ON; i++) period();
    ASSERT_EQ(currentMode(), HasModesIF::MODE_ON);
    replies();
    events();
  }

  void switchToNormal() {
    switchOn();
    sendMode(HasModesIF::MODE_NORMAL);
    for (int i = 0; i < 4 && currentMode() != HasModesIF::MODE_NORMAL; i++) period();
    ASSERT_EQ(currentMode(), HasModesIF::MODE_NORMAL);
    replies();
    events();
  }

  Mode currentMode() {
    Mode mode = 0;
    Submode submode = 0;
    handler->getModeAndSubmode(&mode, &submode);
    return mode;
  }

  HostRunRoot root;
  CountingUartComIF uart{UART_ID};
  syrlinkssim::SyrlinksSimulator radio{&switcher};
  SyrlinksFdir fdir{objects::SYRLINKS_HK_HANDLER};
  SyrlinksHkHandler* syrlinksHandler = nullptr;
};
