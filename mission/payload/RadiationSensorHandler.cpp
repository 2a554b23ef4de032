/*
 * Operates a radiation sensor through an ADC, in cycles of two commands. Start-up writes the setup
 * once; in normal mode the handler then alternates between starting the conversions and reading
 * their results. The sensor's enable line spans both commands: it goes high when the conversion
 * command is built and low when the reply to the read is scanned. That reply is decoded into the
 * dataset and, if the debug switch is on, printed. Replies are recognised by the pending command
 * alone, so the order of command and reply matters.
 */
#include "mission/payload/RadiationSensorHandler.h"

#include <algorithm>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/devices/max1227.h"

using namespace RAD_SENSOR;

namespace {
// Keeps the low 12 bits of the temperature word: 0xF123 becomes 0x0123.
constexpr uint16_t COUNT_MASK = 0x0FFF;
}  // namespace

RadiationSensorHandler::RadiationSensorHandler(ObjectId objectId, ObjectId comIF,
                                               CookieIF* comCookie, GpioIF* gpioIF)
    : DeviceHandlerBase(objectId, comIF, comCookie, nullptr, 20), gpioIF(gpioIF) {
  // A missing cookie is only logged and construction goes on. The GPIO interface is not checked
  // here but at each use.
  if (comCookie == nullptr) {
    errorStream << "RadiationSensorHandler: Invalid com cookie" << std::endl;
  }
}

void RadiationSensorHandler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&dataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

// The pool receives addresses of this handler's own entries, so the handler must outlive the
// pool's use of them. The order of channels decides which element of channelEntries serves which
// id, for example AIN4 the third.
ReturnCode RadiationSensorHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                              LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(TEMPERATURE_C, &temperatureEntry);
  const LocalPoolId channels[] = {AIN0, AIN1, AIN4, AIN5, AIN6, AIN7};
  for (size_t k = 0; k < std::size(channels); k++) {
    localDataPoolMap.emplace(channels[k], &channelEntries[k]);
  }
  return manager.subscribePeriodic(dataset.getSetSid(), false, PERIODIC_INTERVAL_S, false);
}

// The printout switch sends nothing: done at once, no chip select moves, no stale bytes go out.
// An id outside the command table is refused as the command builder refuses it.
ReturnCode RadiationSensorHandler::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                        const uint8_t* data, size_t size) {
  // The range test relies on the command ids being consecutive, 1 to 5. A new command needs an id
  // inside the range, or the bounds must move with it.
  if (actionId < WRITE_SETUP || actionId > DISABLE_DEBUG_OUTPUT) {
    return COMMAND_NOT_HANDLED;
  }
  if (actionId != ENABLE_DEBUG_OUTPUT && actionId != DISABLE_DEBUG_OUTPUT) {
    return DeviceHandlerBase::executeActionCommand(actionId, commandedBy, data, size);
  }
  // The switch does not pass through the base class's method, so the initialisation result and the
  // mode are checked here before the flag changes.
  if (getInitializationResult() != RESULT_OK) {
    return getInitializationResult();
  }
  if (ReturnCode allowed = checkCommandAllowedInMode(actionId); allowed != RESULT_OK) {
    return allowed;
  }
  printPeriodicData = actionId == ENABLE_DEBUG_OUTPUT;
  return HasActionsIF::EXECUTION_COMPLETE;
}

// Does nothing until the setup command has been built, so the handler stays in its transition
// until then. buildTransitionDeviceCommand supplies that command while setupState is 0.
void RadiationSensorHandler::doStartUp() {
  if (setupState == 1) {
    applyMode(goToNormalMode ? MODE_NORMAL : TRANSITION_TO_ON);
  }
}

// The setup is kept: a later start-up completes without writing it again.
void RadiationSensorHandler::doShutDownStep() { applyMode(MODE_SWITCHING_OFF); }

// One reading takes two calls: toggle 0 starts the conversions, the next call fetches them. The
// toggle flips before the command is built, whatever the build returns.
ReturnCode RadiationSensorHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = normalToggle == 0 ? START_CONVERSIONS : READ_CONVERSIONS;
  normalToggle = normalToggle == 0 ? 1 : 0;
  return buildCommandFromCommand(*id, nullptr, 0);
}

ReturnCode RadiationSensorHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  if (setupState != 0) {
    return NO_COMMAND_TO_SEND;
  }
  *id = WRITE_SETUP;
  return buildCommandFromCommand(WRITE_SETUP, nullptr, 0);
}

