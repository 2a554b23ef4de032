#pragma once

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/devices/L3gd20hDefinitions.h"
#include "hal/devices/RegisterCommand.h"

// One L3GD20H gyroscope on SPI: writes the five control registers at every start-up, checks
// them once, then reads control registers, temperature and rates every cycle into its dataset.
// A read whose control registers differ from what was written changes no data.
class GyroHandlerL3GD20H : public DeviceHandlerBase {
 public:
  GyroHandlerL3GD20H(ObjectId objectId, ObjectId comInterfaceId, CookieIF* cookie,
                     uint32_t transitionTimeMs);

  float getSensitivity() const { return sensitivity; }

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
  enum StartUpState : uint32_t { STATE_NONE = 0, STATE_CONFIGURE = 1, STATE_CHECK = 2, STATE_DONE = 3 };

  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {L3GD20H::READ_ALL, L3GD20H::READ_ALL, 1, 0, false, 1},
      {L3GD20H::WRITE_CTRL, L3GD20H::WRITE_CTRL, 1, 0, false, 0},
      {L3GD20H::READ_CTRL, L3GD20H::READ_CTRL, 1, 0, false, 0},
  };

  ReturnCode buildRead(DeviceCommandId id);
  ReturnCode buildWriteCtrl();
  ReturnCode useCommand(ReturnCode built);
  ReturnCode interpretReadAll(const uint8_t* packet);

  uint32_t transitionTimeMs;
  float absLimits[3] = {L3GD20H::RATE_LIMIT_DPS, L3GD20H::RATE_LIMIT_DPS, L3GD20H::RATE_LIMIT_DPS};
  uint32_t startUpState = STATE_NONE;
  bool commandExecuted = false;
  // What the chip holds (confirmed writes) and what the write in flight asks for.
  L3GD20H::CtrlRegisters ctrl = L3GD20H::DEFAULT_CTRL;
  L3GD20H::CtrlRegisters requestedCtrl = L3GD20H::DEFAULT_CTRL;
  RegisterCommand command;
  float sensitivity = L3GD20H::sensitivityDps(L3GD20H::DEFAULT_CTRL[3]);
  GyroPrimaryDataset dataset{this};
  PoolEntry<float> rateEntries[3] = {PoolEntry<float>({0.0f}), PoolEntry<float>({0.0f}),
                                     PoolEntry<float>({0.0f})};
  PoolEntry<float> temperatureEntry{{0.0f}};
};
