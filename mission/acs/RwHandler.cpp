/*
 * Translates between the device handler base class and the wheel's frames. In normal mode
 * internalState selects the next request, the builders put id, data and CRC into commandBuffer,
 * and rawPacket points there for sending. For a reply, scanForReply() derives the length from the
 * first byte and keeps it in sizeOfReply; interpretDeviceReply() needs that length to check the
 * CRC, then passes the packet to the function that fills the matching dataset. A reset status
 * other than 0 feeds back into internalState, so that the next request clears it.
 */
#include "mission/acs/RwHandler.h"

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

using namespace RwDefinitions;

RwHandler::RwHandler(ObjectId objectId, ObjectId comIF, SpiCookie* comCookie, GpioIF* gpioComIF,
                     GpioId enableGpio)
    : DeviceHandlerBase(objectId, comIF, comCookie, nullptr, 20),
      gpioComIF(gpioComIF),
      enableGpio(enableGpio) {
  // Missing arguments are only reported here; the pin functions test gpioComIF again before each
  // use.
  if (comCookie == nullptr) {
    errorStream << "RwHandler: Invalid com cookie" << std::endl;
  }
  if (gpioComIF == nullptr) {
    errorStream << "RwHandler: Invalid gpio communication interface" << std::endl;
  }
}

void RwHandler::doStartUp() {
  // Polling starts from the beginning, so the reset status is the first thing asked of a wheel
  // that was just enabled.
  internalState = 0;
  if (gpioComIF == nullptr || gpioComIF->pullHigh(enableGpio) != RESULT_OK) {
    // A pin that could not be set is logged, and the transition goes on all the same.
    debugStream << "RwHandler::doStartUp: Failed to pull enable gpio to high" << std::endl;
  }
  applyMode(TRANSITION_TO_ON);
}

void RwHandler::doShutDownStep() {
  if (gpioComIF == nullptr || gpioComIF->pullLow(enableGpio) != RESULT_OK) {
    debugStream << "RwHandler::doShutDownStep: Failed to pull enable gpio to low" << std::endl;
  }
  applyMode(MODE_SWITCHING_OFF);
}

// The usual round is 0, 2, 3 and back to 0: reset status, temperature, wheel status. State 1 is
// entered only from handleResetStatusReply(). If the reset status reads 4, for example, the next
// request clears it, state 0 reads it again, and once it reads 0 the round goes on with the
// temperature.
ReturnCode RwHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  switch (internalState) {
    case 0:
      *id = GET_LAST_RESET_STATUS;
      internalState = 2;
      break;
    case 1:
      *id = CLEAR_LAST_RESET_STATUS;
      internalState = 0;
      break;
    case 2:
      *id = GET_TEMPERATURE;
      internalState = 3;
      break;
    // Covers state 3 and closes the round.
    default:
      *id = GET_RW_STATUS;
      internalState = 0;
      break;
  }
  // The polled commands are all simple ones, so no data are needed.
  return buildCommandFromCommand(*id, nullptr, 0);
}

ReturnCode RwHandler::buildTransitionDeviceCommand(DeviceCommandId*) { return NO_COMMAND_TO_SEND; }

ReturnCode RwHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                              const uint8_t* commandData, size_t commandDataLen) {
  // Only SET_SPEED looks at the data; for the simple commands they are ignored.
  switch (deviceCommand) {
    case RW_COMMAND_1:
    case GET_LAST_RESET_STATUS:
    case CLEAR_LAST_RESET_STATUS:
    case GET_RW_STATUS:
    case RW_COMMAND_5:
    case GET_TEMPERATURE:
    case GET_TELEMETRY:
      return buildSimpleCommand(deviceCommand);
    case SET_SPEED:
      return buildSetSpeedCommand(commandData, commandDataLen);
    default:
      return COMMAND_NOT_HANDLED;
  }
}

ReturnCode RwHandler::buildSimpleCommand(DeviceCommandId id) {
  commandBuffer[0] = static_cast<uint8_t>(id);
  // The CRC covers just the id byte and lands in bytes 1 and 2, which makes the three bytes of
  // SIMPLE_COMMAND_LENGTH.
  appendCrc(commandBuffer, 1, sizeof(commandBuffer));
  // Points into the shared buffer without a copy, so the next command built overwrites this one.
  rawPacket = commandBuffer;
  rawPacketLen = SIMPLE_COMMAND_LENGTH;
  return RESULT_OK;
}

