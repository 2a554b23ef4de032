/*
 * Brings an ADIS1650X sensor up, sends its commands and turns its replies into published values.
 * Each command is assembled in commandBuffer with its length in rawPacketLen, and the reply is
 * matched to the pending command by that same length before it is parsed. In start-up step 1 a
 * successful configuration read-out opens the way to MODE_ON, and the MSC_CTRL value it stores
 * later decides whether a burst can be parsed. One countdown, commandWait, serves both the
 * start-up delay and the pause after a built-in sensor function; while it runs, no burst and no
 * further function is built.
 */
#include "mission/acs/GyroADIS1650XHandler.h"

#include <iomanip>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolReadHelper.h"

using namespace ADIS1650X;

namespace {

// Limit for each pool read here; the three reads in handleSensorData can together wait up to 60
// ms.
constexpr uint32_t LOCK_TIMEOUT_MS = 20;

// Read words of the configuration read-out; the answer of each comes with the next word.
constexpr uint8_t CONFIG_READ_WORDS[CONFIG_READ_LENGTH] = {
    DIAG_STAT_REG, 0x00, FILT_CTRL_REG, 0x00, MSC_CTRL_REG, 0x00,
    DEC_RATE_REG,  0x00, PROD_ID_REG,   0x00, 0x00,         0x00};

// Ties an action to the value written to GLOB_CMD and to the time the sensor then needs for
// itself. A further function of this kind needs a row here and one in COMMAND_TABLE.
struct GlobCommand {
  DeviceCommandId id;
  uint16_t function;
  uint32_t waitMs;
};
constexpr GlobCommand GLOB_COMMANDS[] = {
    {SELF_TEST_SENSORS, GLOB_CMD_SENSOR_SELF_TEST, SELF_TEST_DELAY_MS},
    {SELF_TEST_MEMORY, GLOB_CMD_FLASH_TEST, FLASH_TEST_DELAY_MS},
    {UPDATE_NV_CONFIGURATION, GLOB_CMD_FLASH_UPDATE, FLASH_UPDATE_DELAY_MS},
    {RESET_SENSOR_CONFIGURATION, GLOB_CMD_FACTORY_CALIBRATION, FACTORY_CALIBRATION_DELAY_MS},
    {SW_RESET, GLOB_CMD_SOFTWARE_RESET, SW_RESET_DELAY_MS},
};

}  // namespace

GyroADIS1650XHandler::GyroADIS1650XHandler(ObjectId objectId, ObjectId deviceCommunication,
                                           CookieIF* comCookie, uint32_t type)
    : DeviceHandlerBase(objectId, deviceCommunication, comCookie, nullptr, 20),
      type(static_cast<AdisType>(type)) {
  // The static callback gets this handler back through its args pointer, so the handler must
  // outlive the cookie's use of it. Any other cookie type, or null, fails the cast and gets no
  // callback.
  if (auto* spiCookie = dynamic_cast<SpiCookie*>(comCookie); spiCookie != nullptr) {
    spiCookie->setCallbackMode(&spiSendCallback, this);
  }
}

// Step 0 waits for the sensor to boot, step 1 waits for a valid configuration. The meaning of
// stepDone changes with the step: in step 0 it says that the countdown was started, in step 1 that
// handleConfig accepted a read-out. It is therefore cleared at each step change.
void GyroADIS1650XHandler::doStartUp() {
  switch (startUpStep) {
    case 0:
      if (!stepDone) {
        // Arms the product id warning again, so that each pass through step 0 can print it once.
        warnOnProductId = true;
        commandWait.restartWithTimeout(START_UP_TIME_MS);
        stepDone = true;
      }
      if (commandWait.isExpired()) {
        startUpStep = 1;
        stepDone = false;
      }
      break;
    case 1:
      if (stepDone) {
        startUpStep = 2;
        stepDone = false;
        applyMode(MODE_ON);
      }
      break;
    default:
      applyMode(MODE_ON);
      break;
  }
}

void GyroADIS1650XHandler::doShutDownStep() {
  stepDone = false;
  applyMode(MODE_SWITCHING_OFF);
}

