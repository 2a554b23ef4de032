#pragma once

#include <memory>
#include <vector>

#include "hal/linux/gpio/GpioCookie.h"
#include "mission/power/PayloadPcduHandler.h"
#include "platform/SimulatedGpio.h"
#include "sim/sensors/Max1227Model.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/support/DeviceHandlerRig.h"
#include "tests/support/RuzaProcess.h"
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

// The SD card manager as the handler sees it: one card whose mount point is a temporary
// directory, mounted unless a test says otherwise.
class TestCard : public SdCardMountedIF {
 public:
  std::string getCurrentMountPrefix() const override { return prefix; }
  bool isSdCardMounted(sd::SdStatus card) override {
    mountQueries++;
    return mounted && card == active;
  }
  sd::SdStatus getPreferredSdCard() const override { return sd::SLOT_0; }
  void setActiveSdCard(sd::SdStatus card) override { active = card; }
  sd::SdStatus getActiveSdCard() const override { return active; }

  std::string prefix;
  bool mounted = true;
  sd::SdStatus active = sd::SLOT_0;
  int mountQueries = 0;
};

class TestPlPcdu : public PayloadPcduHandler {
 public:
  using PayloadPcduHandler::PayloadPcduHandler;
  using PayloadPcduHandler::applyMode;
  using PayloadPcduHandler::buildCommandFromCommand;
  using PayloadPcduHandler::checkAdcValues;
  using PayloadPcduHandler::initParamFile;
  Mode currentMode() const { return mode; }
  Submode currentSubmode() const { return submode; }
  void setUnitState(uint8_t unitState) { state = static_cast<plpcdu::PlPcduState>(unitState); }
  // The first `count` modules of the chain on, the last of them switched on last.
  void setModulesOn(int count) {
    modulesOn = 0;
    for (int i = 0; i < count; i++) {
      modulesOn |= plpcdu::bit(static_cast<plpcdu::NormalSubmodeBits>(plpcdu::DRO_ON + i));
    }
    settlingModule = static_cast<plpcdu::NormalSubmodeBits>(plpcdu::DRO_ON + count - 1);
  }
  void settled(bool done) {
    if (done) {
      countdown.forceExpiry();
    } else {
      countdown.restartWithTimeout(100'000);
    }
  }
  void setRawCounts(const std::array<uint16_t, plpcdu::NUM_CHANNELS>& counts) {
    rawCounts = counts;
  }
  bool injectionArmed(uint8_t id) const {
    return injections[id - plpcdu::FIRST_INJECTION_ID];
  }
  bool checksAreDone() const { return checksDone; }
  bool fileBound() const { return paramsSet; }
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
  // The card's mount point; its "conf" folder exists.
  testsupport::RunDirectory cardDir;
  TestCard card;
  std::string paramFile() const { return card.prefix + "/conf/plpcdu.json"; }
  // The converter model's fault file ("channel<N>=<count>" lines).
  std::string faultFile;

 private:
  std::unique_ptr<GpioCookie> lineCookie;
};

}  // namespace plpcdutest
