#pragma once

#include <string>

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/tcs/Max31865Definitions.h"
#include "mission/tcs/Max31865ReaderCookie.h"

// One RTD. It never touches the bus: its interface is the RTD reader, to which it sends the
// one-byte requests ON, ACTIVE and OFF, and from which it reads the RTD's exchange record every
// cycle. The temperature is valid only while the reader reads the RTD.
class Max31865KeluHandler : public DeviceHandlerBase {
 public:
  Max31865KeluHandler(ObjectId objectId, ObjectId comIF, Max31865ReaderCookie* cookie);

  void setDeviceInfo(uint8_t index, const std::string& location);
  const std::string& getLocation() const { return location; }
  uint8_t getIndex() const { return rtdIndex; }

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

 private:
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {MAX31865::RTD_CMD_ON, NO_COMMAND_ID, 0, 0, false, 0},
      {MAX31865::RTD_CMD_ACTIVE, NO_COMMAND_ID, 0, 0, false, 0},
      {MAX31865::RTD_CMD_OFF, NO_COMMAND_ID, 0, 0, false, 0},
      {NO_COMMAND_ID, MAX31865::RTD_EXCHANGE_REPLY, MAX31865::EXCHANGE_REPLY_MAX_CYCLES, 0, true,
       1},
  };

  ReturnCode buildCommand(DeviceCommandId id);
  void enterState(MAX31865::RtdHandlerState next);
  void enableExchangeReply(bool enable);

  uint8_t commandBuffer[1] = {};
  uint8_t rtdIndex = 0;
  std::string location = "Unknown";
  KeluMax31855::ReadOutStruct readerDb;
  size_t readerDbSize;
  MAX31865::Max31865Set sensorDataset{this};
  MAX31865::RtdHandlerState currentRequest = MAX31865::STATE_NONE;
  bool transitionDone = false;
  // Whether the periodic record is awaited; a record while it is not is dropped.
  bool exchangeReplyEnabled = false;
  PoolEntry<float> rtdValueEntry{{0.0f}};
  PoolEntry<float> temperatureEntry{{0.0f}};
  PoolEntry<uint8_t> lastFaultEntry{{0}};
  PoolEntry<uint8_t> faultEntry{{0}};
};
