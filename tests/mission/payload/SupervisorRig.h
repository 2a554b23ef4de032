#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/fdir/action/ActionMessage.h"
#include "hal/linux/gpio/GpioIF.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/payload/PlocSupervisorHandler.h"
#include "mission/payload/PlocSupvHelper.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"
#include "sim/payload/SupervisorModel.h"
#include "hal/linux/FixedPaths.h"
#include "platform/HostSettings.h"
#include "tests/mission/payload/PayloadRunRoot.h"
#include "tests/support/BoardRunRoot.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/ManualUptime.h"

// The supervisor handler as the factory builds it, on the board's UART interface and its line
// "enable_supv_uart", in a real UART_PST task (0.2 s, steps at 0, 40, 80, 120, 160 ms), with the
// supervisor model on the other side of the pseudo-terminal. Uptime is the rig's manual one:
// waiting moves it on with real time, and a test jumps it where a countdown must run out.
class SupervisorRig : public testsupport::DeviceHandlerRig {
 protected:
  using Bytes = std::vector<uint8_t>;
  static constexpr uint8_t SUPV_SWITCH = 6;

  void SetUp() override {
    DeviceHandlerRig::SetUp();
    std::filesystem::create_directories(root.path("/dev"));
    platform::SimulatedGpioChips::instance().reset();
    ASSERT_TRUE(platform::installSimulatedHardware());
    ObjectFactory::createCommunicationInterfaces(&gpio, &uart, &spiMain, &i2c, &spiRw);
    ASSERT_NE(uart, nullptr);
    gpioGroups::declare(gpio, gpioGroups::PLOC_SUPERVISOR);
    char chip[64]{};
    ASSERT_EQ(platform::SimulatedGpioChips::seam().ctxlessFindLine("enable_supv_uart", chip,
                                                                  sizeof(chip), &lineOffset),
              1);
    lineChip = chip;
    model = std::make_unique<sim::payload::SupervisorModel>([this] {
      return uartEnabled() &&
             switcher.getSwitchState(SUPV_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
    });
    ASSERT_TRUE(model->start());
    auto* cookie = new UartCookie(objects::PLOC_SUPERVISOR_HANDLER, "/dev/ul-plsv",
                                  UartBaudRate::RATE_115200, supv::MAX_REPLY_SIZE);
    cookie->setNoFixedSizeReply();
    helper = std::make_unique<PlocSupvHelper>(objects::PLOC_SUPERVISOR_HELPER);
    auto made = std::make_unique<PlocSupervisorHandler>(
        objects::PLOC_SUPERVISOR_HANDLER, objects::UART_COM_IF, cookie,
        Gpio(gpioIds::ENABLE_SUPV_UART, gpio), SUPV_SWITCH, helper.get());
    supervisor = made.get();
    made->usePowerSwitcher(&switcher);
    handler = std::move(made);
    ASSERT_EQ(helper->initialize(), RESULT_OK);
    ASSERT_EQ(handler->initialize(), RESULT_OK);
    checkQuietAtEnd = false;
  }

  void TearDown() override {
    stopTask();
    // The cases judge the replies they collected.
    collect();
    DeviceHandlerRig::TearDown();
    model->stop();
  }

  void startTask() {
    task = std::make_unique<FixedTimeslotTask>("UART_PST", 65, 65536, 0.2, nullptr);
    // Objects with one slot at 0 ms ahead of the supervisor, as the memory dumper has.
    for (const auto& [id, object] : firstSlots) {
      ASSERT_EQ(task->addPollingSlot(id, object, 0, 0), RESULT_OK);
    }
    // Handlers whose five steps come before the supervisor's, as the MPSoC handler's do.
    for (const auto& [id, object] : fiveStepSlots) {
      for (uint8_t step = 0; step <= 4; step++) {
        ASSERT_EQ(task->addPollingSlot(id, object, step * 40, step), RESULT_OK);
      }
    }
    for (uint8_t step = 0; step <= 4; step++) {
      ASSERT_EQ(task->addPollingSlot(objects::PLOC_SUPERVISOR_HANDLER, supervisor, step * 40,
                                     step),
                RESULT_OK);
    }
    ASSERT_EQ(task->start(), RESULT_OK);
  }

  void stopTask() {
    if (task != nullptr) {
      task->stopForTests();
      task.reset();
    }
  }

  // Reads the line empty until the model has sent all it had due (what a failed exchange left
  // behind); false when it does not end within the deadline.
  bool drainLine(uint32_t deadlineMs = 5000) {
    int fd = open(model->line().slaveName().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    uint8_t sink[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
      while (read(fd, sink, sizeof(sink)) > 0) {
      }
      done = model->waitUntilSent(20);
    }
    while (read(fd, sink, sizeof(sink)) > 0) {
    }
    close(fd);
    return done;
  }

  bool uartEnabled() const {
    return platform::SimulatedGpioChips::instance().level(lineChip, lineOffset) == 1;
  }

  Mode currentMode() {
    Mode m = 0;
    Submode s = 0;
    handler->getModeAndSubmode(&m, &s);
    return m;
  }

  // Polls every 10 ms, moving uptime on by as much, forwarding events and collecting the
  // commander's replies; false at the real-time deadline.
  bool waitFor(const std::function<bool()>& done, uint32_t deadlineMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      testsupport::ManualUptime::advanceMs(10);
      // Events reach their listeners (the handler's helper events among them).
      eventManager.performOperation(0);
      collect();
    }
    return true;
  }

  void collect() {
    for (auto& reply : replies()) got.push_back(std::move(reply));
  }

  // The replies of one kind for the action so far.
  std::vector<testsupport::Received> repliesOf(CommandId kind, ActionId action) {
    collect();
    std::vector<testsupport::Received> selected;
    for (const auto& r : got) {
      if (r.id == kind && r.p1 == action) selected.push_back(r);
    }
    return selected;
  }

  // Waits for the action's completion or refusal (one command at a time); its reply, or an
  // empty one at the deadline.
  testsupport::Received awaitEnd(ActionId action, uint32_t deadlineMs = 5000) {
    testsupport::Received end{0, 0, 0, {}};
    waitFor(
        [&] {
          for (const auto& r : got) {
            // A completion names the reply that ended the command, a refusal the command.
            if (r.id == ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS ||
                r.id == ActionMessage::ACTION_REPLY_COMPLETION_FAILURE ||
                (r.p1 == action && r.id == ActionMessage::ACTION_REPLY_STEP_FAILURE)) {
              end = r;
              return true;
            }
          }
          return false;
        },
        deadlineMs);
    return end;
  }

  // The action sent and its end awaited; its end reply.
  testsupport::Received act(ActionId action, const Bytes& data = {}) {
    got.clear();
    sendAction(action, data);
    return awaitEnd(action);
  }

  // Off to on through the boot wait: fails the test otherwise.
  void switchOn() {
    if (task == nullptr) startTask();
    sendMode(HasModesIF::MODE_ON);
    ASSERT_TRUE(waitFor([&] { return supervisor->getStartUpStep() == 1; }))
        << "mode " << currentMode() << ", " << describe();
    testsupport::ManualUptime::advanceMs(PlocSupervisorHandler::BOOT_WAIT_MS);
    ASSERT_TRUE(waitFor([&] { return currentMode() == HasModesIF::MODE_ON; }))
        << "mode " << currentMode() << ", " << describe();
    collect();
    got.clear();
    events();
  }

  // The replies and events so far, for a failure's message.
  std::string describe() {
    std::string text = "replies:";
    char item[48];
    for (const auto& r : got) {
      std::snprintf(item, sizeof(item), " %04x/%u/%04x", r.id, r.p1, r.p2);
      text += item;
    }
    text += "; events:";
    for (const auto& e : events()) {
      std::snprintf(item, sizeof(item), " %u(%x,%x)", e.event & 0xFFFF, e.p1, e.p2);
      text += item;
    }
    return text;
  }

  // Two big-endian addresses, the data of MRAM dumps.
  static Bytes range(uint32_t start, uint32_t end) {
    Bytes bytes;
    for (uint32_t v : {start, end}) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    return bytes;
  }

  static Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static ReturnCode codeOf(const testsupport::Received& r) {
    return static_cast<ReturnCode>(r.p2 & 0xFFFF);
  }

  PayloadRunRoot root;
  GpioIF* gpio = nullptr;
  UartComIF* uart = nullptr;
  SpiComIF* spiMain = nullptr;
  I2cComIF* i2c = nullptr;
  SpiComIF* spiRw = nullptr;
  std::string lineChip;
  unsigned lineOffset = 0;
  std::unique_ptr<sim::payload::SupervisorModel> model;
  std::unique_ptr<PlocSupvHelper> helper;
  PlocSupervisorHandler* supervisor = nullptr;
  std::unique_ptr<FixedTimeslotTask> task;
  std::vector<std::pair<ObjectId, ExecutableObjectIF*>> firstSlots;
  std::vector<std::pair<ObjectId, ExecutableObjectIF*>> fiveStepSlots;
  std::vector<testsupport::Received> got;
};
