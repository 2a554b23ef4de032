#pragma once

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/linux/gpio/GpioIF.h"
#include "mission/payload/RadSensorDefinitions.h"

// The radiation sensor's MAX1227 on the main SPI bus: writes the setup byte once in the
// process's life, then in normal mode alternates a conversion request with the RADFET powered
// and the read of its results. Actions 4 and 5 switch the printout of every reading on and off
// without touching the bus.
class RadiationSensorHandler : public DeviceHandlerBase {
 public:
  RadiationSensorHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie, GpioIF* gpioIF);

  void setGoToNormalModeAfterStartUp(bool goToNormal = true) { goToNormalMode = goToNormal; }
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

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

 private:
  static constexpr uint32_t TRANSITION_TIMEOUT_MS = 5000;
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {RAD_SENSOR::WRITE_SETUP, NO_COMMAND_ID, 0, 0, false, 0},
      {RAD_SENSOR::START_CONVERSIONS, NO_COMMAND_ID, 0, 0, false, 0},
      {RAD_SENSOR::ENABLE_DEBUG_OUTPUT, NO_COMMAND_ID, 0, 0, false, 0},
      {RAD_SENSOR::DISABLE_DEBUG_OUTPUT, NO_COMMAND_ID, 0, 0, false, 0},
      {RAD_SENSOR::READ_CONVERSIONS, RAD_SENSOR::READ_CONVERSIONS, 1, RAD_SENSOR::READ_SIZE, false,
       1},
  };

  ReturnCode interpretReading(const uint8_t* packet);
  void printReading();

  GpioIF* gpioIF;
  uint8_t commandBuffer[RAD_SENSOR::MAX_CMD_SIZE] = {};
  // 1 once the setup command was built, for the rest of the process's life.
  uint32_t setupState = 0;
  bool goToNormalMode = false;
  // 0: the next normal command starts the conversions, 1: it reads them.
  uint32_t normalToggle = 0;
  bool printPeriodicData = false;
  size_t replyLength = 0;

  RAD_SENSOR::RadSensorDataset dataset{this};
  PoolEntry<float> temperatureEntry{{0.0f}};
  PoolEntry<uint16_t> channelEntries[6] = {PoolEntry<uint16_t>({0}), PoolEntry<uint16_t>({0}),
                                           PoolEntry<uint16_t>({0}), PoolEntry<uint16_t>({0}),
                                           PoolEntry<uint16_t>({0}), PoolEntry<uint16_t>({0})};
};
