#pragma once

#include <memory>
#include <vector>

#include "hal/linux/gpio/GpioCookie.h"
#include "mission/power/PayloadPcduHandler.h"
#include "platform/SimulatedGpio.h"
#include "sim/plpcdu/Max1227Model.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/SpiSensorBench.h"

namespace plpcdutest {

constexpr const char* CHIP = "plpcdu";
constexpr uint8_t SWITCH_A = 10;
constexpr uint8_t SWITCH_B = 15;
// The unit's lines 89-96 are lines 0-7 of the test chip.
constexpr GpioId FIRST_LINE = 89;
constexpr GpioId VBAT0 = 89, VBAT1 = 90, DRO = 91, X8 = 92, TX = 93, HPA = 94, MPA = 95, CS = 96;
constexpr plpcdu::Lines LINES{VBAT0, VBAT1, DRO, X8, TX, MPA, HPA};

// Notes, at each switch command, which of the seven switch lines were high.
class RecordingSwitcher : public SimPowerSwitcher {
 public:
  using SimPowerSwitcher::SimPowerSwitcher;
  ReturnCode sendSwitchCommand(uint8_t switchNr, ReturnCode onOff) override;
  std::vector<int> highLinesAtCommand;
};

class TestPlPcdu : public PayloadPcduHandler {
 public:
  using PayloadPcduHandler::PayloadPcduHandler;
  using PayloadPcduHandler::applyMode;
  using PayloadPcduHandler::buildCommandFromCommand;
  Mode currentMode() const { return mode; }
  Submode currentSubmode() const { return submode; }
};

// The handler on the real SpiComIF and GPIO interface over the simulated bus and lines, with
// the converter model selected by its chip select line.
class PlPcduRig : public testsupport::DeviceHandlerRig {
 public:
  static int level(GpioId id);
  // High lines of the seven switch lines, as a bit mask (bit n: line 89 + n).
  static int highLines();

 protected:
  static constexpr ObjectId PL_SWITCHER_ID = 0x44FF00F1;
  void SetUp() override;
  void TearDown() override;

  TestPlPcdu& pl() { return *static_cast<TestPlPcdu*>(handler.get()); }
  // Commands the mode and runs cycles 500 ms apart until the handler is in it; false when it
  // is not reached within maxCycles.
  bool reach(Mode mode, Submode submode, int maxCycles = 8);
  ReturnCode validate(Mode mode, Submode submode) {
    uint32_t ms = 0;
    return handler->validateModeCommand(mode, submode, &ms);
  }

  std::unique_ptr<testsupport::SpiSensorBench> bench;
  RecordingSwitcher plSwitcher{PL_SWITCHER_ID, 0, 1000};
  sim::Max1227Model model;
  SpiCookie* cookie = nullptr;

 private:
  std::unique_ptr<GpioCookie> lineCookie;
};

}  // namespace plpcdutest
