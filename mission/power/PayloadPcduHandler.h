#pragma once

#include <array>
#include <cstdint>

#include "framework/core/globalfunctions/CycleDivider.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/linux/gpio/GpioIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "mission/obc/SdCardMountedIF.h"
#include "mission/power/PlPcduParameter.h"
#include "mission/acs/PowerStateMachine.h"
#include "mission/power/plPcduDefinitions.h"

// The GPIO lines of the payload PCDU.
namespace plpcdu {
struct Lines {
  GpioId vbat0;
  GpioId vbat1;
  GpioId dro;
  GpioId x8;
  GpioId tx;
  GpioId mpa;
  GpioId hpa;
};
// Rows of the limit stages (PlPcduLimits.cpp).
struct LimitCheck;
struct LimitStage;
}  // namespace plpcdu

// The payload PCDU: its two PDU channels through its own power state machine, the SSR and
// module lines driven directly, and the ADC on the main SPI bus. The ground adds one module of
// the chain per MODE_NORMAL command, each only after all before it are on.
class PayloadPcduHandler : public DeviceHandlerBase {
 public:
  static constexpr uint32_t TRANSITION_TIMEOUT_MS = 1'200'000;
  static constexpr uint32_t POWER_TIMEOUT_MS = 5000;
  static constexpr uint32_t SSR_SETTLE_MS = 50;
  static constexpr uint32_t MODULE_SETTLE_MS = 100;
  static constexpr ReturnCode REPLY_LENGTH_MISMATCH = makeReturnCode(BASE_INTERFACE_ID, 0xB1);

  // The cookie must be an SpiCookie; the factory switches it to plPcduSpiSendCallback. A null
  // power switcher means the base's default switcher.
  PayloadPcduHandler(ObjectId objectId, ObjectId comIF, CookieIF* cookie, GpioIF* gpioIF,
                     SdCardMountedIF* sdcMan, PowerSwitchIF* pwrSwitcher, uint8_t switchA,
                     uint8_t switchB, bool periodicPrintout, plpcdu::Lines lines);

