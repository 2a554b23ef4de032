/*
 * Declares a handler that builds wheel commands, recognises reply frames and decodes them into
 * datasets for status, last reset status and telemetry. COMMAND_TABLE ties a command to its reply,
 * the reply's size and the dataset number. Simple commands and the speed command have separate
 * build methods, and four replies have decoders of their own. The command buffer, datasets and
 * pool entries are members, so they last as long as the handler.
 */
#pragma once

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/linux/gpio/GpioIF.h"
#include "hal/linux/spi/SpiCookie.h"
#include "mission/acs/RwDefinitions.h"

// One reaction wheel on the wheels' SPI bus. Its frames pass through rwSpiCallback::spiCallback;
// in normal mode it polls reset status, temperature and status in turn; the ground sets the
// speed and reads the telemetry through actions.
class RwHandler : public DeviceHandlerBase {
 public:
  RwHandler(ObjectId objectId, ObjectId comIF, SpiCookie* comCookie, GpioIF* gpioComIF,
            GpioId enableGpio);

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
  // Datasets: 1 status, 2 last reset status, 3 telemetry.
  static constexpr CommandReplyRow COMMAND_TABLE[] = {
      {RwDefinitions::RW_COMMAND_1, NO_COMMAND_ID, 0, 0, false, 0},
      {RwDefinitions::GET_LAST_RESET_STATUS, RwDefinitions::GET_LAST_RESET_STATUS, 1,
       RwDefinitions::SIZE_GET_RESET_STATUS, false, 2},
      {RwDefinitions::CLEAR_LAST_RESET_STATUS, RwDefinitions::CLEAR_LAST_RESET_STATUS, 1,
       RwDefinitions::SIZE_CLEAR_RESET_STATUS, false, 0},
      {RwDefinitions::GET_RW_STATUS, RwDefinitions::GET_RW_STATUS, 1,
       RwDefinitions::SIZE_GET_RW_STATUS, false, 1},
      {RwDefinitions::RW_COMMAND_5, RwDefinitions::RW_COMMAND_5, 1,
       RwDefinitions::SIZE_SET_SPEED_REPLY, false, 0},
      {RwDefinitions::GET_TEMPERATURE, RwDefinitions::GET_TEMPERATURE, 1,
       RwDefinitions::SIZE_GET_TEMPERATURE_REPLY, false, 0},
      {RwDefinitions::SET_SPEED, RwDefinitions::SET_SPEED, 1,
       RwDefinitions::SIZE_SET_SPEED_REPLY, false, 0},
      {RwDefinitions::GET_TELEMETRY, RwDefinitions::GET_TELEMETRY, 1,
       RwDefinitions::SIZE_GET_TELEMETRY_REPLY, false, 3},
  };

  // Takes the id alone, so it can serve only commands that carry no data.
  ReturnCode buildSimpleCommand(DeviceCommandId id);
  ReturnCode buildSetSpeedCommand(const uint8_t* commandData, size_t commandDataLen);
  ReturnCode checkSpeedAndRampTime(int32_t speed, uint16_t rampTime);
  // This decoder and the three below get a pointer without a length, so the packet must already be
  // known to hold every byte they read.
  ReturnCode handleResetStatusReply(const uint8_t* packet);
  ReturnCode handleGetRwStatusReply(const uint8_t* packet);
  ReturnCode handleTemperatureReply(const uint8_t* packet);
  ReturnCode handleGetTelemetryReply(const uint8_t* packet);

  // A plain pointer that no destructor here releases, so the GPIO interface must outlive the
  // handler.
  GpioIF* gpioComIF;
  GpioId enableGpio;
  uint8_t internalState = 0;
  uint32_t sizeOfReply = 0;
  // Holds the command before framing: the SPI callback adds flags and escape pairs as it writes. A
  // 4-byte command can therefore take up to 10 bytes on the bus, two flags and four pairs, without
  // needing more room here.
  uint8_t commandBuffer[RwDefinitions::MAX_COMMAND_LENGTH] = {};
  // The argument is a quiet time in milliseconds, so repeats less than 10 s apart belong to one
  // burst.
  RepeatedLine errorStateLine{10000};

  RwDefinitions::StatusSet statusSet{this};
  RwDefinitions::LastResetSatus lastResetStatusSet{this};
  RwDefinitions::TmDataset tmDataset{this};

  // Pool entries by type, in pool-id order within each type.
  PoolEntry<int32_t> int32Entries[6];
  PoolEntry<uint8_t> uint8Entries[7];
  PoolEntry<float> floatEntries[2];
  PoolEntry<uint32_t> uint32Entries[16];
};
