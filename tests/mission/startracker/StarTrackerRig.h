#pragma once

#include <filesystem>
#include <memory>
#include <thread>

#include "mission/startracker/StarTrackerHandler.h"
#include "mission/startracker/StrHelper.h"
#include "mission/startup/objectIds.h"
#include "sim/startracker/StarTrackerHostRun.h"
#include "sim/startracker/StarTrackerModel.h"
#include "tests/mission/startracker/StrJsonRoot.h"
#include "tests/support/CountingUartComIF.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/ManualUptime.h"

// The star tracker handler on a real pseudo-terminal with the model on its master side, the
// real StrHelper in its own thread, the device handler rig's event manager, stores, health
// table and power switcher (switch 2 powers the model), manual uptime, and the parameter file
// on card 0 of the simulated board. period(n) runs the five steps with the wait a real task
// leaves between sending and reading: until the model handled the frame, at most 150 ms.
class StarTrackerRig : public testsupport::DeviceHandlerRig {
 protected:
  static constexpr ObjectId UART_ID = 0x49030003;
  static constexpr uint32_t ANSWER_WAIT_MS = 150;
  static constexpr const char* CONFIG = StrJsonRoot::CONFIG;

  void SetUp() override {
    DeviceHandlerRig::SetUp();
    std::filesystem::create_directories(root.path("/dev"));
    root.write(CONFIG, sim::startracker::defaultParameterFile());
    model.setBootTimeMs(0);
    ASSERT_TRUE(model.start());
    auto* cookie = new UartCookie(objects::STAR_TRACKER, strsim::StarTrackerModel::LINE,
                                  UartBaudRate::RATE_921600, StarTrackerHandler::REPLY_LENGTH,
                                  UartMode::NON_CANONICAL);
    cookie->setNoFixedSizeReply();
    ASSERT_EQ(helper.initialize(), RESULT_OK);
    auto made = std::make_unique<StarTrackerHandler>(objects::STAR_TRACKER, UART_ID, cookie,
                                                     &helper, strsim::StarTrackerModel::POWER_SWITCH);
    strHandler = made.get();
    made->usePowerSwitcher(&switcher);
    adopt(std::move(made));
    runner = std::thread([this] { helper.performOperation(0); });
    checkQuietAtEnd = false;
    events();
  }

  void TearDown() override {
    helper.exitForTests();
    runner.join();
    DeviceHandlerRig::TearDown();
    model.stop();
  }

  // One period of 200 ms of uptime.
  void period(int n = 1) {
    for (int i = 0; i < n; i++) {
      testsupport::ManualUptime::advanceMs(200);
      for (uint8_t step = 0; step <= 2; step++) handler->performOperation(step);
      model.waitForHandled(uart.framesSent, ANSWER_WAIT_MS);
      for (uint8_t step = 3; step <= 4; step++) handler->performOperation(step);
      eventManager.performOperation(0);
    }
  }
  // Periods until the mode and submode are reached, at most n; false otherwise.
  bool periodsUntil(Mode target, Submode targetSubmode, int n = 100) {
    for (int i = 0; i < n; i++) {
      if (modeIs(target, targetSubmode)) return true;
      period();
    }
    return modeIs(target, targetSubmode);
  }
  bool modeIs(Mode target, Submode targetSubmode) {
    Mode m = 0;
    Submode s = 0;
    handler->getModeAndSubmode(&m, &s);
    return m == target && s == targetSubmode;
  }
  std::pair<Mode, Submode> modeNow() {
    Mode m = 0;
    Submode s = 0;
    handler->getModeAndSubmode(&m, &s);
    return {m, s};
  }
  // Kind and id of every request the model saw since the last call.
  std::vector<std::vector<uint8_t>> heads() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : model.requests()) {
      out.emplace_back(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(2, r.size())));
    }
    model.clearRequests();
    return out;
  }
  // Switched on to MODE_ON with the bootloader; fails the test otherwise.
  void switchOn() {
    sendMode(HasModesIF::MODE_ON, startracker::SUBMODE_BOOTLOADER);
    ASSERT_TRUE(periodsUntil(HasModesIF::MODE_ON, startracker::SUBMODE_BOOTLOADER));
    replies();
    events();
  }
  void toFirmware() {
    switchOn();
    sendMode(HasModesIF::MODE_ON, startracker::SUBMODE_FIRMWARE);
    ASSERT_TRUE(periodsUntil(HasModesIF::MODE_ON, startracker::SUBMODE_FIRMWARE));
    replies();
    events();
    model.clearRequests();
  }

  StrJsonRoot root;
  strsim::StarTrackerModel model{&switcher};
  CountingUartComIF uart{UART_ID};
  StrHelper helper{objects::STR_HELPER};
  StarTrackerHandler* strHandler = nullptr;
  std::thread runner;
};
