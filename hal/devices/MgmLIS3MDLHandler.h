#pragma once

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/devices/Lis3mdlDefinitions.h"
#include "hal/devices/RegisterCommand.h"

// One LIS3MDL magnetometer on SPI: identifies the chip, writes its configuration and reads it
// back at every start-up, then reads the field and the temperature in turn into its dataset.
// Replies are told apart by their size; every one must start with the chip's 0xFF.
class MgmLIS3MDLHandler : public DeviceHandlerBase {
 public:
  static constexpr uint8_t SUBSYSTEM_ID = 106;
  // A command changed the chip's configuration copies.
  static constexpr Event CHANGE_OF_SETUP_PARAMETER = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_LOW);

  MgmLIS3MDLHandler(ObjectId objectId, ObjectId comInterfaceId, CookieIF* cookie,
                    uint32_t transitionTimeMs);

  const MGMLIS3MDL::CtrlRegisters& getCtrlRegisters() const { return ctrl; }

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

  virtual ReturnCode buildSetupCommand();
  virtual ReturnCode buildTemperatureSensorCommand(const uint8_t* commandData, size_t commandDataLen);
  virtual ReturnCode buildOperatingModeCommand(const uint8_t* commandData, size_t commandDataLen);

 private:
  enum StartUpState : uint32_t {
    STATE_NONE = 0,
    STATE_IDENTIFY = 1,
    STATE_SETUP = 2,
    STATE_CHECK_REGISTERS = 3,
  };

  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {MGMLIS3MDL::READ_ALL, MGMLIS3MDL::READ_ALL, 1, 0, false, 1},
      {MGMLIS3MDL::SETUP, MGMLIS3MDL::SETUP, 1, 0, false, 0},
      {MGMLIS3MDL::READ_TEMPERATURE, MGMLIS3MDL::READ_TEMPERATURE, 1, 0, false, 0},
      {MGMLIS3MDL::IDENTIFY, MGMLIS3MDL::IDENTIFY, 1, 0, false, 0},
      {MGMLIS3MDL::TEMPERATURE_SENSOR, MGMLIS3MDL::TEMPERATURE_SENSOR, 1, 0, false, 0},
      {MGMLIS3MDL::OPERATING_MODE, MGMLIS3MDL::OPERATING_MODE, 1, 0, false, 0},
  };

  ReturnCode buildRead(DeviceCommandId id);
  ReturnCode buildWriteAll();
  ReturnCode useCommand(ReturnCode built);
  ReturnCode checkReply(const uint8_t* start, size_t size, DeviceCommandId id);
  ReturnCode interpretField(const uint8_t* packet);
  ReturnCode interpretTemperature(const uint8_t* packet);

  uint32_t transitionTimeMs;
  RegisterCommand command;
  std::array<float, 3> absLimits = MGMLIS3MDL::FIELD_LIMITS_UT;
  static void printOnce(RepeatedLine& line, const char* text);
  RepeatedLine registerWarning;
  RepeatedLine identityWarning;
  // What the chip holds (acknowledged writes) and what the write in flight asks for.
  MGMLIS3MDL::CtrlRegisters ctrl = MGMLIS3MDL::DEFAULT_CTRL;
  MGMLIS3MDL::CtrlRegisters requestedCtrl = MGMLIS3MDL::DEFAULT_CTRL;
  uint32_t startUpState = STATE_NONE;
  bool commandExecuted = false;
  // Normal mode alternates field and temperature, the field first.
  bool readTemperatureNext = false;
  MGMLIS3MDL::MgmPrimaryDataset dataset{this};
  PoolEntry<float> fieldEntry{{0.0f, 0.0f, 0.0f}};
  PoolEntry<float> temperatureEntry{{0.0f}};
};