  ReturnCode initialize() override;
  // Ids 0-21: the file parameters, loaded only as one double (a dump is refused with
  // PARAMETER_DATA_MISSING); the document, the exposed double and the bound file take the
  // value. Ids 30-35: a load arms one failure injection. Other ids: the base's.
  ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueId, ParameterWrapper* parameterWrapper,
                            const ParameterWrapper* newValues, uint16_t startAtIndex) override;

  plpcdu::PlPcduState getUnitState() const { return state; }
  plpcdu::PlPcduAdcState getAdcState() const { return adcState; }
  const plpcdu::PlPcduAdcSet& adcSet() const { return adcSet_; }
  const plpcdu::PlPcduParameter& parameters() const { return params; }
  // Only the handler's copy of the temperature (reply to ADC_READ_TEMPERATURE).
  float lastTemperature() const { return adcSet_.tempC.value; }

  // Pulls low HPA, MPA, TX, X8, DRO, VBAT0, VBAT1; unit and ADC off; optionally to MODE_OFF and
  // with TRANSITION_BACK_TO_OFF.
  void transitionBackToOff(bool changeMode, bool raiseEvent);

 protected:
  void doStartUp() override;
  void doShutDownStep() override;
  void doTransitionStep(Mode modeFrom, Submode subModeFrom) override;
  ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildTransitionDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildCommandFromCommand(DeviceCommandId deviceCommand, const uint8_t* commandData,
                                     size_t commandDataLen) override;
  ReturnCode scanForReply(const uint8_t* start, size_t remainingSize, DeviceCommandId* foundId,
                          size_t* foundLen) override;
  ReturnCode interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) override;
  void setUpCommandAndReplyMaps() override;
  uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  ReturnCode checkModeCombination(Mode mode, Submode submode) override;

  void stateMachineToNormal(Mode modeFrom, Submode subModeFrom);
  void handleModuleSwitching();
  // Binds the parameter file at the first reading with a mounted active card, once per run.
  void initParamFile();
  // The processed values of the raw counts, into the set (inside its read).
  void processAdcValues();
  // The limit stages of the modules that are on, after the set was committed, so that a
  // violating reading stays in the pool; a violation switches the unit off.
  void checkLimits();
  void checkAdcValues();
  // False when a stage failed and the unit went off.
  bool limitStagesPass(const std::array<float, plpcdu::NUM_CHANNELS>& values);
  void printAdcValues();
  void pullModuleAndSsrLinesLow();
  // Line results are ignored; without a GPIO interface nothing is driven.
  void pull(GpioId line, bool high);

  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {plpcdu::ADC_READ_CHANNELS, plpcdu::ADC_READ_CHANNELS, 2, plpcdu::READ_CHANNELS_LENGTH,
       false, 1},
      {plpcdu::ADC_SETUP, plpcdu::ADC_SETUP, 1, 1, false, 0},
      {plpcdu::ADC_READ_TEMPERATURE, plpcdu::ADC_READ_TEMPERATURE, 1,
       plpcdu::READ_TEMPERATURE_LENGTH, false, 1},
      {plpcdu::ADC_READ_CHANNELS_AND_TEMPERATURE, plpcdu::ADC_READ_CHANNELS_AND_TEMPERATURE, 1,
       plpcdu::READ_CHANNELS_AND_TEMPERATURE_LENGTH, false, 1},
  };

  plpcdu::PlPcduState state = plpcdu::PL_PCDU_OFF;
  plpcdu::PlPcduAdcState adcState = plpcdu::ADC_OFF;
  Submode pwrSubmode = 0;
  UptimeCountdown countdown{SSR_SETTLE_MS};
  bool adcCmdExecuted = false;
  bool goToOffLinesLow = true;
  uint8_t toggleMask = 0;
  // The module lines pulled high (submode bits), and the one pulled high last: its stage
  // waits for the settle countdown.
  uint8_t modulesOn = 0;
  plpcdu::NormalSubmodeBits settlingModule = plpcdu::SOLID_STATE_RELAYS_ADC_ON;
  bool checksDone = false;
  GpioIF* gpioIF;
  PowerSwitchIF* givenSwitcher;
  SdCardMountedIF* sdcMan;
  plpcdu::Lines lines;
  DualLanePowerStateMachine pwrStateMachine;
  bool periodicPrintout;
  CycleDivider printDivider{5, true};
  std::array<uint8_t, plpcdu::COMMAND_BUFFER_SIZE> cmdBuf{};
  // Length of the reply being interpreted, as the scan found it.
  size_t replyLen = 0;
  std::array<uint16_t, plpcdu::NUM_CHANNELS> rawCounts{};
  plpcdu::PlPcduAdcSet adcSet_{this};
  // Parentheses, not braces: a braced count would pick the list constructor, one value.
  PoolEntry<uint16_t> channelsEntry = PoolEntry<uint16_t>(plpcdu::NUM_CHANNELS);
  PoolEntry<float> processedEntry = PoolEntry<float>(plpcdu::NUM_CHANNELS);
  PoolEntry<float> tempEntry{{0.0f}};
  plpcdu::PlPcduParameter params;
  bool paramsSet = false;
  // The value of the last file parameter load, as the parameter access exposes it.
  double exposedValue = 0.0;
  // Per file parameter: a bound that holds no number, reported once per burst.
  std::array<RepeatedLine, plpcdu::NUM_FILE_PARAMETERS> unreadableBound;
  // Failure injections of the stages, by parameter id - FIRST_INJECTION_ID.
  std::array<bool, plpcdu::NUM_INJECTIONS> injections{};
  // Where a load of an injection id lands, so that the load is answered with its own value.
  struct InjectionEcho {
    uint8_t u8;
    int8_t i8;
    uint16_t u16;
    int16_t i16;
    uint32_t u32;
    int32_t i32;
    float f32;
    double f64;
  } injectionEcho{};

 private:
  ReturnCode loadFileParameter(uint8_t id, ParameterWrapper* out,
                               const ParameterWrapper* newValues, uint16_t startAtIndex);
  ReturnCode armInjection(uint8_t uniqueId, ParameterWrapper* out,
                          const ParameterWrapper* newValues, uint16_t startAtIndex);
  bool stagePasses(const plpcdu::LimitStage& stage,
                   const std::array<float, plpcdu::NUM_CHANNELS>& values);
  bool withinLimits(const plpcdu::LimitCheck& check,
                    const std::array<float, plpcdu::NUM_CHANNELS>& values);
  bool readBound(uint8_t id, float& bound);
  void failStage();
};

namespace plpcdu {
// The whole transfer of `total` bytes in two chunks, each framed by its own chip select, under
// one hold of the bus lock; the reply lands in the interface's buffer of the cookie.
ReturnCode transferInTwoParts(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* sendData,
                              size_t sendLen, size_t firstChunk, size_t total);
}  // namespace plpcdu

// The send callback of the PCDU's ADC cookie: the temperature commands go in two parts under
// one hold of the bus lock, everything else as a plain transfer.
ReturnCode plPcduSpiSendCallback(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* sendData,
                                 size_t sendLen, void* args);