// The length is checked before any byte of the data is read.
ReturnCode RwHandler::buildSetSpeedCommand(const uint8_t* commandData, size_t commandDataLen) {
  if (commandData == nullptr || commandDataLen != SET_SPEED_DATA_LENGTH) {
    errorStream << "RwHandler::buildCommandFromCommand: Received set speed command with"
                << " invalid length" << std::endl;
    return SET_SPEED_INVALID_LENGTH;
  }
  int32_t speed = 0;
  uint16_t rampTime = 0;
  ByteReader reader(commandData, commandDataLen);
  // The data arrive high byte first, but the wheel's frame is written low byte first. A speed of
  // 5000 (0x1388) comes in as 00 00 13 88 and leaves as 88 13 00 00.
  reader.readBigFields(speed, rampTime);
  // Checked before the buffer is written, so a refused command leaves the previous frame as it
  // was.
  if (ReturnCode result = checkSpeedAndRampTime(speed, rampTime); result != RESULT_OK) {
    return result;
  }
  ByteWriter writer(commandBuffer, sizeof(commandBuffer));
  writer.write(static_cast<uint8_t>(SET_SPEED), ByteOrder::LITTLE);
  writer.write(speed, ByteOrder::LITTLE);
  writer.write(rampTime, ByteOrder::LITTLE);
  // Id, speed and ramp time are 1 + 4 + 2 = 7 bytes; the CRC fills bytes 7 and 8.
  appendCrc(commandBuffer, SET_SPEED_COMMAND_LENGTH - 2, sizeof(commandBuffer));
  rawPacket = commandBuffer;
  rawPacketLen = SET_SPEED_COMMAND_LENGTH;
  return RESULT_OK;
}

ReturnCode RwHandler::checkSpeedAndRampTime(int32_t speed, uint16_t rampTime) {
  // The speed is checked first, so a command with both values out of range returns INVALID_SPEED.
  if (!speedValid(speed)) {
    errorStream << "RwHandler::checkSpeedAndRampTime: Command has invalid speed" << std::endl;
    return INVALID_SPEED;
  }
  if (!rampTimeValid(rampTime)) {
    errorStream << "RwHandler::checkSpeedAndRampTime: Command has invalid ramp time"
                << std::endl;
    return INVALID_RAMP_TIME;
  }
  return RESULT_OK;
}

void RwHandler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&statusSet, &lastResetStatusSet, &tmDataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

ReturnCode RwHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                   DeviceCommandId* foundId, size_t* foundLen) {
  // Nothing is read from an empty input; it takes the same path as an unknown id, whose length is
  // 0.
  const size_t length = remainingSize > 0 ? replyLength(start[0]) : 0;
  if (length == 0) {
    warningStream << "RwHandler::scanForReply: Reply contains invalid command code" << std::endl;
    *foundLen = remainingSize;
    return RESULT_FAILED;
  }
  *foundId = start[0];
  *foundLen = length;
  // A shorter reply is refused by the base, which compares this with the bytes received.
  sizeOfReply = static_cast<uint32_t>(length);
  return RESULT_OK;
}

ReturnCode RwHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  // Byte 0 is the id and byte 1 the result of the command, where 0 means failure. A failed command
  // is reported as such before length and CRC are looked at.
  if (packet[1] == 0) {
    errorStream << "RwHandler::interpretDeviceReply: Command execution failed. Command id: "
                << id << std::endl;
    return COMMAND_EXECUTION_FAILED;
  }
  // The length kept by the scan is the one of this reply id; anything else is not this reply.
  if (sizeOfReply != replyLength(static_cast<uint8_t>(id)) ||
      !crcMatches(packet, sizeOfReply)) {
    errorStream << "RwHandler::interpretDeviceReply: cRC error" << std::endl;
    return REPLY_CRC_ERROR;
  }
  switch (id) {
    case GET_LAST_RESET_STATUS:
      return handleResetStatusReply(packet);
    case GET_RW_STATUS:
      return handleGetRwStatusReply(packet);
    case GET_TEMPERATURE:
      return handleTemperatureReply(packet);
    case GET_TELEMETRY:
      return handleGetTelemetryReply(packet);
    // These replies carry no data beyond the result byte, so there is nothing to store.
    case CLEAR_LAST_RESET_STATUS:
    case RW_COMMAND_5:
    case SET_SPEED:
      return RESULT_OK;
    default:
      debugStream << "RwHandler::interpretDeviceReply: Unknown device reply id" << std::endl;
      return DEVICE_REPLY_ID_UNKNOWN;
  }
}