ReturnCode RadiationSensorHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                           const uint8_t* commandData,
                                                           size_t commandDataLen) {
  (void)commandData;
  (void)commandDataLen;
  size_t length = 0;
  switch (deviceCommand) {
    case WRITE_SETUP:
      commandBuffer[length++] = SETUP_BYTE;
      // Set when the command is built, not when its transfer is confirmed; from here on start-up
      // may complete.
      setupState = 1;
      break;
    case START_CONVERSIONS:
      // The line is raised before the conversion bytes are handed over, as the sensor must be
      // enabled while they run. A failure only warns, and the command still goes out.
      if (gpioIF == nullptr || gpioIF->pullHigh(ENABLE_RADFET) != RESULT_OK) {
        warningStream << "RadiationSensorHandler::buildCommandFromCommand; Pulling RADFET Enale "
                         "pin high failed"
                      << std::endl;
      }
      // The FIFO is cleared ahead of the conversion byte, so leftover results cannot shift the
      // positions interpretReading relies on.
      commandBuffer[length++] = RESET_FIFO_BYTE;
      commandBuffer[length++] = CONVERSION_BYTE;
      break;
    case READ_CONVERSIONS:
      // Nine results of two bytes each need 18 clocked bytes; the reply has the length of what is
      // sent.
      std::fill(commandBuffer, commandBuffer + READ_SIZE, READ_FILL_BYTE);
      length = READ_SIZE;
      break;
    case ENABLE_DEBUG_OUTPUT:
    case DISABLE_DEBUG_OUTPUT:
      printPeriodicData = deviceCommand == ENABLE_DEBUG_OUTPUT;
      break;
    default:
      return COMMAND_NOT_HANDLED;
  }
  // Points into the member buffer, so the packet holds only until the next command is built.
  rawPacket = commandBuffer;
  rawPacketLen = length;
  return RESULT_OK;
}

// The bytes carry no identifier, so the reply is attributed to the pending command and taken
// whole. Its length is kept in replyLength because interpretDeviceReply receives only the pointer.
ReturnCode RadiationSensorHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                                DeviceCommandId* foundId, size_t* foundLen) {
  (void)start;
  *foundId = getPendingCommandId();
  *foundLen = remainingSize;
  replyLength = remainingSize;
  switch (*foundId) {
    // What comes back during these two commands holds no readings, so it is skipped and never
    // reaches interpretDeviceReply.
    case WRITE_SETUP:
    case START_CONVERSIONS:
      return SKIP_REPLY_DATA;
    case READ_CONVERSIONS:
      // The results are already in hand, so the sensor can be switched off until the next
      // conversion. A failure only warns and the reading is still used.
      if (gpioIF == nullptr || gpioIF->pullLow(ENABLE_RADFET) != RESULT_OK) {
        warningStream << "RadiationSensorHandler::scanForReply; Pulling RADFET Enale pin low "
                         "failed"
                      << std::endl;
      }
      return RESULT_OK;
    case ENABLE_DEBUG_OUTPUT:
    case DISABLE_DEBUG_OUTPUT:
      infoStream << "RadiationSensorHandler::scanForReply: " << remainingSize << std::endl;
      return RESULT_OK;
    default:
      return RESULT_OK;
  }
}

ReturnCode RadiationSensorHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  if (id == READ_CONVERSIONS) {
    return interpretReading(packet);
  }
  debugStream << "RadiationSensorHandler::interpretDeviceReply: Unknown reply id" << std::endl;
  return UNKNOWN_REPLY_ID;
}

// Channels 2 and 3 (bytes 6-9) are converted but not stored.
ReturnCode RadiationSensorHandler::interpretReading(const uint8_t* packet) {
  ByteReader reader(packet, replyLength);
  uint16_t temperature = 0;
  uint16_t ain0 = 0, ain1 = 0, ain4 = 0, ain5 = 0, ain6 = 0, ain7 = 0;
  reader.readBigFields(temperature, ain0, ain1);
  reader.skip(4);
  // Checking this last read is enough: 6 + 4 + 8 bytes make 18, and a shorter reply leaves fewer
  // than the 8 bytes needed here, even if an earlier step failed. The dataset is then left
  // untouched.
  if (reader.readBigFields(ain4, ain5, ain6, ain7) != RESULT_OK) {
    return REPLY_LENGTH_MISMATCH;
  }
  ReturnCode result = updateDataset(dataset, [&] {
    // Only the temperature is masked and converted to degrees; the channel values are stored as
    // raw counts.
    dataset.temperatureCelcius.value = adcRawToTemperature(temperature & COUNT_MASK);
    dataset.ain0.value = ain0;
    dataset.ain1.value = ain1;
    dataset.ain4.value = ain4;
    dataset.ain5.value = ain5;
    dataset.ain6.value = ain6;
    dataset.ain7.value = ain7;
  });
  // Printed only after a successful update, since printReading takes its values from the dataset.
  if (result == RESULT_OK && printPeriodicData) {
    printReading();
  }
  return result;
}

void RadiationSensorHandler::printReading() {
  infoStream << "Radiation sensor temperature: " << dataset.temperatureCelcius.value << " °C"
             << std::endl;
  const std::pair<const char*, uint16_t> channels[] = {
      {"0", dataset.ain0.value}, {"1", dataset.ain1.value}, {"4", dataset.ain4.value},
      {"5", dataset.ain5.value}, {"6", dataset.ain6.value}, {"7", dataset.ain7.value},
  };
  for (const auto& [channel, value] : channels) {
    infoStream << "Radiation sensor ADC value channel " << channel << ": " << value << std::endl;
  }
}

// The same limit holds for every transition, whatever the modes.
uint32_t RadiationSensorHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return TRANSITION_TIMEOUT_MS;
}
