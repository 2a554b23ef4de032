#pragma once

#include <array>

#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/power/bpxBatteryDefinitions.h"

// The BPX battery pack over I2C. Start-up pings the pack every cycle until it echoes the ping
// byte; normal mode reads its housekeeping every cycle. The pack's reboot, counter reset and
// configuration are device commands of the ground. The battery has no power switch.
//
// Scanning follows the last command this handler built, not the base's pending command, and
// that command is forgotten once its reply was interpreted, so no reply is ever read twice.
class BpxBatteryHandler : public DeviceHandlerBase {
 public:
  BpxBatteryHandler(ObjectId objectId, ObjectId comInterfaceId, CookieIF* cookie);

  void setGoToNormalModeAfterStartUp(bool goToNormal) { goToNormalMode = goToNormal; }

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
                                        LocalDataPoolManager& manager) override;

 private:
  // The pack did not confirm a heater switch.
  static constexpr ReturnCode HEATER_NOT_SWITCHED = makeReturnCode(BASE_INTERFACE_ID, 0xC0);

  enum StartUpState : uint32_t { NOT_STARTED = 0, DONE = 1 };

  // Every command waits at most one cycle for its reply; the reboot has none.
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {bpxBat::READ_HK, bpxBat::READ_HK, 1, bpxBat::READ_HK_REPLY_LEN, false, 1},
      {bpxBat::PING, bpxBat::PING, 1, bpxBat::PING_REPLY_LEN, false, 0},
      {bpxBat::REBOOT, bpxBat::REBOOT, 1, 0, false, 0},
      {bpxBat::RESET_COUNTERS, bpxBat::RESET_COUNTERS, 1, bpxBat::EMPTY_REPLY_LEN, false, 0},
      {bpxBat::CONFIG_CMD, bpxBat::CONFIG_CMD, 1, bpxBat::EMPTY_REPLY_LEN, false, 0},
      {bpxBat::READ_CONFIG, bpxBat::READ_CONFIG, 1, bpxBat::READ_CONFIG_REPLY_LEN, false, 2},
  };

  // Makes the first `length` bytes of the command buffer the raw packet of `id`.
  ReturnCode useCommand(DeviceCommandId id, size_t length);
  ReturnCode buildPing(uint8_t pingByte);
  ReturnCode interpretHk(const uint8_t* packet);
  ReturnCode interpretConfig(const uint8_t* packet);

  uint32_t startUpState = NOT_STARTED;
  bool pingAnswered = false;
  bool goToNormalMode = false;
  uint8_t expectedPingByte = bpxBat::DEFAULT_PING_BYTE;
  DeviceCommandId lastCommand = NO_COMMAND_ID;
  std::array<uint8_t, bpxBat::MAX_COMMAND_LEN> commandBuffer{};
  BpxBatteryHk hkSet{this};
  BpxBatteryCfg cfgSet{this};

  PoolEntry<int16_t> tempEntries[4] = {PoolEntry<int16_t>({0}), PoolEntry<int16_t>({0}),
                                       PoolEntry<int16_t>({0}), PoolEntry<int16_t>({0})};
  PoolEntry<uint16_t> currentEntries[4] = {PoolEntry<uint16_t>({0}), PoolEntry<uint16_t>({0}),
                                           PoolEntry<uint16_t>({0}), PoolEntry<uint16_t>({0})};
  PoolEntry<uint32_t> rebootCounterEntry{{0}};
  PoolEntry<uint8_t> bootcauseEntry{{0}};
  PoolEntry<uint8_t> heaterModeEntry{{0}};
  PoolEntry<int8_t> heatLowEntry{{0}};
  PoolEntry<int8_t> heatHighEntry{{0}};
};
