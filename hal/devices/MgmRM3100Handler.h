#pragma once

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/devices/RegisterCommand.h"
#include "hal/devices/Rm3100Definitions.h"

// One RM3100 magnetometer on SPI: puts it into continuous measurement and sets its data rate at
// every start-up, checking both by reading them back, then reads the field every cycle. The
// ground can change data rate and cycle counts and read them back.
class MgmRM3100Handler : public DeviceHandlerBase {
 public:
  static constexpr uint8_t SUBSYSTEM_ID = 107;
  // Parameter 1 the data rate value.
  static constexpr Event RM3100_TMRC_READ = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_INFO);
  // Parameter 1 X * 65536 + Y, parameter 2 Z.
  static constexpr Event RM3100_CYCLE_COUNT_READ = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_INFO);

  MgmRM3100Handler(ObjectId objectId, ObjectId comInterfaceId, CookieIF* cookie,
                   uint32_t transitionTimeMs);

  RM3100::CycleCounts getCycleCounts() const { return cycleCounts; }
  uint8_t getDataRate() const { return tmrcValue; }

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
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  void onModeChanged() override;

 private:
  enum StartUpState : uint32_t {
    STATE_NONE = 0,
    STATE_CONFIGURE_CMM = 1,
    STATE_READ_CMM = 2,
    STATE_CONFIGURE_TMRC = 5,
    STATE_READ_TMRC = 6,
    STATE_NORMAL = 7,
  };

  static constexpr uint16_t DELAY_CYCLES = 3;
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {RM3100::WRITE_CMM, RM3100::WRITE_CMM, DELAY_CYCLES, 0, false, 0},
      {RM3100::READ_CMM, RM3100::READ_CMM, DELAY_CYCLES, 0, false, 0},
      {RM3100::WRITE_TMRC, RM3100::WRITE_TMRC, DELAY_CYCLES, 0, false, 0},
      {RM3100::READ_TMRC, RM3100::READ_TMRC, DELAY_CYCLES, 0, false, 0},
      {RM3100::WRITE_CYCLE_COUNT, RM3100::WRITE_CYCLE_COUNT, DELAY_CYCLES, 0, false, 0},
      {RM3100::READ_CYCLE_COUNT, RM3100::READ_CYCLE_COUNT, DELAY_CYCLES, 0, false, 0},
      {RM3100::READ_FIELD, RM3100::READ_FIELD, DELAY_CYCLES, 0, false, 1},
  };

  // Moves the start-up on once the flag says the last command did its part; every advance
  // clears the flag, so each state waits for a reply of its own.
  void advanceWhenExecuted(uint32_t next);
  ReturnCode buildSimple(DeviceCommandId id);
  ReturnCode buildCycleCountCommand(const uint8_t* commandData, size_t commandDataLen);
  ReturnCode useCommand(ReturnCode built);
  ReturnCode interpretCmm(const uint8_t* packet);
  ReturnCode interpretTmrc(const uint8_t* packet);
  ReturnCode interpretCycleCounts(const uint8_t* packet);
  ReturnCode interpretField(const uint8_t* packet);

  uint32_t transitionTimeMs;
  RegisterCommand command;
  uint32_t startUpState = STATE_NONE;
  bool commandExecuted = false;
  uint8_t cmmValue = RM3100::CMM_VALUE;
  uint8_t tmrcValue = RM3100::DEFAULT_TMRC;
  RM3100::CycleCounts cycleCounts = {RM3100::DEFAULT_CYCLE_COUNT, RM3100::DEFAULT_CYCLE_COUNT,
                                     RM3100::DEFAULT_CYCLE_COUNT};
  float scaleFactor = RM3100::SCALE_UT_PER_COUNT;
  // The size of the reply being interpreted, as the scanner found it.
  size_t replySize = 0;
  RM3100::Rm3100PrimaryDataset dataset{this};
  PoolEntry<float> fieldEntry{{0.0f, 0.0f, 0.0f}};
};
