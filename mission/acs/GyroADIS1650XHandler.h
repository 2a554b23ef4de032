#pragma once

#include <array>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/linux/spi/SpiComIF.h"
#include "mission/acs/AdisDefinitions.h"

// An ADIS16505 or ADIS16507 on the main SPI bus. Start-up waits for the sensor, reads its
// configuration and checks its product id; normal mode reads one burst per cycle. The ground
// triggers the sensor's built-in functions, each followed by a wait in which the sensor is left
// alone, and prints the stored configuration.
//
// Register commands go word by word with a chip select per word (spiSendCallback), the bus lock
// held over the whole sequence; the burst is one regular transfer.
class GyroADIS1650XHandler : public DeviceHandlerBase {
 public:
  GyroADIS1650XHandler(ObjectId objectId, ObjectId deviceCommunication, CookieIF* comCookie,
                       uint32_t type);

  static ReturnCode spiSendCallback(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* sendData,
                                    size_t sendLen, void* args);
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
  void performOperationHook() override;

 private:
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {ADIS1650X::READ_SENSOR_DATA, ADIS1650X::READ_SENSOR_DATA, 1, ADIS1650X::BURST_LENGTH, false,
       1},
      {ADIS1650X::READ_OUT_CONFIG, ADIS1650X::READ_OUT_CONFIG, 1, ADIS1650X::CONFIG_READ_LENGTH,
       false, 2},
      {ADIS1650X::SELF_TEST_SENSORS, ADIS1650X::SELF_TEST_SENSORS, 1, ADIS1650X::GLOB_CMD_LENGTH,
       false, 0},
      {ADIS1650X::SELF_TEST_MEMORY, ADIS1650X::SELF_TEST_MEMORY, 1, ADIS1650X::GLOB_CMD_LENGTH,
       false, 0},
      {ADIS1650X::UPDATE_NV_CONFIGURATION, ADIS1650X::UPDATE_NV_CONFIGURATION, 1,
       ADIS1650X::GLOB_CMD_LENGTH, false, 0},
      {ADIS1650X::RESET_SENSOR_CONFIGURATION, ADIS1650X::RESET_SENSOR_CONFIGURATION, 1,
       ADIS1650X::GLOB_CMD_LENGTH, false, 0},
      {ADIS1650X::SW_RESET, ADIS1650X::SW_RESET, 1, ADIS1650X::GLOB_CMD_LENGTH, false, 0},
      {ADIS1650X::PRINT_CURRENT_CONFIGURATION, ADIS1650X::PRINT_CURRENT_CONFIGURATION, 1, 0, false,
       0},
  };

  ReturnCode useCommand(size_t length);
  ReturnCode buildGlobCommand(uint16_t function, uint32_t waitMs);
  ReturnCode handleSensorData(const uint8_t* packet);
  ReturnCode handleConfig(const uint8_t* packet);
  void printConfiguration();

  ADIS1650X::AdisType type;
  uint8_t startUpStep = 0;
  bool stepDone = false;
  bool warnOnProductId = true;
  UptimeCountdown commandWait{0};
  std::array<uint8_t, ADIS1650X::MAX_COMMAND_LENGTH> commandBuffer{};
  // A bad burst recurs every cycle: one line, then the count.
  RepeatedLine checksumLine;
  RepeatedLine burstSelectLine;

  AdisGyroPrimaryDataset primaryDataset{this};
  AdisGyroConfigDataset configDataset{this};
  PoolEntry<double> doubleEntries[6];
  PoolEntry<float> temperatureEntry;
  PoolEntry<uint16_t> diagStatEntry;
  PoolEntry<uint8_t> filterEntry;
  PoolEntry<uint16_t> mscCtrlEntry;
  PoolEntry<uint16_t> decRateEntry;
};