ReturnCode RwHandler::handleResetStatusReply(const uint8_t* packet) {
  const uint8_t status = packet[2];
  // The set is filled first: if that fails, the function returns early, with no event and no
  // request to clear the status.
  ReturnCode result = fillDataset(lastResetStatusSet, [&] {
    // A 0 leaves the stored value alone, so the cause of the last reset can still be read after
    // the status was cleared.
    if (status != 0) {
      lastResetStatusSet.lastNonClearedResetStatus.value = status;
    }
    lastResetStatusSet.currentResetStatus.value = status;
  });
  if (result != RESULT_OK) {
    return result;
  }
  if (status != 0) {
    // Replaces the 2 that buildNormalDeviceCommand() set when it sent this request, so the clear
    // command comes before the temperature.
    internalState = 1;
    relayEvent(RESET_OCCURED, status, 0);
  }
  return RESULT_OK;
}

ReturnCode RwHandler::handleGetRwStatusReply(const uint8_t* packet) {
  int32_t currSpeed = 0;
  int32_t referenceSpeed = 0;
  uint8_t state = 0;
  uint8_t clcMode = 0;
  // The data start behind id and result byte, and the CRC is left out: 14 - 4 = 10 bytes, which
  // the four reads use up exactly.
  ByteReader reader(packet + 2, SIZE_GET_RW_STATUS - 4);
  reader.readLittle(currSpeed);
  reader.readLittle(referenceSpeed);
  reader.readLittle(state);
  reader.readLittle(clcMode);
  // Both sets or neither: the telemetry set takes the values only once the status set could.
  ReturnCode statusResult = RESULT_OK;
  ReturnCode result = fillDataset(tmDataset, [&] {
    statusResult = updateDataset(statusSet, [&] {
      statusSet.currSpeed.value = currSpeed;
      statusSet.referenceSpeed.value = referenceSpeed;
      statusSet.state.value = state;
      statusSet.clcMode.value = clcMode;
    });
    // This return only leaves the lambda, and the outer call does not learn of the failure. That
    // is why statusResult is merged into the result below.
    if (statusResult != RESULT_OK) {
      return;
    }
    tmDataset.rwCurrSpeed.value = currSpeed;
    tmDataset.rwRefSpeed.value = referenceSpeed;
    tmDataset.rwState.value = state;
    tmDataset.rwClcMode.value = clcMode;
    // Validity is set value by value, because this reply says nothing about the other twenty
    // variables of the telemetry set.
    tmDataset.rwCurrSpeed.setDataValid(true);
    tmDataset.rwRefSpeed.setDataValid(true);
    tmDataset.rwState.setDataValid(true);
    tmDataset.rwClcMode.setDataValid(true);
  });
  if (result == RESULT_OK) {
    result = statusResult;
  }
  if (result != RESULT_OK) {
    return result;
  }
  // State 0 is the wheel's error state. The values are stored before it is reported, and the reply
  // itself still counts as good.
  if (state == 0) {
    relayEvent(ERROR_STATE, 0, 0);
    errorStateLine.occurred([](uint32_t more) {
      errorStream << "RwHandler::handleGetRwStatusReply: Reaction wheel in error state"
                  << RepeatedLine::countSuffix(more) << std::endl;
    });
  }
  return RESULT_OK;
}

ReturnCode RwHandler::handleTemperatureReply(const uint8_t* packet) {
  int32_t temperature = 0;
  // The four bytes between the result byte and the CRC of the 8-byte reply.
  ByteReader reader(packet + 2, sizeof(temperature));
  reader.readLittle(temperature);
  return fillDataset(statusSet, [&] { statusSet.temperatureCelcius.value = temperature; });
}