// Leaves the sensor alone while a built-in function is still running; bursts resume with the first
// call after commandWait has expired.
ReturnCode GyroADIS1650XHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  if (commandWait.isRunning()) {
    return REPLY_NOT_IN_MAP;
  }
  *id = READ_SENSOR_DATA;
  return buildCommandFromCommand(*id, nullptr, 0);
}

// As long as step 1 lasts, each call builds the read-out again, so a refused one is followed by
// another try.
ReturnCode GyroADIS1650XHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  switch (startUpStep) {
    case 0:
      return NO_COMMAND_TO_SEND;
    case 1:
      *id = READ_OUT_CONFIG;
      return buildCommandFromCommand(*id, nullptr, 0);
    default:
      debugStream << "GyroADIS16507Handler::buildTransitionDeviceCommand: Unknown internal state!"
                  << std::endl;
      return RESULT_OK;
  }
}

// Hands over a pointer into commandBuffer, not a copy: the buffer must stay unchanged until the
// bytes are sent. The length is used again by scanForReply.
ReturnCode GyroADIS1650XHandler::useCommand(size_t length) {
  rawPacket = commandBuffer.data();
  rawPacketLen = length;
  return RESULT_OK;
}

// Splits the function into two byte writes, low byte first: 0x0102 would put 0x02 at GLOB_CMD and
// 0x01 at GLOB_CMD + 1. The wait starts when the command is built, not when it is sent, and a
// second function is refused until it has run out.
ReturnCode GyroADIS1650XHandler::buildGlobCommand(uint16_t function, uint32_t waitMs) {
  if (commandWait.isRunning()) {
    return COMMAND_WAIT_RUNNING;
  }
  commandBuffer[0] = WRITE_MASK | GLOB_CMD;
  commandBuffer[1] = static_cast<uint8_t>(function & 0xFF);
  commandBuffer[2] = WRITE_MASK | (GLOB_CMD + 1);
  commandBuffer[3] = static_cast<uint8_t>(function >> 8);
  commandWait.restartWithTimeout(waitMs);
  return useCommand(GLOB_CMD_LENGTH);
}

ReturnCode GyroADIS1650XHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                         const uint8_t* commandData,
                                                         size_t commandDataLen) {
  (void)commandData;
  (void)commandDataLen;
  switch (deviceCommand) {
    case READ_SENSOR_DATA:
      // The buffer is shared by all commands, so the bytes of the previous one are cleared; a
      // burst sends one command byte followed by zeros while the answer is clocked in.
      commandBuffer.fill(0);
      commandBuffer[0] = BURST_READ_ENABLE;
      return useCommand(BURST_LENGTH);
    case READ_OUT_CONFIG:
      std::copy(std::begin(CONFIG_READ_WORDS), std::end(CONFIG_READ_WORDS), commandBuffer.begin());
      return useCommand(CONFIG_READ_LENGTH);
    default:
      break;
  }
  for (const GlobCommand& command : GLOB_COMMANDS) {
    if (command.id == deviceCommand) {
      return buildGlobCommand(command.function, command.waitMs);
    }
  }
  return COMMAND_NOT_HANDLED;
}

// The configuration printout moves no byte: it completes at once, and the bytes of an earlier
// command are never sent again in its place.
ReturnCode GyroADIS1650XHandler::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                      const uint8_t* data, size_t size) {
  if (actionId != PRINT_CURRENT_CONFIGURATION) {
    return DeviceHandlerBase::executeActionCommand(actionId, commandedBy, data, size);
  }
  // This action bypasses the base's command handling, so the mode check has to be made here.
  if (ReturnCode allowed = checkCommandAllowedInMode(actionId); allowed != RESULT_OK) {
    return allowed;
  }
  printConfiguration();
  return EXECUTION_COMPLETE;
}

// The reply carries no identifier. Since SPI receives as many bytes as it sends, the pending
// command's id and length describe it completely.
ReturnCode GyroADIS1650XHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                              DeviceCommandId* foundId, size_t* foundLen) {
  (void)start;
  (void)remainingSize;
  *foundId = getPendingCommandId();
  *foundLen = rawPacketLen;
  return RESULT_OK;
}

