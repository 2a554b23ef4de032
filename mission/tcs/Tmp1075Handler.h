#pragma once

#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/tcs/Tmp1075Definitions.h"

// One TMP1075 on the I2C bus. In normal mode it alternates a one-shot conversion start and a
// read of the temperature register, so each sensor gives one temperature per two cycles. The
// dataset keeps its last value and validity across mode changes.
class Tmp1075Handler : public DeviceHandlerBase {
 public:
  Tmp1075Handler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie);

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
  void invalidateReplyDatasets() override {}

 private:
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {TMP1075::START_ONE_SHOT, NO_COMMAND_ID, 0, 0, false, 0},
      {TMP1075::READ_TEMPERATURE, TMP1075::READ_TEMPERATURE, TMP1075::READ_REPLY_MAX_CYCLES,
       TMP1075::READ_REPLY_LEN, false, 1},
  };

  uint8_t commandBuffer[TMP1075::COMMAND_BUFFER_LEN] = {};
  bool expectReply = false;
  // False: the next normal-mode command starts a conversion; true: it reads the result.
  bool readNext = false;
  TMP1075::Tmp1075Dataset dataset{this};
  PoolEntry<float> temperatureEntry{{0.0f}};
};