ReturnCode RwHandler::handleGetTelemetryReply(const uint8_t* packet) {
  TmDataset& tm = tmDataset;
  int32_t pressureSensorTemperature = 0;
  int32_t pressure = 0;
  // 91 - 4 = 87 bytes of data. The reader moves on with each read, so the calls below must keep
  // the order of the reply; a swapped or dropped one would shift all later values.
  ByteReader reader(packet + 2, SIZE_GET_TELEMETRY_REPLY - 4);
  return fillDataset(tm, [&] {
    reader.readLittle(tm.lastResetStatus.value);
    reader.readLittle(tm.mcuTemperature.value);
    // Read into integers first, since the pool variables are floats and the bytes on the wire are
    // not.
    reader.readLittle(pressureSensorTemperature);
    reader.readLittle(pressure);
    tm.pressureSensorTemperature.value = static_cast<float>(pressureSensorTemperature);
    tm.pressure.value = static_cast<float>(pressure);
    reader.readLittle(tm.rwState.value);
    reader.readLittle(tm.rwClcMode.value);
    reader.readLittle(tm.rwCurrSpeed.value);
    reader.readLittle(tm.rwRefSpeed.value);
    // Sixteen counters in the order of the reply, 64 bytes in all. A new entry must go to its
    // place in the reply, not just to the end.
    LocalPoolVariable<uint32_t>* counters[] = {
        &tm.numOfInvalidCrcPackets,        &tm.numOfInvalidLenPackets,
        &tm.numOfInvalidCmdPackets,        &tm.numOfCmdExecutedReplies,
        &tm.numOfCmdReplies,               &tm.uartNumOfBytesWritten,
        &tm.uartNumOfBytesRead,            &tm.uartNumOfParityErrors,
        &tm.uartNumOfNoiseErrors,          &tm.uartNumOfFrameErrors,
        &tm.uartNumOfRegisterOverrunErrors, &tm.uartTotalNumOfErrors,
        &tm.spiNumOfBytesWritten,          &tm.spiNumOfBytesRead,
        &tm.spiNumOfRegisterOverrunErrors, &tm.spiTotalNumOfErrors};
    for (LocalPoolVariable<uint32_t>* counter : counters) {
      reader.readLittle(counter->value);
    }
  });
}

// The same limit of five seconds holds for each pair of modes.
uint32_t RwHandler::getTransitionTimeoutMs(Mode, Mode) { return 5000; }

ReturnCode RwHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                 LocalDataPoolManager& poolManager) {
  // The pool ids are sorted by value type, and the position in a list selects the entry object.
  // The entry arrays must hold at least 6, 7, 2 and 16 elements, together the 31 values of
  // PoolIds.
  constexpr LocalPoolId INT32_IDS[] = {TEMPERATURE_C, CURR_SPEED,       REFERENCE_SPEED,
                                       TM_MCU_TEMPERATURE, TM_RW_CURR_SPEED, TM_RW_REF_SPEED};
  constexpr LocalPoolId UINT8_IDS[] = {STATE,       CLC_MODE,    LAST_RESET_STATUS,
                                       CURRRENT_RESET_STATUS, TM_LAST_RESET_STATUS, TM_RW_STATE,
                                       TM_CLC_MODE};
  constexpr LocalPoolId FLOAT_IDS[] = {PRESSURE_SENSOR_TEMPERATURE, PRESSURE};
  constexpr LocalPoolId UINT32_IDS[] = {
      INVALID_CRC_PACKETS, INVALID_LEN_PACKETS,     INVALID_CMD_PACKETS, EXECUTED_REPLIES,
      COMMAND_REPLIES,     UART_BYTES_WRITTEN,      UART_BYTES_READ,     UART_PARITY_ERRORS,
      UART_NOISE_ERRORS,   UART_FRAME_ERRORS,       UART_REG_OVERRUN_ERRORS, UART_TOTAL_ERRORS,
      SPI_BYTES_WRITTEN,   SPI_BYTES_READ,          SPI_REG_OVERRUN_ERRORS, SPI_TOTAL_ERRORS};
  // The map receives the addresses of these entries, so they have to live as long as it uses them.
  for (size_t k = 0; k < std::size(INT32_IDS); k++) {
    localDataPoolMap.emplace(INT32_IDS[k], &int32Entries[k]);
  }
  for (size_t k = 0; k < std::size(UINT8_IDS); k++) {
    localDataPoolMap.emplace(UINT8_IDS[k], &uint8Entries[k]);
  }
  for (size_t k = 0; k < std::size(FLOAT_IDS); k++) {
    localDataPoolMap.emplace(FLOAT_IDS[k], &floatEntries[k]);
  }
  for (size_t k = 0; k < std::size(UINT32_IDS); k++) {
    localDataPoolMap.emplace(UINT32_IDS[k], &uint32Entries[k]);
  }
  // The status set gets the shortest interval, 5.0 against 30.0 for the other two.
  poolManager.subscribePeriodic(statusSet.getSetSid(), false, 5.0f, true);
  poolManager.subscribePeriodic(tmDataset.getSetSid(), false, 30.0f, false);
  return poolManager.subscribePeriodic(lastResetStatusSet.getSetSid(), false, 30.0f, false);
}