ReturnCode GyroADIS1650XHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  switch (id) {
    case READ_SENSOR_DATA:
      return handleSensorData(packet);
    case READ_OUT_CONFIG:
      return handleConfig(packet);
    // Replies to the built-in functions hold nothing to evaluate and are accepted as they are.
    default:
      return RESULT_OK;
  }
}

ReturnCode GyroADIS1650XHandler::handleSensorData(const uint8_t* packet) {
  // The burst layout depends on MSC_CTRL as last read from the sensor. The inner block ends this
  // pool access before the next one begins.
  uint16_t mscCtrl = 0;
  {
    PoolReadHelper read(&configDataset.mscCtrlReg, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
    mscCtrl = configDataset.mscCtrlReg.value;
  }
  if ((mscCtrl & BURST_SEL_BIT) != 0) {
    burstSelectLine.occurred([](uint32_t more) {
      warningStream << "GyroADIS1650XHandler::interpretDeviceReply: Analysis with BURST_SEL1 not "
                       "implemented!"
                    << RepeatedLine::countSuffix(more) << std::endl;
    });
    return RESULT_OK;
  }
  if ((mscCtrl & BURST_32_BIT) != 0) {
    return RESULT_OK;
  }
  // Eleven big-endian words, 22 bytes: rates start at byte 4, accelerations at 10, temperature at
  // 16, and the checksum is at 20. The counter is read only to reach the checksum.
  ByteReader reader(packet, BURST_LENGTH);
  uint16_t ignored = 0, diagStat = 0, counter = 0, checksum = 0;
  int16_t rates[3] = {}, accelerations[3] = {}, temperature = 0;
  reader.readBigFields(ignored, diagStat, rates[0], rates[1], rates[2], accelerations[0],
                       accelerations[1], accelerations[2], temperature, counter, checksum);
  // Checked before anything is stored, so a corrupted burst leaves both datasets as they were.
  if (burstChecksum(packet) != checksum) {
    checksumLine.occurred([](uint32_t more) {
      warningStream << "GyroADIS1650XHandler::interpretDeviceReply: Invalid checksum detected!"
                    << RepeatedLine::countSuffix(more) << std::endl;
    });
    return RESULT_FAILED;
  }
  {
    // Every burst brings DIAG_STAT along, which keeps this one configuration entry fresh between
    // read-outs.
    PoolReadHelper read(&configDataset.diagStatReg, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
    if (read.getReadResult() == RESULT_OK) {
      configDataset.diagStatReg.value = diagStat;
      configDataset.diagStatReg.setDataValid(true);
    }
  }
  // Only the acceleration conversion depends on the sensor type; rates and temperature use the
  // same one for both.
  float scale = 0.0f;
  switch (type) {
    case AdisType::ADIS16505:
      scale = 78.4f;
      break;
    case AdisType::ADIS16507:
      scale = 392.0f;
      break;
    default:
      warningStream << "GyroADIS1650XHandler::handleSensorData: Unknown ADIS type" << std::endl;
      break;
  }
  PoolReadHelper read(&primaryDataset, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  primaryDataset.angVelocX.value = rateDegPerS(rates[0]);
  primaryDataset.angVelocY.value = rateDegPerS(rates[1]);
  primaryDataset.angVelocZ.value = rateDegPerS(rates[2]);
  primaryDataset.accelX.value = accelerationMs2(accelerations[0], scale);
  primaryDataset.accelY.value = accelerationMs2(accelerations[1], scale);
  primaryDataset.accelZ.value = accelerationMs2(accelerations[2], scale);
  primaryDataset.temperature.value = temperatureC(temperature);
  primaryDataset.setDataValid(true, true);
  return RESULT_OK;
}

ReturnCode GyroADIS1650XHandler::handleConfig(const uint8_t* packet) {
  // The first word is skipped because each answer arrives one word after its request.
  ByteReader reader(packet, CONFIG_READ_LENGTH);
  uint16_t ignored = 0, diagStat = 0, filter = 0, mscCtrl = 0, decRate = 0, productId = 0;
  reader.readBigFields(ignored, diagStat, filter, mscCtrl, decRate, productId);
  // A type other than the two known ones accepts any product id; an ADIS16505 that reports
  // PROD_ID_16507 is refused.
  const bool matches = (type == AdisType::ADIS16505 && productId == PROD_ID_16505) ||
                       (type == AdisType::ADIS16507 && productId == PROD_ID_16507) ||
                       (type != AdisType::ADIS16505 && type != AdisType::ADIS16507);
  if (!matches) {
    if (warnOnProductId) {
      warningStream << "GyroADIS1650XHandler::interpretDeviceReply: Invalid product ID "
                    << productId << std::endl;
      warnOnProductId = false;
    }
    return RESULT_FAILED;
  }
  PoolReadHelper read(&configDataset, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  configDataset.diagStatReg.value = diagStat;
  // Only the low byte is kept: 0x0104 would be stored as 0x04.
  configDataset.filterSetting.value = static_cast<uint8_t>(filter & 0xFF);
  configDataset.mscCtrlReg.value = mscCtrl;
  configDataset.decRateReg.value = decRate;
  configDataset.setDataValid(true, true);
  // Limited to step 1, because in step 0 the flag would make doStartUp believe its countdown was
  // already started.
  if (startUpStep == 1) {
    stepDone = true;
  }
  return RESULT_OK;
}

void GyroADIS1650XHandler::printConfiguration() {
  PoolReadHelper read(&configDataset, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  infoStream << "ADIS16507 Sensor configuration: DIAG_STAT: 0x" << std::hex << std::setw(4)
             << std::setfill('0') << configDataset.diagStatReg.value << std::endl;
  // Hex and the zero fill persist from the statement above, while setw covers one value only: 0xC1
  // prints as 00c1 for MSC_CTRL but as c1 for DEC_RATE. The cast prints the filter byte as a
  // number instead of a character, and the end restores fill and base.
  infoStream << "MSC_CTRL: " << "0x" << std::setw(4) << configDataset.mscCtrlReg.value
             << " | FILT_CTRL: 0x" << static_cast<unsigned>(configDataset.filterSetting.value)
             << " | DEC_RATE: 0x" << configDataset.decRateReg.value << std::setfill(' ')
             << std::dec << std::endl;
}

// Gives both repeated warnings a chance to report their remaining count outside of parsing. The
// texts are the same as in handleSensorData and have to be changed together.
void GyroADIS1650XHandler::performOperationHook() {
  checksumLine.settle([](uint32_t more) {
    warningStream << "GyroADIS1650XHandler::interpretDeviceReply: Invalid checksum detected!"
                  << RepeatedLine::countSuffix(more) << std::endl;
  });
  burstSelectLine.settle([](uint32_t more) {
    warningStream << "GyroADIS1650XHandler::interpretDeviceReply: Analysis with BURST_SEL1 not "
                     "implemented!"
                  << RepeatedLine::countSuffix(more) << std::endl;
  });
}

void GyroADIS1650XHandler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&primaryDataset, &configDataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

uint32_t GyroADIS1650XHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return TRANSITION_TIMEOUT_MS;
}

ReturnCode GyroADIS1650XHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                            LocalDataPoolManager& poolManager) {
  // The pool id is also the array index, so these ids must be consecutive and lie within 0 to 5.
  // The map receives pointers to members, which ties the entries to this handler's lifetime.
  for (LocalPoolId id = ANG_VELOC_X; id <= ACCELERATION_Z; id++) {
    localDataPoolMap.emplace(id, &doubleEntries[id]);
  }
  localDataPoolMap.emplace(TEMPERATURE, &temperatureEntry);
  localDataPoolMap.emplace(DIAG_STAT_REGISTER, &diagStatEntry);
  localDataPoolMap.emplace(FILTER_SETTINGS, &filterEntry);
  localDataPoolMap.emplace(MSC_CTRL_REGISTER, &mscCtrlEntry);
  localDataPoolMap.emplace(DEC_RATE_REGISTER, &decRateEntry);
  return poolManager.subscribePeriodicReport(
      {primaryDataset.getSetSid(), false, 5.0f, 0, false});
}
