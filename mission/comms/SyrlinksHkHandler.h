#pragma once

#include <array>
#include <cstdint>

#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/comms/SyrlinksFdir.h"
#include "mission/comms/syrlinksDefinitions.h"

class UartComIF;

// The handler of the Syrlinks radio's housekeeping interface on its serial line. One frame goes
// out and one reply comes back per period: on start-up the LCL configuration, in MODE_NORMAL a
// fixed cycle of nine reads filling the RX, TX and temperature sets.
class SyrlinksHkHandler : public DeviceHandlerBase {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::SYRLINKS_HANDLER;
  static constexpr ReturnCode CRC_FAILURE = makeReturnCode(INTERFACE_ID, 0xA0);
  static constexpr ReturnCode UART_FRAMING_OR_PARITY_ERROR = makeReturnCode(INTERFACE_ID, 0xA1);
  static constexpr ReturnCode BAD_CHARACTER_DETECTED = makeReturnCode(INTERFACE_ID, 0xA2);
  static constexpr ReturnCode BAD_PARAMETER_VALUE = makeReturnCode(INTERFACE_ID, 0xA3);
  static constexpr ReturnCode BAD_END_OF_FRAME = makeReturnCode(INTERFACE_ID, 0xA4);
  static constexpr ReturnCode UNKNOWN_COMMAND_ID = makeReturnCode(INTERFACE_ID, 0xA5);
  static constexpr ReturnCode BAD_CRC_ACK = makeReturnCode(INTERFACE_ID, 0xA6);
  static constexpr ReturnCode MISSING_START_FRAME_CHARACTER = makeReturnCode(INTERFACE_ID, 0xA8);

  static constexpr uint8_t NO_SWITCH = 0xFF;
  static constexpr uint32_t TRANSITION_TIMEOUT_MS = 500;
  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 20;

  enum StartUpState : uint32_t { STARTUP_IDLE = 0, STARTUP_LCL_SENT = 1, STARTUP_CONFIGURED = 2 };

  // The handler owns the cookie; the failure isolation stays the caller's.
  SyrlinksHkHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie, uint8_t powerSwitch,
                    SyrlinksFdir* fdir);

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;

  static ReturnCode convertHexStringToUint32(const uint8_t* characters, uint32_t* value);

  StartUpState getStartUpState() const { return startUpState; }
  bool printoutsEnabled() const { return printouts; }

 protected:
  void doStartUp() override;
  void doShutDownStep() override;
  ReturnCode buildNormalDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildTransitionDeviceCommand(DeviceCommandId* id) override;
  ReturnCode buildCommandFromCommand(DeviceCommandId deviceCommand, const uint8_t* commandData,
                                     size_t commandDataLen) override;
  ReturnCode scanForReply(const uint8_t* start, size_t remainingSize, DeviceCommandId* foundId,
                          size_t* foundLen) override;
  ReturnCode interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) override;
  void setUpCommandAndReplyMaps() override;
  uint32_t getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) override;
  // The datasets keep their values and validity across mode changes.
  void invalidateReplyDatasets() override {}
  ReturnCode listPowerSwitches(const uint8_t** switches, uint8_t* numberOfSwitches) override;

  // Datasets: 1 RX, 2 TX.
  static const CommandReplyRow COMMAND_TABLE[19];

 private:
  // One high byte, good only for the low read right after it.
  struct KeptHighByte {
    uint8_t value = 0;
    bool fresh = false;
  };

  syrlinks::RxDataset rxDataset{this};
  syrlinks::TxDataset txDataset{this};
  syrlinks::TemperatureSet temperatureSet{this};
  DeviceCommandId rememberedCommand = 0;
  uint8_t powerSwitch;
  bool printouts = false;
  KeptHighByte txAgcHigh;
  KeptHighByte tempPaHigh;
  KeptHighByte tempBasebandHigh;
  float tempPowerAmplifier = 0;
  float tempBaseband = 0;
  std::array<uint8_t, 16> commandBuffer{};
  StartUpState startUpState = STARTUP_IDLE;
  size_t nextNormalCommand = 0;
  bool unknownLetterReported = false;
  // The line's interface, looked up once the base has found it.
  UartComIF* uart = nullptr;

  PoolEntry<uint8_t> rxStatusEntry{{0}};
  PoolEntry<uint32_t> rxSensitivityEntry{{0}};
  PoolEntry<uint32_t> rxFrequencyShiftEntry{{0}};
  PoolEntry<uint16_t> rxIqPowerEntry{{0}};
  PoolEntry<uint16_t> rxAgcValueEntry{{0}};
  PoolEntry<uint32_t> rxDemodEbEntry{{0}};
  PoolEntry<uint32_t> rxDemodN0Entry{{0}};
  PoolEntry<uint8_t> rxDataRateEntry{{0}};
  PoolEntry<uint8_t> txStatusEntry{{0}};
  PoolEntry<uint8_t> txWaveformEntry{{0}};
  PoolEntry<uint16_t> txAgcValueEntry{{0}};
  PoolEntry<float> tempPowerAmplifierEntry{{0.0f}};
  PoolEntry<float> tempBasebandEntry{{0.0f}};

  ReturnCode prepareFrame(DeviceCommandId id);
  void discardStaleInput();
  ReturnCode parseAckStatus(const uint8_t* packet);
  // An acknowledge in place of a read's reply: its error status (or a mismatch for '0').
  ReturnCode interpretRefusedRead(const uint8_t* packet);
  ReturnCode parseRxStatus(const uint8_t* packet);
  ReturnCode parseRegisterReply(DeviceCommandId id, const uint8_t* packet);
  void storeTemperature(DeviceCommandId lowRead, uint8_t low);
  static void printCrcFailure(DeviceCommandId id);
};
