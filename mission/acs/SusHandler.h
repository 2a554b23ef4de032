#pragma once

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/acs/SusDefinitions.h"

// One sun sensor's MAX1227 on the main SPI bus: writes the setup byte at every start-up, then
// in normal mode alternates a conversion request and the read of its results (temperature and
// six channels). The bus is full duplex: every reply is the block clocked in during its command.
class SusHandler : public DeviceHandlerBase {
 public:
  SusHandler(ObjectId objectId, uint8_t index, ObjectId comIF, CookieIF* comCookie);

  enum InternalState : uint32_t {
    IDLE = 0,
    SETUP_PENDING = 1,
    EXTERNAL_CHANNELS = 2,
    CONVERT_NEXT = 4,
    FETCH_NEXT = 5,
  };
  uint32_t getInternalState() const { return internalState; }
  uint8_t getIndex() const { return index; }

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
  static constexpr uint32_t TRANSITION_TIMEOUT_MS = 3000;
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {SUS::SUS_SETUP, SUS::SUS_SETUP, 1, 0, false, 0},
      {SUS::SUS_CONVERT_ALL, SUS::SUS_CONVERT_ALL, 1, 0, false, 0},
      {SUS::SUS_FETCH_RESULTS, SUS::SUS_FETCH_RESULTS, 1, SUS::FETCH_RESULTS_LEN, false, 1},
      {SUS::SUS_EXTERNAL_CHANNELS, SUS::SUS_EXTERNAL_CHANNELS, 1, SUS::EXTERNAL_CHANNELS_LEN, false,
       1},
      {SUS::SUS_EXTERNAL_TEMPERATURE, SUS::SUS_EXTERNAL_TEMPERATURE, 1, 0, false, 0},
  };

  ReturnCode interpretResults(const uint8_t* packet);
  ReturnCode interpretExternalChannels(const uint8_t* packet);
  ReturnCode interpretExternalTemperature(const uint8_t* packet);

  uint32_t internalState = IDLE;
  bool setupDone = false;
  // For diagnostics only.
  uint8_t index;
  uint8_t commandBuffer[SUS::MAX_CMD_SIZE] = {};
  // The length of the block the scan found, which bounds its decoding.
  size_t replyLength = 0;

  SUS::SusDataset dataset{this};
  PoolEntry<float> temperatureEntry{{0.0f}};
  PoolEntry<uint16_t> channelEntries{{0, 0, 0, 0, 0, 0}};
};
